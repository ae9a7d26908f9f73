// EIP-712 typed data as a page asks to sign it: the types, the domain, the
// message, every atomic and array type, structs by name. Road 0 hashes the
// whole typed data, road 1 one type named on the first line with the rest as
// its `types` member and no data.
//
// scripts/fuzz keeps inputs short: hashing a long chain of struct types is
// known to be slow and deep.

#include "crypto/eip712.hpp"
#include "fuzz_input.hpp"
#include "util/json.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.select(2) == 0) {
    auto typed = util::parse_json(in.rest());
    if (!typed) return 0;
    auto digest = crypto::typed_data_hash(*typed);
    if (digest) fuzz::require(crypto::domain_separator(*typed).has_value());
    return 0;
  }
  std::string_view type = in.until('\n');
  auto types = util::parse_json(in.rest());
  if (!types) return 0;
  auto encoded = crypto::encode_type(*types, type);
  auto hashed = crypto::type_hash(*types, type);
  fuzz::require(encoded.has_value() == hashed.has_value());
  return 0;
}
