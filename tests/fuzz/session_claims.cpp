// The claims inside a session token "payload.signature": the payload as
// unpadded base64url, JSON, a record with `wallet`, `tier` and `exp`.

#include "fuzz_input.hpp"
#include "wallet/session.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  auto claims = wallet::decode_session_claims(in.rest());
  if (!claims) fuzz::require(!claims.error().message().empty());
  return 0;
}
