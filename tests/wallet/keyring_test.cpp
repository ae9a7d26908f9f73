/*
 * Tests the wallet keyring helpers against two credential stores, running each test of the
 * parameterised Keyring suite once on the in-memory double and once on the platform store from
 * make_credential_store. The platform run is skipped unless PRIVATE_SESSION_DIR is set. The tests
 * cover absent entries, exact text round trips, the compact JSON form of session and account
 * records, the rules for reading records back, size and name limits, and turning a stored node key
 * into a signer. A last test makes the double fail every call to check the error prefix of each
 * operation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "doubles.hpp"
#include "platform/seams.hpp"
#include "wallet/keyring.hpp"

namespace velmora::wallet {
namespace {

/// One suite, two stores: the in-memory double and the Secret Service of the
/// private session this test runs in.
class Keyring : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The platform store is used only when PRIVATE_SESSION_DIR is set; otherwise every
      // SecretService instance is skipped before any store is made.
      if (std::getenv("PRIVATE_SESSION_DIR") == nullptr) GTEST_SKIP() << "needs tests/support/private-session";
      store = platform::make_credential_store("velmora-desktop");
      // Each test starts without entries.
      for (auto entry : {kNodeKeyEntry, kSessionEntry, kAccountEntry, kKeystorePasswordEntry}) {
        // Deleting an absent entry counts as success (see the first test), so this assertion holds
        // on a clean store as well as on one left over from an earlier run.
        ASSERT_TRUE(keyring_delete(*store, entry));
      }
    } else {
      // The field is a shared_ptr to the base type so both branches can fill it and every test
      // body works through *store the same way.
      store = std::make_shared<testing::MemoryCredentialStore>();
    }
  }
  std::shared_ptr<platform::CredentialStore> store;
};

// Wraps plain text as a util::Secret for the setters.
util::Secret secret(std::string text) { return util::Secret(std::move(text)); }

TEST_P(Keyring, AbsentEntriesReadAsNothingAndDeleteAsDone) {
  auto got = keyring_get(*store, kNodeKeyEntry);
  // An absent entry is a success holding nullopt, not an error: the outer check is the store call,
  // the inner one is the entry.
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(keyring_delete(*store, kNodeKeyEntry));
  // load_session_record follows the same rule, so no entry gives a successful empty optional.
  auto session = load_session_record(*store);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->has_value());
}

TEST_P(Keyring, TextsRoundTripUntrimmed) {
  // Leading blanks, an inner blank and a trailing tab are written and read back as they are, so
  // nothing on the set/get path trims the text.
  ASSERT_TRUE(keyring_set(*store, kKeystorePasswordEntry, secret("  pass w\xC3\xB6rd\t")));
  auto got = keyring_get(*store, kKeystorePasswordEntry);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->view(), "  pass w\xC3\xB6rd\t");
}

TEST_P(Keyring, RecordsAreStoredCompactInDeclarationOrderAndReadBack) {
  // The quote inside the token and the negative expiry check that the writer escapes strings and
  // keeps signed numbers.
  SessionRecord session{.token = "tok\"en", .wallet = "0xAbC", .tier = "free", .exp_unix = -5};
  ASSERT_TRUE(store_session_record(*store, session));
  auto text = keyring_get(*store, kSessionEntry);
  ASSERT_TRUE(text && *text);
  // The stored text is compact JSON with fields in the struct's declaration order, so the exact
  // string can be compared.
  EXPECT_EQ((*text)->view(), R"({"token":"tok\"en","wallet":"0xAbC","tier":"free","exp_unix":-5})");
  auto back = load_session_record(*store);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, session);

  // The account record has its own entry and helpers and must round-trip the same way.
  AccountRecord account{.token = "t", .user_id = "u-1", .wallet = "0x1", .exp_unix = 1765650000};
  ASSERT_TRUE(store_account_record(*store, account));
  auto account_back = load_account_record(*store);
  ASSERT_TRUE(account_back && *account_back);
  EXPECT_EQ(**account_back, account);

  // Clearing removes the entry, after which a load is again a successful empty optional.
  ASSERT_TRUE(clear_session_record(*store));
  auto cleared = load_session_record(*store);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->has_value());
}

TEST_P(Keyring, StoredRecordsAreReadByTheirRules) {
  struct Case {
    const char* stored;
    std::optional<SessionRecord> record;  // nullopt: corrupt
  };
  const SessionRecord expected{.token = "secret-token-abc", .wallet = "0xw", .tier = "pro", .exp_unix = 42};
  // Accepted: an object with keys in any order plus unknown extra keys, or a four-element array in
  // field order with surrounding blanks. Corrupt: a non-integer expiry (42.0 or 4e1), a missing
  // field, a repeated key, a three-element array, bare text, or text after the object.
  const Case cases[] = {
      {R"({"tier":"pro","exp_unix":42,"extra":[1],"wallet":"0xw","token":"secret-token-abc"})", expected},
      {R"(  ["secret-token-abc","0xw","pro",42] )", expected},
      {R"({"token":"secret-token-abc","wallet":"0xw","tier":"pro","exp_unix":42.0})", std::nullopt},
      {R"({"token":"secret-token-abc","wallet":"0xw","tier":"pro","exp_unix":4e1})", std::nullopt},
      {R"({"token":"secret-token-abc","wallet":"0xw","tier":"pro"})", std::nullopt},
      {R"({"token":"secret-token-abc","token":"secret-token-abc","wallet":"0xw","tier":"pro","exp_unix":42})",
       std::nullopt},
      {R"(["secret-token-abc","0xw","pro"])", std::nullopt},
      {R"(secret-token-abc)", std::nullopt},
      {R"({"token":"secret-token-abc","wallet":"0xw","tier":"pro","exp_unix":42} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(keyring_set(*store, kSessionEntry, secret(c.stored)));
    auto read = load_session_record(*store);
    if (c.record) {
      ASSERT_TRUE(read && *read) << (read ? "" : read.error().message());
      EXPECT_EQ(**read, *c.record);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), GatewayErrorKind::InternalError);
      EXPECT_TRUE(read.error().message().starts_with("stored session record is corrupt: ")) << read.error().message();
      // Every case embeds the token text, so this checks that no part of it leaks into the corrupt
      // message.
      EXPECT_EQ(read.error().message().find("secret-token"), std::string::npos) << "never echoes the secret";
    }
  }
}

TEST_P(Keyring, LimitsGiveThePrefixedMessagesAndKeepTheOldEntry) {
  ASSERT_TRUE(store_session_record(*store, SessionRecord{.token = "old"}));
  // A 1300-character token makes the write fail with the platform's length message under the write
  // prefix, and the earlier record with token "old" must survive the refused write.
  SessionRecord huge{.token = std::string(1300, 'x')};
  auto refused = store_session_record(*store, huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            GatewayError::internal("keyring write failed: Attribute 'secret' is longer than platform limit of 2560 chars"));
  auto kept = load_session_record(*store);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->token, "old");

  // An empty entry name is an error with the unavailable prefix rather than a read of an absent
  // entry.
  auto unnamed = keyring_get(*store, "");
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(unnamed.error().message().starts_with("keyring unavailable: ")) << unnamed.error().message();
}

TEST_P(Keyring, TheNodeKeyBecomesASigner) {
  auto none = load_node_key(*store);
  ASSERT_FALSE(none);
  // With no key stored, loading is an unauthorized error asking the user to create or import a
  // key.
  EXPECT_EQ(none.error(), GatewayError::unauthorized("no wallet key \u2014 create or import one first"));

  struct Case {
    std::string stored;
    std::optional<std::string> address;  // nullopt: the error below
    std::string error;
  };
  // The first three rows hold the same key value: an upper-case 0X prefix and surrounding blanks
  // are trimmed, and 64, 64 and 60 hex digits all give one address, so short keys are allowed. An
  // odd digit count or a non-hex character is "not hex"; an all-zero key and a 66-digit key are
  // hex but not valid private keys.
  const Case cases[] = {
      {"  0X" + std::string(63, '0') + "1 \n", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", ""},
      {std::string(60, '0') + "0001", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", ""},
      {std::string(56, '0') + "0001", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", ""},  // 30 bytes
      {std::string(63, '1'), std::nullopt, "stored key is not hex"},
      {std::string(64, '0'), std::nullopt, "stored key is not a valid private key"},
      {"0x" + std::string(62, 'g') + "zz", std::nullopt, "stored key is not hex"},
      {std::string(66, 'a'), std::nullopt, "stored key is not a valid private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(keyring_set(*store, kNodeKeyEntry, util::Secret(c.stored)));
    auto signer = load_node_key(*store);
    if (c.address) {
      ASSERT_TRUE(signer) << signer.error().message();
      EXPECT_EQ(signer->address_text(), *c.address);
    } else {
      ASSERT_FALSE(signer);
      // Every rejected key is an invalid_request carrying its row's message.
      EXPECT_EQ(signer.error(), GatewayError::invalid_request(c.error));
    }
  }
}

// false selects the memory double and true the platform store; the lambda gives each run a
// readable name in the test output.
INSTANTIATE_TEST_SUITE_P(Stores, Keyring, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

TEST(KeyringFailures, AStoreThatFailsGivesTheOperationsPrefix) {
  testing::MemoryCredentialStore store;
  // fail_with makes every later call on the double return this error, so each operation's own
  // prefix appears in front of the store's text.
  store.fail_with(platform::CredentialStoreError{platform::CredentialStoreError::Kind::Unavailable, "no bus"});
  EXPECT_EQ(keyring_get(store, kNodeKeyEntry).error(), GatewayError::internal("keyring read failed: no bus"));
  EXPECT_EQ(keyring_set(store, kNodeKeyEntry, util::Secret(std::string("k"))).error(),
            GatewayError::internal("keyring write failed: no bus"));
  EXPECT_EQ(keyring_delete(store, kNodeKeyEntry).error(), GatewayError::internal("keyring delete failed: no bus"));
}

}  // namespace
}  // namespace velmora::wallet
