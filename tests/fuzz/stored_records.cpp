// What the program reads back from the credential store: the session and
// account records (one JSON value, an object without repeated members or an
// array of the members) and the wallet key text. The selector picks the
// entry; the rest is the stored text. A record that reads is written as the
// program stores it and read again to the same value.

#include <map>
#include <string>

#include "fuzz_input.hpp"
#include "platform/credential_store.hpp"
#include "wallet/keyring.hpp"

using namespace velmora;

namespace {

/// A store holding one entry.
class OneEntryStore : public platform::CredentialStore {
 public:
  OneEntryStore(std::string_view entry, std::string_view text) : entry_(entry), text_(text) {}
  std::expected<std::optional<util::Secret>, platform::CredentialStoreError> get(std::string_view entry) override {
    if (entry != entry_) return std::optional<util::Secret>{};
    return std::optional<util::Secret>(util::Secret(text_));
  }
  std::expected<void, platform::CredentialStoreError> set(std::string_view entry, const util::Secret& text) override {
    entry_ = entry;
    text_ = std::string(text.view());
    return {};
  }
  std::expected<void, platform::CredentialStoreError> remove(std::string_view) override { return {}; }

 private:
  std::string entry_;
  std::string text_;
};

template <class R, class Load, class Store>
void round_trip(std::string_view entry, std::string_view text, Load load, Store store) {
  (void)wallet::parse_stored_record<R>(text);
  OneEntryStore held(entry, text);
  auto record = load(held);
  if (!record || !*record) return;
  fuzz::require(store(held, **record).has_value());
  auto again = load(held);
  fuzz::require(again && *again && **again == **record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  unsigned road = in.select(3);
  std::string_view text = in.rest();
  switch (road) {
    case 0:
      round_trip<wallet::SessionRecord>(wallet::kSessionEntry, text, wallet::load_session_record,
                                        wallet::store_session_record);
      break;
    case 1:
      round_trip<wallet::AccountRecord>(wallet::kAccountEntry, text, wallet::load_account_record,
                                        wallet::store_account_record);
      break;
    default: {
      OneEntryStore held(wallet::kNodeKeyEntry, text);
      if (auto signer = wallet::load_node_key(held)) (void)signer->address_text();
      break;
    }
  }
  return 0;
}
