// What a chain node answers: JSON-RPC quantities and data (road 0: the value
// is the JSON text), a receipt's outcome (road 1), and contract addresses
// from the gateway (road 2). A quantity that reads is written and read back.

#include "fuzz_input.hpp"
#include "onchain/endpoint.hpp"
#include "onchain/rpc.hpp"
#include "onchain/transactions.hpp"
#include "util/json.hpp"

using namespace velmora;
using namespace velmora::onchain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  unsigned road = in.select(3);
  if (road == 2) {
    (void)parse_credit_address(in.rest(), "settler");
    return 0;
  }
  auto value = util::parse_json(in.rest());
  if (!value) return 0;
  if (road == 1) {
    (void)receipt_outcome(*value);
    return 0;
  }
  if (auto quantity = parse_quantity(*value)) {
    auto again = parse_quantity(util::Json(quantity_text(*quantity)));
    fuzz::require(again && *again == *quantity);
    auto narrow = parse_quantity_u64(*value);
    fuzz::require(narrow.has_value() == (*quantity <= std::numeric_limits<std::uint64_t>::max()));
  }
  (void)parse_data(*value);
  return 0;
}
