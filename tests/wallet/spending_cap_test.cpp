/*
 * Tests the spending-cap flow: turning a cap into EIP-712 typed data and a JSON request body,
 * deriving its deadline and nonce, and signing and posting it through a fake gateway. The pure
 * tests pin exact domain text, hashes, signature and body for one sample cap. The command tests
 * build a Fixture that wires a FakeGateway, an in-memory credential store and a manual clock into
 * sign_spending_cap, then inspect the requests the fake logged. Fixture registers default
 * credit-info and session answers, and each test overrides routes to add failures or the re-auth
 * path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crypto/address.hpp"
#include "crypto/eip712.hpp"
#include "crypto/signer.hpp"
#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "util/json.hpp"
#include "wallet/keyring.hpp"
#include "wallet/spending_cap.hpp"
#include "wallet_samples.hpp"

namespace velmora::wallet {
namespace {

using testing::FakeGateway;
using testing::json_response;
using testing::kKey;
using testing::kNow;
using namespace std::chrono_literals;

// kKey's address, checksummed and in lower case.
constexpr std::string_view kAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
// The request body must carry the requester in this lower-case form, not the checksummed one.
constexpr std::string_view kLowerAddress = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
// kNow and 123456789 ns, in nanoseconds.
constexpr std::string_view kNonce = "1767323045123456789";
constexpr std::string_view kSettler = "0x00000000000000000000000000000000000000c3";
// Written with an upper-case C1 so the domain check can show that verifyingContract is sent
// lower-cased.
constexpr std::string_view kCreditAccount = "0x00000000000000000000000000000000000000C1";
// kUint256Max is the largest accepted amount; kUint256Over is one past it and must be rejected as
// out of range.
constexpr std::string_view kUint256Max =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
constexpr std::string_view kUint256Over =
    "115792089237316195423570985008687907853269984665640564039457584007913129639936";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A failed parse is recorded as a test failure, but a default Address is still returned so the
// calling test keeps running.
crypto::Address addr(std::string_view text) {
  auto parsed = crypto::parse_address(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(crypto::Address{});
}

// The expected separator, digest and signature below are derived from exactly these fields, so
// changing any of them breaks those constants.
SpendingCap sample_cap() {
  SpendingCap cap;
  cap.requester = addr(kAddress);
  cap.settler = addr(kSettler);
  cap.credit_account = addr(kCreditAccount);
  cap.chain_id = 421614;
  cap.max_spend_wei = crypto::U256(std::string(kUint256Max));
  cap.nonce = crypto::U256(std::string(kNonce));
  cap.deadline = kMax;
  return cap;
}

// A clock with a fraction of a second that the nonce must keep.
testing::ManualClock precise_clock_at(std::int64_t seconds, std::chrono::nanoseconds extra = 123456789ns) {
  return testing::clock_at(seconds, extra);
}

// ---------------------------------------------------------------------------
// The pure parts

TEST(SpendingCapTypedData, HashesAndSignsAsTheOracleDoes) {
  // chainId appears as a string and verifyingContract is the credit account, lower-cased.
  util::Json typed = spending_cap_typed_data(sample_cap());
  EXPECT_EQ(typed["domain"].dump(),
            R"({"name":"Velmora CreditAccount","version":"1","chainId":"421614",)"
            R"("verifyingContract":"0x00000000000000000000000000000000000000c1"})");
  auto encoded = crypto::encode_type(typed["types"], "SpendingCap");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, kSpendingCapType);
  // Values computed with ethers' TypedDataEncoder and Wallet.signTypedData.
  auto separator = crypto::domain_separator(typed);
  ASSERT_TRUE(separator) << separator.error();
  auto digest = crypto::typed_data_hash(typed);
  ASSERT_TRUE(digest) << digest.error();
  // Each byte becomes two lower-case hex digits, high nibble first; for example 0x3c gives "3c".
  auto hex = [](const crypto::Hash32& h) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    for (auto b : h) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    return out;
  };
  EXPECT_EQ(hex(*separator), "0x3c5e228076a739c067ab4f1a90fcaecb97b3ab2272411ae4c3316569a483ff62");
  EXPECT_EQ(hex(*digest), "0x61e0344ff57ee6024f02902ea8a0596fbe4e420cff7f53383edc57d6e5715add");
  auto signer = crypto::signer_from_stored_key(kKey);
  ASSERT_TRUE(signer);
  auto signature = crypto::sign_typed_data(*signer, typed);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(*signature,
            "0xccebe6779c746afd9ce910008ff4c9d56df31b2613224282b6a0e304ad4501917fc37c78721bfa21518c4bf85f09905a41b1"
            "2275df5abafca6ad05e79a8ce0791b");
}

// The clamp must hold in both outputs; the body starts with deadline because its keys are sorted,
// and `{"deadline":"0"` is exactly 15 characters.
TEST(SpendingCapTypedData, NegativeDeadlineIsSignedAsZero) {
  SpendingCap cap = sample_cap();
  cap.deadline = -5;
  EXPECT_EQ(spending_cap_typed_data(cap)["message"]["deadline"], "0");
  EXPECT_EQ(spending_cap_body(cap, "0xsig").substr(0, 15), R"({"deadline":"0")");
}

// Values are all strings and the keys are alphabetical; chainId and the credit account are signed
// but not sent.
TEST(SpendingCapBody, SortedKeysStringsLowerCaseAddresses) {
  SpendingCap cap = sample_cap();
  cap.max_spend_wei = 0;
  cap.deadline = 1767326645;
  EXPECT_EQ(spending_cap_body(cap, "0xabc"),
            R"({"deadline":"1767326645","maxSpendWei":"0","nonce":"1767323045123456789",)"
            R"("requester":"0x2c7536e3605d9c16a7a3d7b1898e529396a65c23",)"
            R"("settler":"0x00000000000000000000000000000000000000c3","signature":"0xabc"})");
}

// Deadline is now plus hours times 3600, where the product caps at kMax. Example: now 0 with
// kMax/3600+1 hours gives kMax, not an error. Only the addition can fail: kMax-3599 plus 3600
// exceeds kMax, while kMax-3600 plus 3600 lands exactly on it.
TEST(SpendingCapDeadline, SaturatesTheProductAndFailsOnlyOnTheSum) {
  struct Case {
    std::int64_t now;
    std::uint64_t hours;
    std::optional<std::int64_t> deadline;
  };
  const std::vector<Case> cases = {
      {kNow, 1, kNow + 3600},
      {kNow, 24, kNow + 86400},
      {0, std::uint64_t(kMax / 3600), (kMax / 3600) * 3600},
      {0, std::uint64_t(kMax / 3600) + 1, kMax},
      {0, std::numeric_limits<std::uint64_t>::max(), kMax},
      {1, std::uint64_t(kMax / 3600), (kMax / 3600) * 3600 + 1},
      {kMax - 3600, 1, kMax},
      {kNow, std::uint64_t(kMax / 3600), std::nullopt},
      {kNow, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {kMax - 3599, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto deadline = spending_cap_deadline(c.now, c.hours);
    if (c.deadline) {
      ASSERT_TRUE(deadline) << c.now << " + " << c.hours << "h";
      EXPECT_EQ(*deadline, *c.deadline);
    } else {
      ASSERT_FALSE(deadline) << c.now << " + " << c.hours << "h";
      EXPECT_EQ(deadline.error().kind(), GatewayErrorKind::InvalidRequest);
      EXPECT_EQ(deadline.error().message(), "deadline overflow");
    }
  }
}

// kNow seconds times 10^9 plus the clock's extra 123456789 ns gives kNonce; a time before the
// epoch yields 0 rather than a negative value.
TEST(SpendingCapNonce, NanosecondsSinceTheEpochAndZeroBefore1970) {
  EXPECT_EQ(nonce_from(precise_clock_at(kNow)).str(), kNonce);
  EXPECT_EQ(nonce_from(precise_clock_at(-5, 0ns)).str(), "0");
}

// ---------------------------------------------------------------------------
// The command's body against a fake gateway

constexpr std::string_view kSessionsAnswer =
    R"({"ok":true,"requester":"0xr","settler":"0xs","nonce":"1","maxSpendWei":"1000","deadline":"5"})";
// base64url of {"wallet":"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23","tier":"pro","exp":4102444800}.
constexpr std::string_view kRefreshedToken =
    "eyJ3YWxsZXQiOiIweDJjNzUzNkUzNjA1RDlDMTZhN2EzRDdiMTg5OGU1MjkzOTZhNjVjMjMiLCJ0aWVyIjoicHJvIiwiZXhwIjo0MTAyNDQ0ODAwfQ.sig";

// Each test gets a fresh fake, store and clock, so requests and store calls counted by one case
// never leak into another.
struct Fixture {
  FakeGateway fake;
  testing::MemoryCredentialStore store;
  // The clock's extra nanoseconds make the nonce equal kNonce, which the body checks rely on.
  testing::ManualClock clock = precise_clock_at(kNow);
  gateway::GatewayClient client = *gateway::GatewayClient::create(fake.url());

  explicit Fixture(std::string settler = std::string(kSettler), std::string credit = std::string(kCreditAccount)) {
    // The settler and credit account come from this info answer, so the address checks depend on
    // the info call having been made.
    fake.on("GET", "/v1/credit/info",
            {json_response(200, util::json_text(util::Json{{"chainId", 421614}, {"creditAccount", credit},
                                                          {"token", "0xc2"}, {"settler", settler}}))});
    fake.on("POST", "/v1/sessions", {json_response(200, std::string(kSessionsAnswer))});
  }
  // Expiry defaults to an hour after kNow, which counts as fresh; the ordered cases show kNow+600
  // counts as stale and kNow+601 as fresh.
  void session(std::string wallet = std::string(kAddress), std::int64_t exp = kNow + 3600, std::string token = "tok-1") {
    ASSERT_TRUE(store_session_record(store, {.token = token, .wallet = wallet, .tier = "pro", .exp_unix = exp}));
  }
  void key(std::string_view text = kKey) { ASSERT_TRUE(keyring_set(store, kNodeKeyEntry, util::Secret(text))); }
  std::expected<gateway::SpendingCapSessionResponse, GatewayError> sign(std::string_view amount, std::uint64_t hours) {
    return sign_spending_cap(client, store, clock, amount, hours);
  }
  // Only session posts are kept, so auth and info requests do not affect the counts.
  std::vector<testing::LoggedRequest> posts() const {
    std::vector<testing::LoggedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.target == "/v1/sessions") out.push_back(r);
    }
    return out;
  }
};

void expect_error(const std::expected<gateway::SpendingCapSessionResponse, GatewayError>& result,
                  GatewayErrorKind kind, std::string_view message) {
  ASSERT_FALSE(result) << message;
  EXPECT_EQ(result.error().kind(), kind) << message;
  EXPECT_EQ(result.error().message(), message);
}

TEST(SpendingCapSign, PostsTheSignedCapUnderTheSessionCookie) {
  Fixture f;
  // The wallet has no 0x prefix and is upper-cased, and the key is padded and prefixed, so the run
  // shows both are normalised before signing.
  f.session("2C7536E3605D9C16A7A3D7B1898E529396A65C23");
  f.key(std::string(" 0x") + std::string(kKey) + "\n");
  ::testing::internal::CaptureStderr();
  // Surrounding whitespace bytes and leading zeros must be stripped, leaving 1000 as the amount
  // sent.
  auto result = f.sign("\xE2\x80\x83 0001000 \t", 1);
  // A fresh session must be used without a refresh, so nothing may be written to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a fresh session is used as it is";
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->serialize(), kSessionsAnswer);

  auto posts = f.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  // The stored token is sent as the session cookie.
  EXPECT_EQ(posts[0].header("cookie"), "velm_session=tok-1");
  auto body = util::parse_json(posts[0].body);
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"deadline", "maxSpendWei", "nonce", "requester", "settler", "signature"}));
  EXPECT_EQ((*body)["maxSpendWei"], "1000");
  EXPECT_EQ((*body)["nonce"], kNonce);
  EXPECT_EQ((*body)["deadline"], std::to_string(kNow + 3600));
  EXPECT_EQ((*body)["requester"], kLowerAddress);
  EXPECT_EQ((*body)["settler"], kSettler);
  std::string signature = (*body)["signature"];
  // 132 characters is 0x plus 130 hex digits, that is 65 bytes.
  EXPECT_EQ(signature.size(), 132u);

  // The body is rebuilt independently and compared byte for byte, and the signer is recovered from
  // the digest to prove the key signed this exact cap.
  SpendingCap cap = sample_cap();
  cap.max_spend_wei = 1000;
  cap.deadline = kNow + 3600;
  EXPECT_EQ(posts[0].body, spending_cap_body(cap, signature));
  auto digest = crypto::typed_data_hash(spending_cap_typed_data(cap));
  auto parsed = crypto::parse_signature(signature);
  ASSERT_TRUE(digest && parsed);
  auto recovered = crypto::recover_address(*digest, *parsed);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(crypto::checksum_address(*recovered), kAddress);
}

// Padding and leading zeros are stripped, while zero and the uint256 maximum both pass through
// unchanged.
TEST(SpendingCapSign, AmountsAcceptedAndSent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" 1000 ", "1000"}, {"0001000", "1000"}, {"0", "0"}, {std::string(kUint256Max), std::string(kUint256Max)}};
  for (const auto& [amount, sent] : cases) {
    Fixture f;
    f.session();
    f.key();
    auto result = f.sign(amount, 2);
    ASSERT_TRUE(result) << amount << ": " << result.error().message();
    auto posts = f.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ((*util::parse_json(posts[0].body))["maxSpendWei"], sent) << amount;
  }
}

// Pins the order of checks: hours first, then the session, then the key's presence, the three
// addresses, the deadline, the amount's format and range, and last whether the key parses as hex.
// Every failing case must post nothing.
TEST(SpendingCapSign, EachCheckInItsOrder) {
  using K = GatewayErrorKind;
  struct Case {
    std::string name;
    bool session;
    std::int64_t exp;
    std::string wallet;
    std::optional<std::string> key;
    std::string settler, credit, amount;
    std::uint64_t hours;
    K kind;
    std::string message;
  };
  const std::string w(kAddress), s(kSettler), c(kCreditAccount), k(kKey);
  const std::vector<Case> cases = {
      {"hours 0 first", false, 0, w, std::nullopt, s, c, "x", 0, K::InvalidRequest, "durationHours must be at least 1"},
      {"no session before the amount", false, 0, w, k, s, c, "1e18", 1, K::Unauthorized,
       "no gateway session \u2014 sign in first"},
      {"stale session, no key", true, kNow + 600, w, std::nullopt, s, c, "1", 1, K::Unauthorized,
       "re-auth required \u2014 session is expiring or expired but no wallet key exists"},
      {"fresh session, no key", true, kNow + 601, w, std::nullopt, s, c, "1", 1, K::Unauthorized,
       "no wallet key \u2014 create or import one first"},
      {"session wallet", true, kNow + 3600, "0xnot", k, s, c, "1", 1, K::UnexpectedShape,
       "session wallet '0xnot' is not an address"},
      {"settler of 39 digits", true, kNow + 3600, w, k, std::string(kSettler).substr(0, 41), "bad", "1", 1,
       K::UnexpectedShape, "settler '0x00000000000000000000000000000000000000c' is not an address"},
      {"credit account", true, kNow + 3600, w, k, s, " 0xc1", "1", 1, K::UnexpectedShape,
       "creditAccount ' 0xc1' is not an address"},
      {"deadline before the amount", true, kNow + 3600, w, k, s, c, "bad", std::numeric_limits<std::uint64_t>::max(),
       K::InvalidRequest, "deadline overflow"},
      {"empty amount", true, kNow + 3600, w, k, s, c, " ", 1, K::InvalidRequest, "maxSpendWei must be a decimal string"},
      {"exponent", true, kNow + 3600, w, k, s, c, "1e18", 1, K::InvalidRequest, "maxSpendWei must be a decimal string"},
      {"sign", true, kNow + 3600, w, k, s, c, "-5", 1, K::InvalidRequest, "maxSpendWei must be a decimal string"},
      {"comma", true, kNow + 3600, w, k, s, c, "1,000", 1, K::InvalidRequest, "maxSpendWei must be a decimal string"},
      {"2^256", true, kNow + 3600, w, k, s, c, std::string(kUint256Over), 1, K::InvalidRequest,
       "maxSpendWei exceeds uint256 range"},
      {"key after the amount", true, kNow + 3600, w, "zz", s, c, "1", 1, K::InvalidRequest, "stored key is not hex"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Fixture f(t.settler, t.credit);
    if (t.session) f.session(t.wallet, t.exp);
    if (t.key) f.key(*t.key);
    expect_error(f.sign(t.amount, t.hours), t.kind, t.message);
    EXPECT_EQ(f.posts().size(), 0u);
    // Only the zero-hours case proves that nothing is read from the store or sent before failing.
    if (t.hours == 0) {
      EXPECT_TRUE(f.fake.requests().empty());
      EXPECT_EQ(f.store.calls(), 0);
    }
  }
}

// A failing info call stops the flow before any post, and a refused post returns the gateway's own
// error kind and message.
TEST(SpendingCapSign, GatewayFailuresComeBackUnchanged) {
  Fixture f;
  f.session();
  f.key();
  f.fake.on("GET", "/v1/credit/info", {json_response(503, R"({"error":{"type":"internal_error","message":"down"}})")});
  auto no_info = f.sign("1", 1);
  ASSERT_FALSE(no_info);
  EXPECT_EQ(f.posts().size(), 0u);

  // A second fixture keeps the two failures' request logs apart.
  Fixture g;
  g.session();
  g.key();
  g.fake.on("POST", "/v1/sessions", {json_response(409, R"({"error":{"type":"conflict","message":"nonce used"}})")});
  auto refused = g.sign("1", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GatewayErrorKind::Conflict);
  EXPECT_EQ(refused.error().message(), "nonce used");
}

// A session within the stale window, with a key present, is refreshed through the nonce and
// wallet-auth routes. The new token is taken from set-cookie, used for the post and saved to the
// store, and exactly one notice line goes to stderr.
TEST(SpendingCapSign, RefreshesAStaleSessionAndSaysSoOnce) {
  Fixture f;
  f.session(std::string(kAddress), kNow + 600, "old-token");
  f.key();
  f.fake.on("POST", "/v1/auth/nonce", {json_response(200, R"({"nonce":"n0nce1"})")});
  auto verified = json_response(200, std::string(R"({"wallet":")") + std::string(kAddress) + R"(","tier":"pro"})");
  verified.headers.emplace_back("set-cookie", "velm_session=" + std::string(kRefreshedToken) + "; Path=/; HttpOnly");
  f.fake.on("POST", "/v1/auth/wallet", {verified});
  ::testing::internal::CaptureStderr();
  auto result = f.sign("5", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kSpendingCapRefreshedLine);
  ASSERT_TRUE(result) << result.error().message();
  auto posts = f.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("cookie"), "velm_session=" + std::string(kRefreshedToken));
  auto stored = load_session_record(f.store);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->token, kRefreshedToken);
}

}  // namespace
}  // namespace velmora::wallet
