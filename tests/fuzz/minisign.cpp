// minisign as the updater reads it: the public-key text the program is built
// with (road 0), a .minisig file (road 1), and a package checked against a
// signature by a fixed key (road 2: the signature text, a NUL byte, then the
// package, fed in pieces whose size is the package's first byte).

#include "app/update_key.hpp"
#include "fuzz_input.hpp"
#include "updater/minisign.hpp"

using namespace velmora;

namespace {

// A key made for the fuzz corpus; its secret is nowhere. The seeds of road 2
// are signatures it made.
constexpr std::string_view kKeyText =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkRDOEM2QkM1QjA3MDg4ClJXU0ljTERGYTR6Y0JoZkp2OUlpNHpt"
    "Z0tjdThKaEQ3TmN2K2Nuc09GNUR5YlBiVDVQdHNOTXByCg==";
constexpr auto kKey = app::decode_update_key(kKeyText);
static_assert(kKey.has_value());

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.select(3)) {
    case 0:
      (void)app::decode_update_key(in.rest());
      break;
    case 1:
      (void)updater::parse_minisign_signature(in.rest());
      break;
    default: {
      std::string_view signature = in.until('\0');
      auto verifier = updater::PackageVerifier::create(signature, *kKey);
      if (!verifier) break;
      std::string_view package = in.rest();
      std::size_t piece = package.empty() ? 1 : static_cast<unsigned char>(package.front()) + 1;
      for (std::size_t at = 0; at < package.size(); at += piece) verifier->update(package.substr(at, piece));
      (void)verifier->finish();
      break;
    }
  }
  return 0;
}
