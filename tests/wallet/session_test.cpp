/*
 * Tests the wallet sign-in and session-refresh code against a FakeGateway and in-memory credential
 * stores. The first groups pin down pure helpers: the exact sign-in message, the UTC Issued At
 * stamp, and decoding the claims inside a session token. The SignIn tests run the three requests
 * of a sign-in in order (nonce, credit info, wallet verification), sign the message with the test
 * key, and expect the wallet and tier from the verify body and the expiry from the token. The
 * Session fixture then drives ensure_fresh_session through a ScriptedStore that counts calls and
 * can fail one entry, covering fresh sessions, refreshes, each failure kind, and ten concurrent
 * callers sharing one sign-in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/eip191.hpp"
#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "util/json.hpp"
#include "wallet/session.hpp"
#include "wallet_samples.hpp"

namespace velmora::wallet {
namespace {

using testing::base64url;
using testing::clock_at;
using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using testing::kKey;
using testing::kNow;
using Kind = SessionRefreshError::Kind;
using namespace std::chrono_literals;

// Builds a token as the base64url of the claims JSON, a full stop and a signature part; the
// decoder reads only the part before the last full stop, so the signature text is never checked
// here.
std::string token_for(std::string_view claims_json, std::string_view signature = "c2ln") {
  return base64url(claims_json) + "." + std::string(signature);
}

// The claimed wallet and tier differ from what the verify answer returns, so tests can see that
// only exp is taken from the token; the tag keeps the tokens of different loop rounds distinct.
std::string token_expiring(std::int64_t exp, std::string_view tag = "new") {
  return token_for(R"({"wallet":"0xclaimed","tier":"claimed","exp":)" + std::to_string(exp) + R"(,"tag":")" +
                   std::string(tag) + "\"}");
}

platform::CredentialStoreError store_error(std::string text) {
  return {platform::CredentialStoreError::Kind::Failure, std::move(text)};
}

/// The in-memory store, counting calls once they are done, and failing the
/// reads or writes of one chosen entry on demand.
class ScriptedStore final : public platform::CredentialStore {
 public:
  std::expected<std::optional<util::Secret>, platform::CredentialStoreError> get(std::string_view entry) override {
    std::expected<std::optional<util::Secret>, platform::CredentialStoreError> result;
    // Only reads of the one chosen entry fail; every other entry still reaches the inner store.
    if (fail_get_ && entry == *fail_get_) {
      result = std::unexpected(store_error("read refused"));
    } else {
      result = inner.get(entry);
    }
    // Counted after the inner call returns, so when the concurrency test sees the count rise, that
    // read has finished.
    ++calls_;
    return result;
  }
  std::expected<void, platform::CredentialStoreError> set(std::string_view entry, const util::Secret& text) override {
    std::expected<void, platform::CredentialStoreError> result;
    if (fail_set_ && entry == *fail_set_) {
      result = std::unexpected(store_error("write refused"));
    } else {
      result = inner.set(entry, text);
    }
    // Refused writes are counted as well, so sets() is the number of write attempts.
    ++sets_;
    ++calls_;
    return result;
  }
  std::expected<void, platform::CredentialStoreError> remove(std::string_view entry) override {
    auto result = inner.remove(entry);
    ++calls_;
    return result;
  }

  // These are plain fields, so tests set them before any thread starts calling the store.
  void fail_get(std::string_view entry) { fail_get_ = std::string(entry); }
  void fail_set(std::string_view entry) { fail_set_ = std::string(entry); }
  int calls() const { return calls_.load(); }
  int sets() const { return sets_.load(); }

  testing::MemoryCredentialStore inner;

 private:
  std::optional<std::string> fail_get_, fail_set_;
  // Atomic because several threads call the store at once in the concurrency test.
  std::atomic<int> calls_{0}, sets_{0};
};

// EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
// returning void.
gateway::GatewayClient client_for(const FakeGateway& fake) {
  auto client = gateway::GatewayClient::create(fake.url());
  EXPECT_TRUE(client.has_value());
  return *client;
}

// A successful verify answer: the session token travels only in the velm_session Set-Cookie
// header, while the body supplies wallet and tier.
FakeResponse verified(std::string_view token, std::string body = R"({"wallet":"0xVerified","tier":"pro"})") {
  auto answer = json_response(200, std::move(body));
  answer.headers.emplace_back("set-cookie", "velm_session=" + std::string(token) + "; Path=/; HttpOnly");
  return answer;
}

/// The three answers of a sign-in.
void script_sign_in(FakeGateway& fake, std::string_view token, std::string nonce = "n0nce-1",
                    bool hang_nonce = false) {
  // The nonce goes through the JSON writer so any text, including blanks and newlines, reaches the
  // client intact; hang holds this answer open until release_hangs.
  auto nonce_answer = json_response(200, util::json_text(util::Json{{"nonce", nonce}}));
  nonce_answer.hang = hang_nonce;
  fake.on("POST", "/v1/auth/nonce", {nonce_answer});
  fake.on("GET", "/v1/credit/info",
          {json_response(200, R"({"chainId":421614,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3"})")});
  fake.on("POST", "/v1/auth/wallet", {verified(token)});
}

// The total of the three sign-in requests, used to show that nothing was sent or that nothing was
// repeated.
std::size_t sign_in_requests(const FakeGateway& fake) {
  return fake.count("POST", "/v1/auth/nonce") + fake.count("GET", "/v1/credit/info") +
         fake.count("POST", "/v1/auth/wallet");
}

crypto::Signer test_signer() {
  auto signer = crypto::signer_from_stored_key(kKey);
  EXPECT_TRUE(signer.has_value());
  return *signer;
}

// ---------------------------------------------------------------------------
// The sign-in message

TEST(SignInMessage, IsTheTenLinesByteForByte) {
  // Lines are joined by single newlines, with a blank line after the address and after the
  // statement, and the URI is the domain under https.
  EXPECT_EQ(sign_in_message("velmora.test", "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", 421614, "n0nce-1",
                            "2026-01-02T03:04:05Z"),
            "velmora.test wants you to sign in with your Ethereum account:\n"
            "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23\n"
            "\n"
            "Sign in to Velmora Desktop.\n"
            "\n"
            "URI: https://velmora.test\n"
            "Version: 1\n"
            "Chain ID: 421614\n"
            "Nonce: n0nce-1\n"
            "Issued At: 2026-01-02T03:04:05Z");
}

TEST(SignInMessage, PlacesTheNonceUnescaped) {
  // The largest unsigned 64-bit chain id is printed in full, the nonce is inserted without
  // escaping, and the last line has no trailing newline.
  auto message = sign_in_message("d", "0xA", 18446744073709551615ULL, "a b\nc\"\\", "1970-01-01T00:00:00Z");
  EXPECT_NE(message.find("\nChain ID: 18446744073709551615\nNonce: a b\nc\"\\\nIssued At: "), std::string::npos);
  EXPECT_FALSE(message.ends_with("\n"));
}

TEST(SignInMessage, IssuedAtIsUtcWithTheFractionDropped) {
  // A 900 ms fraction past kNow is dropped, giving the same whole second.
  EXPECT_EQ(issued_at_text(clock_at(kNow, 900ms).unix_seconds()), "2026-01-02T03:04:05Z");
  EXPECT_EQ(issued_at_text(0), "1970-01-01T00:00:00Z");
  // Times before the epoch, whether -1 or a clock five seconds earlier, come out as the epoch
  // itself.
  EXPECT_EQ(issued_at_text(-1), "1970-01-01T00:00:00Z");
  EXPECT_EQ(issued_at_text(clock_at(-5).unix_seconds()), "1970-01-01T00:00:00Z");
  // The pairs check leap-year rules: 2000 has a 29 February, while 2100, a century year not
  // divisible by 400, goes from 28 February straight to 1 March.
  EXPECT_EQ(issued_at_text(951868799), "2000-02-29T23:59:59Z");
  EXPECT_EQ(issued_at_text(951868800), "2000-03-01T00:00:00Z");
  EXPECT_EQ(issued_at_text(4107542399), "2100-02-28T23:59:59Z");
  EXPECT_EQ(issued_at_text(4107542400), "2100-03-01T00:00:00Z");
  EXPECT_EQ(issued_at_text(253402300799), "9999-12-31T23:59:59Z");
}

TEST(SignInMessage, DomainAndUriAreTheBuildSetting) {
  EXPECT_FALSE(sign_in_domain().empty());
  EXPECT_EQ(sign_in_uri(), "https://" + std::string(sign_in_domain()));
}

// ---------------------------------------------------------------------------
// Claims

TEST(Claims, DecodesThePayloadBeforeTheLastFullStop) {
  // Keys may come in any order, and unknown nested members are ignored.
  auto claims = decode_session_claims(token_for(R"({"extra":[1,{"a":2}],"exp":1767323645,"tier":"pro","wallet":"0xw"})"));
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(*claims, (Claims{.wallet = "0xw", .tier = "pro", .exp = 1767323645}));

  // Blanks around the whole token are skipped, and the payload may be a three-element array in
  // wallet, tier, exp order with blanks inside.
  auto array = decode_session_claims(" \t" + token_for(R"( ["0xw","free",-3] )") + "\n\xE2\x80\x83");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, (Claims{.wallet = "0xw", .tier = "free", .exp = -3}));

  // Empty strings are accepted, and exp may take any value in the full int64 range.
  auto bounds = decode_session_claims(token_for(R"({"wallet":"","tier":"","exp":-9223372036854775808})"));
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->exp, INT64_MIN);
  auto top = decode_session_claims(token_for(R"({"wallet":"w","tier":"t","exp":9223372036854775807})", ""));
  ASSERT_TRUE(top) << "an empty signature part is not read";
  EXPECT_EQ(top->exp, INT64_MAX);
}

TEST(Claims, FailsWithTheFourMessages) {
  constexpr std::string_view kMalformed = "session token is malformed";
  constexpr std::string_view kEmpty = "session token payload is empty";
  constexpr std::string_view kBase64 = "session token payload is not valid base64url";
  constexpr std::string_view kShape = "session token claims are not the expected shape";
  const std::string good = base64url(R"({"wallet":"w","tier":"t","exp":1})");
  struct Case {
    std::string token;
    std::string_view message;
  };
  // No full stop is malformed and an empty payload is empty; padding, '+', '/', a blank, a lone
  // trailing character, unused bits or an embedded full stop fail base64url. Only a decoded
  // payload is shape-checked: exp must be an integer within int64 (no fraction, exponent, string,
  // null or value one past either end), the three fields appear once each with string wallet and
  // tier, arrays hold exactly three items, and trailing text, a second value, a bare string or a
  // raw non-ASCII byte also fail.
  const Case cases[] = {
      {"", kMalformed},
      {"   ", kMalformed},
      {good, kMalformed},
      {".sig", kEmpty},
      {"  .sig", kEmpty},
      {".", kEmpty},
      {base64url(R"({"wallet":"w","tier":"t","exp":1} )") + "=.sig", kBase64},  // padding
      {good + "==.sig", kBase64},
      {base64url("{}") + "=.sig", kBase64},
      {"eyJ3YWxsZXQiOiJ3In0+.sig", kBase64},  // '+' is not URL-safe
      {"eyJ3YWxsZXQiOiJ3In0/.sig", kBase64},
      {"ab cd.sig", kBase64},
      {"abcde.sig", kBase64},  // one lone character
      {"aQ.sig", kShape},      // "i": fine base64url, not JSON
      {"ab-.sig", kBase64},    // unused bits set
      {"eyJ.sig", kBase64},
      {"header." + good + ".sig", kBase64},  // three parts: the payload holds a full stop
      {token_for(R"({"wallet":"w","tier":"t","exp":1.7e9})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":1.0})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":"1"})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":9223372036854775808})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":-9223372036854775809})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":null})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t"})"), kShape},
      {token_for(R"({"wallet":1,"tier":"t","exp":1})"), kShape},
      {token_for(R"({"wallet":"w","tier":null,"exp":1})"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":1,"wallet":"v"})"), kShape},
      {token_for(R"(["w","t"])"), kShape},
      {token_for(R"(["w","t",1,2])"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":1} x)"), kShape},
      {token_for(R"({"wallet":"w","tier":"t","exp":1}{})"), kShape},
      {token_for("\"text\""), kShape},
      {token_for("{\"wallet\":\"\xFF\",\"tier\":\"t\",\"exp\":1}"), kShape},
      {token_for(""), kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto claims = decode_session_claims(c.token);
    ASSERT_FALSE(claims);
    // Every failure has the InvalidRequest kind, with one of the four messages matched exactly.
    EXPECT_EQ(claims.error().kind(), GatewayErrorKind::InvalidRequest);
    EXPECT_EQ(claims.error().message(), c.message);
  }
}

// ---------------------------------------------------------------------------
// Sign-in

TEST(SignIn, SignsTheMessageAndReturnsTheVerifiedSession) {
  FakeGateway fake;
  const std::string token = token_expiring(kNow + 3600);
  // The leading blank, inner newline and trailing blank of this nonce must reach the message
  // unchanged.
  const std::string nonce = " n0 nce\nwith lines ";
  script_sign_in(fake, token, nonce);
  // 900 ms past kNow, so the Issued At line shows only the whole second.
  auto clock = clock_at(kNow, 900ms);
  auto signer = test_signer();

  auto result = sign_in_with_wallet(client_for(fake), signer, clock);
  ASSERT_TRUE(result) << result.error().message();
  // The address comes from the signer, wallet and tier from the verify body, and exp from the
  // token's claims, whose own wallet and tier are ignored.
  EXPECT_EQ(result->address, signer.address_text());
  EXPECT_EQ(result->wallet, "0xVerified");
  EXPECT_EQ(result->tier, "pro");
  EXPECT_EQ(result->token.view(), token);
  EXPECT_EQ(result->exp, kNow + 3600);

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method + " " + log[0].target, "POST /v1/auth/nonce");
  EXPECT_EQ(log[1].method + " " + log[1].target, "GET /v1/credit/info");
  EXPECT_EQ(log[2].method + " " + log[2].target, "POST /v1/auth/wallet");
  EXPECT_FALSE(log[2].header("cookie")) << "the sign-in carries no credential";

  auto body = util::parse_json(log[2].body);
  ASSERT_TRUE(body);
  // The verify request body carries the exact message and its signature as JSON strings.
  const std::string message = (*body)["message"].get<std::string>();
  const std::string signature = (*body)["signature"].get<std::string>();
  EXPECT_EQ(message, std::string(sign_in_domain()) + " wants you to sign in with your Ethereum account:\n" +
                         signer.address_text() +
                         "\n\nSign in to Velmora Desktop.\n\nURI: https://" + std::string(sign_in_domain()) +
                         "\nVersion: 1\nChain ID: 421614\nNonce:  n0 nce\nwith lines \n"
                         "Issued At: 2026-01-02T03:04:05Z");

  // 0x plus 130 lower-case hex digits is 65 bytes, and the last byte is 27 or 28, written as 1b or
  // 1c.
  ASSERT_EQ(signature.size(), 132u);
  EXPECT_TRUE(signature.starts_with("0x"));
  EXPECT_EQ(signature.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_TRUE(signature.ends_with("1b") || signature.ends_with("1c"));
  auto parsed = crypto::parse_signature(signature);
  ASSERT_TRUE(parsed);
  // Recovering the signer from the EIP-191 personal-message hash of the sent text proves the
  // signature covers exactly that message.
  auto recovered = crypto::recover_address(crypto::personal_message_hash(message), *parsed);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, signer.address());
  EXPECT_EQ(signature, *crypto::sign_personal_message(signer, message)) << "deterministic signatures";
}

TEST(SignIn, StopsAtTheFirstFailureWithItsErrorUnchanged) {
  auto clock = clock_at(kNow);
  auto signer = test_signer();
  {
    FakeGateway fake;
    script_sign_in(fake, token_expiring(kNow + 3600));
    // Each block swaps one answer into an otherwise good script; here the refused nonce comes back
    // with its kind and message unchanged after a single request.
    fake.on("POST", "/v1/auth/nonce", {json_response(401, R"({"error":{"type":"unauthorized","message":"nope"}})")});
    auto result = sign_in_with_wallet(client_for(fake), signer, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GatewayErrorKind::Unauthorized);
    EXPECT_EQ(result.error().message(), "nope");
    EXPECT_EQ(sign_in_requests(fake), 1u);
  }
  {
    FakeGateway fake;
    script_sign_in(fake, token_expiring(kNow + 3600));
    // A chainId sent as a string is an UnexpectedShape error, and the verify request is never
    // sent.
    fake.on("GET", "/v1/credit/info", {json_response(200, R"({"chainId":"1"})")});
    auto result = sign_in_with_wallet(client_for(fake), signer, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GatewayErrorKind::UnexpectedShape);
    EXPECT_EQ(fake.count("POST", "/v1/auth/wallet"), 0u);
  }
  {
    FakeGateway fake;
    script_sign_in(fake, token_expiring(kNow + 3600));
    // A verify answer without the cookie fails even though its status is 200.
    fake.on("POST", "/v1/auth/wallet", {json_response(200, R"({"wallet":"0xw","tier":"pro"})")});
    auto result = sign_in_with_wallet(client_for(fake), signer, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "gateway did not set a velm_session cookie");
    EXPECT_EQ(fake.count("POST", "/v1/auth/wallet"), 1u) << "the verification is never retried";
  }
  {
    FakeGateway fake;
    // All three requests succeed here, and only then does the fractional exp fail claim decoding.
    script_sign_in(fake, token_for(R"({"wallet":"w","tier":"t","exp":1.5})"));
    auto result = sign_in_with_wallet(client_for(fake), signer, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GatewayError::invalid_request("session token claims are not the expected shape"));
  }
}

TEST(SignIn, WithTheStoredKeyGivesTheRecordToStore) {
  FakeGateway fake;
  const std::string token = token_expiring(kNow + 7200);
  script_sign_in(fake, token);
  auto clock = clock_at(kNow);

  // An upper-case 0X prefix on the stored key is accepted, and the result is a record ready for
  // store_session_record.
  auto record = sign_in_with_stored_key(client_for(fake), "0X" + std::string(kKey), clock);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(*record, (SessionRecord{.token = token, .wallet = "0xVerified", .tier = "pro", .exp_unix = kNow + 7200}));

  // A non-hex key and an odd-length key both fail before any request, so the count stays at the
  // three from the first sign-in.
  for (std::string_view bad : {"zz", "abc"}) {
    auto refused = sign_in_with_stored_key(client_for(fake), bad, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), GatewayError::invalid_request("stored key is not hex"));
  }
  EXPECT_EQ(sign_in_requests(fake), 3u) << "a bad key sends nothing";
}

// ---------------------------------------------------------------------------
// Keeping the session fresh

class Session : public ::testing::Test {
 protected:
  // The stored record always has wallet 0xOld and tier free, so tests can tell it apart from a
  // refreshed one.
  void store_session(std::int64_t exp, std::string token = "old-token") {
    ASSERT_TRUE(store_session_record(store, SessionRecord{.token = std::move(token), .wallet = "0xOld",
                                                          .tier = "free", .exp_unix = exp}));
  }
  void store_key(std::string_view text) {
    ASSERT_TRUE(keyring_set(store, kNodeKeyEntry, util::Secret(text)));
  }
  std::optional<SessionRecord> stored() {
    auto record = load_session_record(store);
    EXPECT_TRUE(record);
    return record ? *record : std::nullopt;
  }
  auto ensure() { return ensure_fresh_session(client_for(fake), store, clock); }

  FakeGateway fake;
  ScriptedStore store;
  // kNow plus 999 ms; the thresholds below must still hold with the clock almost a second past
  // kNow.
  testing::ManualClock clock = clock_at(kNow, 999ms);
};

TEST_F(Session, AFreshSessionIsUsedWithoutARequestOrAWrite) {
  // 601 seconds left counts as fresh, while 600 is refreshed in the next test, so a session stays
  // only with more than 600 seconds remaining.
  store_session(kNow + 601);
  store_key(kKey);
  // Write count before the call, to show that the fresh path writes nothing.
  const int sets = store.sets();
  auto fresh = ensure();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->refreshed);
  EXPECT_EQ(fresh->session.token, "old-token");
  EXPECT_EQ(fresh->session.exp_unix, kNow + 601);
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_EQ(store.sets(), sets);
}

TEST_F(Session, ADueOrExpiredSessionIsRefreshedOnceAndStored) {
  // 600, 1, 0 and a full day past are all due; each round has its own gateway but shares the
  // fixture's store and overwrites the session first.
  for (std::int64_t left : {600, 1, 0, -86400}) {
    SCOPED_TRACE(left);
    FakeGateway gateway;
    const std::string token = token_expiring(kNow + 3600, std::to_string(left));
    script_sign_in(gateway, token);
    store_session(kNow + left);
    // The stored key has blanks around it, which must be trimmed before signing.
    store_key("  " + std::string(kKey) + "\n");

    auto fresh = ensure_fresh_session(client_for(gateway), store, clock);
    ASSERT_TRUE(fresh) << static_cast<int>(fresh.error().kind);
    EXPECT_TRUE(fresh->refreshed);
    const SessionRecord expected{.token = token, .wallet = "0xVerified", .tier = "pro", .exp_unix = kNow + 3600};
    EXPECT_EQ(fresh->session, expected);
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(gateway.count("POST", "/v1/auth/nonce"), 1u);
    EXPECT_EQ(gateway.count("GET", "/v1/credit/info"), 1u);
    EXPECT_EQ(gateway.count("POST", "/v1/auth/wallet"), 1u);

    // Now fresh: the next call sends nothing.
    auto again = ensure_fresh_session(client_for(gateway), store, clock);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->refreshed);
    EXPECT_EQ(again->session, expected);
    // Still three requests in total, because the refreshed session has 3600 seconds left.
    EXPECT_EQ(sign_in_requests(gateway), 3u);
  }
}

TEST_F(Session, ANewSessionIsStoredEvenWhenItIsDueAlready) {
  // The new token has only 10 seconds left, which is already inside the refresh window.
  const std::string token = token_expiring(kNow + 10);
  script_sign_in(fake, token);
  store_session(kNow - 1);
  store_key(kKey);
  auto fresh = ensure();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->refreshed);
  EXPECT_EQ(fresh->session.exp_unix, kNow + 10);
  EXPECT_EQ(stored()->token, token);
  // Because the stored session is due again, this call signs in a second time.
  ASSERT_TRUE(ensure());
  EXPECT_EQ(fake.count("POST", "/v1/auth/wallet"), 2u) << "the next call refreshes again";
}

TEST_F(Session, NoStoredSessionIsNoSessionWithoutARequest) {
  script_sign_in(fake, token_expiring(kNow + 3600));
  store_key(kKey);
  auto result = ensure();
  ASSERT_FALSE(result);
  // NoSession carries no inner error, and a stored key alone does not start a sign-in.
  EXPECT_EQ(result.error().kind, Kind::NoSession);
  EXPECT_FALSE(result.error().error);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Session, AnUnreadableSessionIsSessionUnreadable) {
  store_key(kKey);
  // Only reads of the session entry fail, and the store error is kept inside with the keyring read
  // prefix.
  store.fail_get(kSessionEntry);
  auto failed = ensure();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::SessionUnreadable);
  ASSERT_TRUE(failed.error().error);
  EXPECT_EQ(failed.error().error->message(), "keyring read failed: read refused");

  // A separate store holds a record whose token is a number, so loading it gives a corrupt record
  // rather than a read failure.
  ScriptedStore corrupt;
  ASSERT_TRUE(keyring_set(corrupt, kSessionEntry, util::Secret(std::string_view("{\"token\":1}"))));
  auto bad = ensure_fresh_session(client_for(fake), corrupt, clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::SessionUnreadable);
  ASSERT_TRUE(bad.error().error);
  EXPECT_TRUE(bad.error().error->message().starts_with("stored session record is corrupt: "));
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Session, AStaleSessionWithoutAUsableKey) {
  script_sign_in(fake, token_expiring(kNow + 3600));
  store_session(kNow + 10);

  // A stale session with no key entry at all is NoWalletKey without an inner error.
  auto none = ensure();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::NoWalletKey);
  EXPECT_FALSE(none.error().error);

  // A blank key is treated like a missing one.
  store_key(" \t\n\xC2\xA0\xE3\x80\x80");
  auto blank = ensure();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, Kind::NoWalletKey);

  // Text that is present but not hex is a failed refresh wrapping the key error, still raised
  // before any request.
  store_key("not a key");
  auto not_hex = ensure();
  ASSERT_FALSE(not_hex);
  EXPECT_EQ(not_hex.error().kind, Kind::RefreshFailed);
  EXPECT_EQ(not_hex.error().error, GatewayError::invalid_request("stored key is not hex"));
  EXPECT_EQ(fake.requests().size(), 0u);

  // A failing key read is KeyUnreadable and carries the read error.
  store.fail_get(kNodeKeyEntry);
  auto unreadable = ensure();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, Kind::KeyUnreadable);
  ASSERT_TRUE(unreadable.error().error);
  EXPECT_EQ(unreadable.error().error->message(), "keyring read failed: read refused");

  EXPECT_EQ(stored()->token, "old-token") << "no failure changes the stored session";
}

TEST_F(Session, AFailedSignInIsRefreshFailedAndKeepsTheStoredSession) {
  script_sign_in(fake, token_expiring(kNow + 3600));
  fake.on("POST", "/v1/auth/wallet",
          {json_response(400, R"({"error":{"type":"invalid_request","message":"bad signature"}})")});
  store_session(kNow + 10);
  store_key(kKey);
  // Write count before the call, to show that a failed verification writes nothing.
  const int sets = store.sets();
  auto failed = ensure();
  ASSERT_FALSE(failed);
  // The gateway's kind and message come through unchanged inside RefreshFailed.
  EXPECT_EQ(failed.error().kind, Kind::RefreshFailed);
  ASSERT_TRUE(failed.error().error);
  EXPECT_EQ(failed.error().error->kind(), GatewayErrorKind::InvalidRequest);
  EXPECT_EQ(failed.error().error->message(), "bad signature");
  EXPECT_EQ(store.sets(), sets);
  EXPECT_EQ(stored()->token, "old-token");
}

TEST_F(Session, ASessionThatCannotBeStoredIsPersistFailed) {
  script_sign_in(fake, token_expiring(kNow + 3600));
  store_session(kNow + 10);
  store_key(kKey);
  // Only session writes fail, so the whole sign-in runs before the final write is refused.
  store.fail_set(kSessionEntry);
  auto failed = ensure();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::PersistFailed);
  ASSERT_TRUE(failed.error().error);
  EXPECT_EQ(failed.error().error->message(), "keyring write failed: write refused");
  // All three requests went out before the write failed, and the old record is still there.
  EXPECT_EQ(sign_in_requests(fake), 3u);
  EXPECT_EQ(stored()->token, "old-token");
}

TEST_F(Session, ConcurrentCallersOfAStaleSessionSignInOnce) {
  constexpr int kCallers = 10;
  const std::string token = token_expiring(kNow + 3600);
  // The nonce answer waits until every caller has found the session stale.
  script_sign_in(fake, token, "n0nce-1", /*hang_nonce=*/true);
  store_session(kNow + 10);
  store_key(kKey);
  const int before = store.calls();
  const auto client = client_for(fake);

  // The latch releases all callers together so that they all find the session stale before a new
  // one is stored.
  std::latch start(kCallers);
  std::vector<std::future<std::expected<FreshSession, SessionRefreshError>>> results;
  for (int i = 0; i < kCallers; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      // All callers share the one client, store and clock by reference.
      return ensure_fresh_session(client, store, clock);
    }));
  }
  // The first nonce request is held open by the hang, which parks the signing caller in the middle
  // of its sign-in.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/auth/nonce", 1));
  // The signing caller has read the session twice and the key once; every
  // other caller has read the stale session once and now waits for the lock.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls for up to 20 s until the store has seen exactly those reads (ten plus the signer's two),
  // so releasing the nonce cannot race a caller that is still reading.
  while (store.calls() < before + kCallers + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(store.calls(), before + kCallers + 2);
  // Lets the signer finish and store the new session while the other callers wait.
  fake.release_hangs();

  const SessionRecord expected{.token = token, .wallet = "0xVerified", .tier = "pro", .exp_unix = kNow + 3600};
  for (auto& result : results) {
    auto fresh = result.get();
    ASSERT_TRUE(fresh) << static_cast<int>(fresh.error().kind);
    EXPECT_EQ(fresh->session, expected);
    // Every caller, including those that only waited, gets the same new record marked as
    // refreshed.
    EXPECT_TRUE(fresh->refreshed);
  }
  // One nonce, one credit info and one verify request serve all ten callers.
  EXPECT_EQ(fake.count("POST", "/v1/auth/nonce"), 1u);
  EXPECT_EQ(fake.count("GET", "/v1/credit/info"), 1u);
  EXPECT_EQ(fake.count("POST", "/v1/auth/wallet"), 1u);
  EXPECT_EQ(store.sets(), 3) << "the session and the key at set-up, the new session once";
  EXPECT_EQ(stored(), expected);
}

}  // namespace
}  // namespace velmora::wallet
