// The wallet commands that change the key or end the session, racing a session
// renewal (or a sign-in) on the real start-up over the in-memory store, against
// the fake gateway. Whatever the order, the store never ends up holding a
// session for a wallet whose key is gone, and a sign-out is never undone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatcher.hpp"
#include "crypto/signer.hpp"
#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "recorder.hpp"
#include "util/json.hpp"
#include "wallet/keyring.hpp"
#include "wallet/session.hpp"
#include "wallet_samples.hpp"

namespace velmora::wallet {
namespace {

using commands::json;
using testing::base64url;
using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using testing::Recorder;
using namespace std::chrono_literals;

// Well-known test keys; never real wallets.
constexpr std::string_view kOldKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kNewKey = "0000000000000000000000000000000000000000000000000000000000000001";

std::string address_of(std::string_view key) {
  auto signer = crypto::signer_from_stored_key(key);
  EXPECT_TRUE(signer.has_value());
  return signer ? signer->address_text() : std::string();
}

/// A store that runs `on_first_session_read` once, right after the first read
/// of the session entry: a renewal's unlocked look at the session, before it
/// takes the refresh lock.
class PausingStore final : public platform::CredentialStore {
 public:
  PausingStore(platform::CredentialStore& inner, std::function<void()> on_first_session_read)
      : inner_(inner), hook_(std::move(on_first_session_read)) {}

  std::expected<std::optional<util::Secret>, platform::CredentialStoreError> get(std::string_view entry) override {
    auto result = inner_.get(entry);
    if (entry == kSessionEntry) std::call_once(once_, hook_);
    return result;
  }
  std::expected<void, platform::CredentialStoreError> set(std::string_view entry, const util::Secret& text) override {
    return inner_.set(entry, text);
  }
  std::expected<void, platform::CredentialStoreError> remove(std::string_view entry) override {
    return inner_.remove(entry);
  }

 private:
  platform::CredentialStore& inner_;
  std::function<void()> hook_;
  std::once_flag once_;
};

class KeyChangeRace : public ::testing::Test {
 protected:
  KeyChangeRace() {
    auto client = gateway::GatewayClient::create(fake.url());
    EXPECT_TRUE(client.has_value());
    world.services->states.wallet = std::make_shared<WalletState>(WalletState{std::move(*client)});
  }

  /// A sign-in that names the old key's wallet, its verification held when `hold`.
  void script_sign_in(bool hold) {
    const std::string old_wallet = address_of(kOldKey);
    fake.on("POST", "/v1/auth/nonce", {json_response(200, R"({"nonce":"n0nce-1"})")});
    fake.on("GET", "/v1/credit/info",
            {json_response(200, R"({"chainId":421614,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3"})")});
    const std::string claims = util::json_text(util::Json{{"wallet", old_wallet}, {"tier", "pro"}, {"exp", now() + 3600}});
    auto answer = json_response(200, util::json_text(util::Json{{"wallet", old_wallet}, {"tier", "pro"}}));
    answer.headers.emplace_back("set-cookie", "velm_session=" + base64url(claims) + ".c2ln; Path=/; HttpOnly");
    answer.hang = hold;
    fake.on("POST", "/v1/auth/wallet", {answer});
    fake.on("POST", "/v1/auth/logout", {json_response(200, "{}")});
  }

  /// The old key and a session for its wallet that is due for renewal.
  void store_old_wallet() {
    ASSERT_TRUE(keyring_set(store(), kNodeKeyEntry, util::Secret(kOldKey)));
    ASSERT_TRUE(store_session_record(store(), SessionRecord{.token = "old-token", .wallet = address_of(kOldKey),
                                                            .tier = "pro", .exp_unix = now() + 10}));
  }

  std::shared_ptr<Recorder> dispatch(std::string_view name, json args) {
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(commands::dispatch_command(name, commands::Call{std::move(args), "main", recorder, nullptr,
                                                                world.services.get()}));
    return recorder;
  }

  std::future<std::expected<FreshSession, SessionRefreshError>> renew(platform::CredentialStore& through) {
    return std::async(std::launch::async, [this, &through] {
      return ensure_fresh_session(world.services->states.wallet->client, through, *world.clock);
    });
  }

  /// The store's state after the race: no session, or one for the stored key's wallet.
  void expect_consistent(bool signed_out) {
    auto session = load_session_record(store());
    ASSERT_TRUE(session);
    if (signed_out) {
      EXPECT_FALSE(session->has_value()) << "a sign-out is not undone";
      return;
    }
    if (!*session) return;
    auto key = load_node_key(store());
    ASSERT_TRUE(key);
    EXPECT_EQ((*session)->wallet, key->address_text()) << "the stored session names the stored key's wallet";
  }

  platform::CredentialStore& store() { return *world.credentials; }
  std::int64_t now() const { return world.clock->unix_seconds(); }

  FakeGateway fake;
  testing::TestServices world;
};

struct Case {
  const char* command;
  json args;
  bool signs_out;
};

std::vector<Case> key_and_session_changes() {
  return {{"wallet_generate_key", json::object(), false},
          {"wallet_import_key", json{{"hex", "0x" + std::string(kNewKey)}}, false},
          {"wallet_sign_out", json::object(), true}};
}

TEST_F(KeyChangeRace, ARenewalHeldAtVerificationDoesNotOutliveTheChange) {
  for (const auto& c : key_and_session_changes()) {
    SCOPED_TRACE(c.command);
    script_sign_in(/*hold=*/true);
    store_old_wallet();
    const std::size_t verifications = fake.count("POST", "/v1/auth/wallet");

    auto renewal = renew(store());
    ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/auth/wallet", verifications + 1));
    auto reply = dispatch(c.command, c.args);
    // Let the command go as far as it can while the renewal is held (it waits
    // for the refresh lock once that is guarded); how far it got is not asserted.
    (void)reply->wait(300ms);
    fake.release_hangs();

    ASSERT_TRUE(reply->wait(20s));
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
    (void)renewal.get();
    expect_consistent(c.signs_out);
  }
}

TEST_F(KeyChangeRace, ARenewalThatFoundTheSessionStaleBeforeTheChangeStoresNothingAfterIt) {
  for (const auto& c : key_and_session_changes()) {
    SCOPED_TRACE(c.command);
    script_sign_in(/*hold=*/false);
    store_old_wallet();
    const std::size_t verifications = fake.count("POST", "/v1/auth/wallet");

    std::shared_ptr<Recorder> reply;
    // The whole command runs between the renewal's first look and its lock.
    PausingStore pausing(store(), [&] {
      reply = dispatch(c.command, c.args);
      EXPECT_TRUE(reply->wait(20s));
    });
    auto renewal = renew(pausing).get();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->value().dump();
    ASSERT_FALSE(renewal);
    EXPECT_EQ(renewal.error().kind, SessionRefreshError::Kind::NoSession);
    EXPECT_EQ(fake.count("POST", "/v1/auth/wallet"), verifications) << "a cleared session is not signed in again";
    expect_consistent(c.signs_out);
  }
}

TEST_F(KeyChangeRace, AKeyChangeDuringASignInLeavesNoSessionForTheOldKey) {
  for (const auto& c : key_and_session_changes()) {
    if (c.signs_out) continue;
    SCOPED_TRACE(c.command);
    script_sign_in(/*hold=*/true);
    ASSERT_TRUE(keyring_set(store(), kNodeKeyEntry, util::Secret(kOldKey)));
    ASSERT_TRUE(clear_session_record(store()));
    const std::size_t verifications = fake.count("POST", "/v1/auth/wallet");

    auto sign_in = dispatch("wallet_sign_in", json::object());
    ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/auth/wallet", verifications + 1));
    auto change = dispatch(c.command, c.args);
    (void)change->wait(300ms);
    fake.release_hangs();

    ASSERT_TRUE(sign_in->wait(20s));
    ASSERT_TRUE(change->wait(20s));
    EXPECT_TRUE(sign_in->ok()) << sign_in->value().dump();
    EXPECT_TRUE(change->ok()) << change->value().dump();
    expect_consistent(/*signed_out=*/false);
  }
}

}  // namespace
}  // namespace velmora::wallet
