// Hexadecimal bytes, addresses and amounts as they arrive from the interface,
// the gateway and the node settings. Road 0: hex and addresses; road 1: wei
// and stake amounts; road 2: the node's address and stake ("address\nstake").
// What reads is written back and read again to the same value.

#include <cctype>
#include <vector>

#include "crypto/address.hpp"
#include "crypto/amount.hpp"
#include "crypto/hex.hpp"
#include "fuzz_input.hpp"
#include "gateway/record.hpp"

using namespace velmora;
using namespace velmora::crypto;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void hex_and_addresses(std::string_view text) {
  std::string_view digits = strip_0x(text);
  auto bytes = from_hex(digits);
  if (bytes) {
    fuzz::require(to_hex(*bytes) == lower(digits));
    fuzz::require(to_hex_0x(*bytes) == "0x" + lower(digits));
  }
  std::vector<std::uint8_t> fixed(digits.size() / 2);
  bool into = from_hex_into(digits, fixed);
  fuzz::require(into == bytes.has_value());
  if (into) fuzz::require(fixed == *bytes);

  auto address = parse_address(text);
  if (address) {
    fuzz::require(parse_address(checksum_address(*address)) == address);
    fuzz::require(lower_address(*address) == lower(checksum_address(*address)));
  }
}

void amounts(std::string_view text) {
  auto wei = parse_wei_decimal(text, "amount");
  if (wei) {
    fuzz::require(!gateway::check_wei_decimal(text, "amount").has_value());
    std::string decimal = to_decimal(*wei);
    auto again = parse_wei_decimal(decimal, "amount");
    fuzz::require(again && *again == *wei);
    (void)to_word(*wei);
  }
  if (auto stake = parse_stake_wei(text)) (void)to_decimal(*stake);
  (void)gateway::check_decimal_number(text, "number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.select(3)) {
    case 0:
      hex_and_addresses(in.rest());
      break;
    case 1:
      amounts(in.rest());
      break;
    default: {
      std::string_view address = in.until('\n');
      (void)parse_node_stake(address, in.rest());
      break;
    }
  }
  return 0;
}
