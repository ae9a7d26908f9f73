/*
 * Tests the gateway client from its base URL through caching, the HTTP exchange, body decoding,
 * record reading and socket options. The cache tests drive a ManualClock by hand, or hold a fetch
 * in flight on a promise, so expiry and merging happen at known moments. The Exchange tests run
 * each request against a FakeGateway that scripts the answers per method and path. The fake logs
 * every request it receives, so the tests can compare what went out as well as what came back. The
 * keepalive test reads the kernel's options on the live client socket while the fake holds the
 * answer open.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "doubles.hpp"
#include "fake_gateway.hpp"
#include "gateway/chat_stream.hpp"
#include "gateway/client.hpp"
#include "gateway/state.hpp"
#include "util/build_settings.hpp"
#include "util/runtime.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using namespace std::chrono_literals;

// Builds a client through the fallible factory and unwraps it; a null clock is handed to create
// unchanged, and every URL the tests give here is expected to be accepted.
GatewayClient client_for(std::string_view url, std::shared_ptr<const platform::Clock> clock = nullptr) {
  auto client = GatewayClient::create(url, std::move(clock));
  EXPECT_TRUE(client.has_value());
  return *client;
}

// Input is trimmed of white space, including the escaped leading bytes, and of trailing slashes.
// Blank input falls back to the build's default URL, but "///" trims to an empty base rather than
// the default, and no scheme is required. The twelve cache lifetimes do not depend on the URL.
TEST(GatewayClient, NormalisesItsBaseUrlAndKeepsTheTwelveLifetimes) {
  struct Case {
    std::string_view given, base;
  };
  const Case cases[] = {
      {"https://gw.test", "https://gw.test"},
      {"  https://gw.test//\t", "https://gw.test"},
      {"\xC2\xA0https://gw.test/api/", "https://gw.test/api"},
      {"", build_settings::default_gateway_url()},
      {" \n ", build_settings::default_gateway_url()},
      {"///", ""},
      {"gw.test/", "gw.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto client = client_for(c.given);
    EXPECT_EQ(client.base_url(), c.base);
    const auto& ttl = client.lifetimes();
    EXPECT_EQ(ttl.status, 10s);
    EXPECT_EQ(ttl.stats, 15s);
    EXPECT_EQ(ttl.economics, 60s);
    EXPECT_EQ(ttl.nodes, 30s);
    EXPECT_EQ(ttl.models, 30s);
    EXPECT_EQ(ttl.recent_jobs, 15s);
    EXPECT_EQ(ttl.job, 15s);
    EXPECT_EQ(ttl.usage, 15s);
    EXPECT_EQ(ttl.operator_overview, 5s);
    EXPECT_EQ(ttl.my_jobs, 5s);
    EXPECT_EQ(ttl.job_dispute, 15s);
    EXPECT_EQ(ttl.arbitration_case, 15s);
  }
}

// Any run of slashes on either side of the join collapses to one, and the query after the path is
// passed through as written.
TEST(GatewayClient, JoinsUrlsWithExactlyOneSlash) {
  for (auto [base, path] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"https://gw.test", "/v1/status"}, {"https://gw.test/", "v1/status"}, {"https://gw.test//", "//v1/status"}}) {
    EXPECT_EQ(join_url(base, path), "https://gw.test/v1/status");
  }
  EXPECT_EQ(join_url("https://gw.test", "/v1/jobs?limit=20"), "https://gw.test/v1/jobs?limit=20");
}

// Letters, digits, '-', '_' and '~' stay as they are. Dots, '/', '?', '=', spaces, '#' and each
// byte of a multi-byte character become upper-case %XX, so ".." or "../status" cannot climb out of
// the segment and "x?limit=1" cannot add a query. An empty id stays empty.
TEST(GatewayClient, PercentEncodesIdsAsOnePathSegment) {
  struct Case {
    std::string_view id, segment;
  };
  const Case cases[] = {
      {"job-42_a~b", "job-42_a~b"}, {"../status", "%2E%2E%2Fstatus"}, {"x?limit=1", "x%3Flimit%3D1"},
      {"..", "%2E%2E"}, {"a b#c", "a%20b%23c"}, {"caf\xC3\xA9", "caf%C3%A9"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_segment(c.id), c.segment) << c.id;
}

// A key is the auth kind and the token's 64-bit FNV-1a hash in 16 lower-case hex digits, so the
// same token under cookie and bearer differs only in the prefix, a one-letter change gives another
// key, and the token itself never appears.
TEST(GatewayAuth, CacheKeysHashTheTokenAndNeverShowIt) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(GatewayAuth::none().cache_key(), "none");
  auto cookie = GatewayAuth::cookie(util::Secret(std::string("foobar"))).cache_key();
  auto bearer = GatewayAuth::bearer(util::Secret(std::string("foobar"))).cache_key();
  EXPECT_EQ(cookie, "cookie:85944171f73967e8");
  EXPECT_EQ(bearer, "bearer:85944171f73967e8");
  EXPECT_EQ(GatewayAuth::cookie(util::Secret(std::string(""))).cache_key(), "cookie:cbf29ce484222325");
  EXPECT_NE(GatewayAuth::cookie(util::Secret(std::string("foobaR"))).cache_key(), cookie);
}

// Blank input and input that trims to an empty URL act like no URL. A URL equal to the current
// base after trimming keeps the client, whose copies share its cache. The comparison is exact, so
// a change of case alone builds a new client with an empty cache.
TEST(GatewayState, ReplacesTheClientOnlyForAnotherBaseUrl) {
  GatewayState state(client_for("https://gw.test"));
  // Stores a value under "status" in the first client's cache; a later client that then skips its
  // fetch must share that cache.
  auto remembered = [&](GatewayClient& c) {
    c.cache().cached_fetch("status", 10s, [] { return GatewayCache::Outcome(util::Json("first")); });
  };
  auto original = state.client_for(std::nullopt);
  ASSERT_TRUE(original);
  remembered(*original);
  // True when the fetch callback never ran, that is, when "status" was already stored in this
  // client's cache.
  auto cached = [](GatewayClient& c) {
    bool fetched = false;
    c.cache().cached_fetch("status", 10s, [&] {
      fetched = true;
      return GatewayCache::Outcome(util::Json("again"));
    });
    return !fetched;
  };

  struct Case {
    std::optional<std::string_view> base_url;
    bool keeps;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"  ", true}, {"///", true}, {" https://gw.test/ ", true},
      {"https://gw.test//", true}, {"HTTPS://GW.TEST", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url.value_or("(absent)"));
    auto copy = state.client_for(c.base_url);
    ASSERT_TRUE(copy);
    EXPECT_EQ(cached(*copy), c.keeps) << "a kept client shares the cache, a new one starts empty";
  }
  // The replacement lasts: a later call without a base URL talks to the new gateway.
  auto later = state.client_for(std::nullopt);
  ASSERT_TRUE(later);
  // The replacement keeps the URL as given, without lower-casing it.
  EXPECT_EQ(later->base_url(), "HTTPS://GW.TEST");
}

// Worked timeline: the first fetch starts at t=0 and its answer arrives at t=2. At t=11 the answer
// is 9 s old and is served. At t=12 it is exactly 10 s old and counts as expired, so the next read
// fetches value 2.
TEST(GatewayCache, ServesAValueForItsLifetimeCountedFromTheEndOfTheFetch) {
  auto clock = std::make_shared<testing::ManualClock>();
  GatewayCache cache(clock);
  int fetches = 0;
  auto fetch = [&] {
    ++fetches;
    clock->advance(2s);  // a slow answer: the lifetime starts when it has arrived
    return GatewayCache::Outcome(util::Json(fetches));
  };
  EXPECT_EQ(*cache.cached_fetch("status", 10s, fetch), 1);
  clock->advance(9s);
  EXPECT_EQ(*cache.cached_fetch("status", 10s, fetch), 1);
  clock->advance(1s);  // 10 s after the answer arrived: expired
  EXPECT_EQ(*cache.cached_fetch("status", 10s, fetch), 2);
  EXPECT_EQ(fetches, 2);
  // Each key has its own entry, so two new keys cost two fetches even right after a fresh read.
  EXPECT_EQ(*cache.cached_fetch("my-jobs:50:none", 5s, fetch), 3) << "keys are separate";
  EXPECT_EQ(*cache.cached_fetch("my-jobs:51:none", 5s, fetch), 4);
}

// A failed outcome goes back to the caller but is not stored, so the second read fetches again and
// the count reaches 2.
TEST(GatewayCache, NeverStoresAnError) {
  GatewayCache cache;
  int fetches = 0;
  auto failing = [&] {
    ++fetches;
    return GatewayCache::Outcome(std::unexpected(GatewayError::unreachable("down")));
  };
  EXPECT_FALSE(cache.cached_fetch("nodes", 30s, failing));
  EXPECT_FALSE(cache.cached_fetch("nodes", 30s, failing));
  EXPECT_EQ(fetches, 2);
}

// The same scenario runs for a fetch that succeeds and one that fails. Ten readers ask for one key
// while the first fetch blocks on `released`. Readers that arrive during the flight must wait for
// it and receive its outcome, error included. Only success checks for a single fetch overall,
// because a failure is not stored and a reader that arrives late fetches again.
TEST(GatewayCache, MergesConcurrentReadsIntoOneFetchWhoseOutcomeAllGet) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    GatewayCache cache;
    constexpr int kReaders = 10;
    std::atomic<int> fetches{0};
    // Fetches started while the first one was still out: the merge failed for those.
    std::atomic<int> duringFlight{0};
    std::atomic<bool> answering{false};
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto fetch = [&]() -> GatewayCache::Outcome {
      ++fetches;
      // Any fetch that begins before `answering` is set started while another was pending, so
      // apart from the first one it counts as a merge that did not happen.
      if (!answering) ++duringFlight;
      released.wait();
      if (fails) return std::unexpected(GatewayError(GatewayErrorKind::NoEligibleNodes, "no nodes"));
      return util::Json::array({1, 2, 3});
    };
    std::vector<std::future<GatewayCache::Outcome>> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(std::async(std::launch::async, [&] {
        ++entered;
        return cache.cached_fetch("models", 30s, fetch);
      }));
    }
    // Let the readers pile up behind the one fetch, then answer it. On a busy
    // machine a reader may still come after the answer: a failure is not
    // cached, so that one fetches again, which is no merge missed.
    while (fetches.load() == 0 || entered.load() < kReaders) std::this_thread::yield();
    // `entered` rises before a reader calls cached_fetch, so this pause gives the last readers
    // time to join the flight before it is answered.
    std::this_thread::sleep_for(50ms);
    answering = true;
    release.set_value();
    for (auto& r : readers) {
      auto outcome = r.get();
      if (fails) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), GatewayError(GatewayErrorKind::NoEligibleNodes, "no nodes"));
      } else {
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, util::Json::array({1, 2, 3}));
      }
    }
    // Exactly one fetch may start before the answer: every reader that came during the flight
    // joined it.
    EXPECT_EQ(duringFlight.load(), 1);
    if (!fails) {
      EXPECT_EQ(fetches.load(), 1);
    }
  }
}

// The leader's fetch throws instead of returning an outcome. The exception reaches the leader's
// caller, and a reader waiting on that flight must be woken with an internal error rather than
// left blocked.
TEST(GatewayCache, ALeaderThatVanishesWakesItsWaitersAndTheNextReadFetches) {
  GatewayCache cache;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  auto leader = std::async(std::launch::async, [&] {
    try {
      cache.cached_fetch("stats", 15s, [&]() -> GatewayCache::Outcome {
        started = true;
        released.wait();
        throw std::runtime_error("gone");
      });
    } catch (const std::runtime_error&) {
    }
  });
  while (!started) std::this_thread::yield();
  auto waiter = std::async(std::launch::async, [&] {
    return cache.cached_fetch("stats", 15s, [] { return GatewayCache::Outcome(util::Json("waiter fetched")); });
  });
  // Gives the waiter time to join the leader's flight before the leader is released to throw.
  std::this_thread::sleep_for(50ms);
  release.set_value();
  leader.get();
  auto outcome = waiter.get();
  // The waiter either joined the vanished flight or came after it and fetched itself.
  if (!outcome) {
    EXPECT_EQ(outcome.error(), GatewayError::internal("in-flight gateway fetch vanished"));
  } else {
    EXPECT_EQ(*outcome, "waiter fetched");
  }
  // Whether this read fetches or finds the waiter's stored value, it must succeed: the vanished
  // flight left nothing to wait on or fail with.
  auto next = cache.cached_fetch("stats", 15s, [] { return GatewayCache::Outcome(util::Json("fresh")); });
  ASSERT_TRUE(next);
}

// Members are initialised in declaration order, so the fake is listening before the client is
// built from its URL. Each test gets a fresh fake and a fresh client.
class Exchange : public ::testing::Test {
 protected:
  FakeGateway fake;
  GatewayClient client = client_for(fake.url());

  std::expected<std::pair<util::Json, HeaderMap>, GatewayError> get(std::string_view path, bool retry = true,
                                                                    const GatewayAuth& auth = GatewayAuth::none()) {
    // A GET without a body. The result is the parsed JSON value and the response headers.
    return client.send_json(HttpMethod::Get, path, auth, std::nullopt, retry);
  }
};

// At most one retry is made, and only after a 5xx status or a connection that closed before the
// response head. A 4xx is final. A cut in the body is not retried once the head has arrived.
// Status maps to kind: 503 gives NoEligibleNodes, 404 gives NotFound, 500 gives InternalError, and
// a cut gives Unreachable.
TEST_F(Exchange, RetriesOnceOnAServerErrorOrAFailureBeforeTheHead) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    bool retry;
    std::size_t requests;
    std::optional<GatewayErrorKind> error;
  };
  const Case cases[] = {
      {"503 then 200", {json_response(503, "{}"), json_response(200, R"({"ok":1})")}, true, 2, std::nullopt},
      {"503 twice", {json_response(503, "{}"), json_response(503, "{}")}, true, 2, GatewayErrorKind::NoEligibleNodes},
      {"404 is final", {json_response(404, "{}"), json_response(200, "{}")}, true, 1, GatewayErrorKind::NotFound},
      {"500 without retry", {json_response(500, "{}"), json_response(200, "{}")}, false, 1,
       GatewayErrorKind::InternalError},
      {"cut before the head", {FakeResponse{.cut = FakeResponse::Cut::BeforeHead}, json_response(200, "[]")}, true, 2,
       std::nullopt},
      {"cut before the head, no retry", {FakeResponse{.cut = FakeResponse::Cut::BeforeHead}}, false, 1,
       GatewayErrorKind::Unreachable},
      {"cut in the body is not retried", {FakeResponse{.body = "{\"a\":", .cut = FakeResponse::Cut::MidBody},
                                          json_response(200, "{}")}, true, 1, GatewayErrorKind::Unreachable},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh path per case, so fake.count sees only this case's requests.
    std::string path = "/v1/case" + std::to_string(n++);
    fake.on("GET", path, c.answers);
    auto answer = get(path, c.retry);
    EXPECT_EQ(fake.count("GET", path), c.requests);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind(), *c.error) << answer.error().debug();
    } else {
      EXPECT_TRUE(answer) << answer.error().debug();
    }
  }
}

// Nothing listens on this port, so the connect fails; the error is Unreachable and carries a
// message.
TEST_F(Exchange, ARefusedConnectionIsTriedTwiceThenUnreachable) {
  auto closed = client_for(testing::closed_port_url());
  auto answer = closed.send_json(HttpMethod::Get, "/v1/status", GatewayAuth::none(), std::nullopt, true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), GatewayErrorKind::Unreachable);
  EXPECT_FALSE(answer.error().message().empty());
}

// A URL without a scheme, or a cookie token holding CR, LF, NUL or DEL, fails while the request is
// being built. It is reported as the same internal error whether or not retry is on, and the fake
// logs no request.
TEST_F(Exchange, RequestsThatCannotBePreparedSendNothing) {
  fake.on("GET", "/v1/status", {json_response(200, "{}")});
  auto no_scheme = client_for("127.0.0.1:" + std::to_string(fake.port()));
  for (bool retry : {true, false}) {
    auto answer = no_scheme.send_json(HttpMethod::Get, "/v1/status", GatewayAuth::none(), std::nullopt, retry);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GatewayError::internal("request builder cannot be cloned for retry"));
  }
  // The length argument is needed to keep the NUL byte; without it the string would stop at "a".
  for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    auto answer = get("/v1/status", true, GatewayAuth::cookie(util::Secret(token)));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GatewayError::internal("request builder cannot be cloned for retry"));
  }
  EXPECT_EQ(fake.requests().size(), 0u);
}

// A body is sent compactly with its member order kept ("b" before "a"), and content-type is set
// only when there is a body. Credentials go out as given: the token follows the cookie name's '='
// untouched, and a tab inside a bearer token is kept. A path without a leading slash still joins.
TEST_F(Exchange, SendsCredentialsAndBodiesExactlyAsHeld) {
  fake.on("POST", "/v1/auth/nonce", {json_response(200, R"({"nonce":"n"})")});
  fake.on("GET", "/v1/usage", {json_response(200, "{}")});
  auto posted = client.send_json(HttpMethod::Post, "v1/auth/nonce", GatewayAuth::none(),
                                 util::Json::parse(R"({"b":1,"a":[true, null]})"), true);
  ASSERT_TRUE(posted) << posted.error().debug();
  ASSERT_TRUE(get("/v1/usage", true, GatewayAuth::cookie(util::Secret(std::string(" tok en ")))));
  ASSERT_TRUE(get("/v1/usage", true, GatewayAuth::bearer(util::Secret(std::string("tok\tx")))));

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body, R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_FALSE(log[0].header("cookie").has_value());
  // Untrimmed: the space after '=' arrives (a receiver drops white space at a header's end).
  EXPECT_EQ(log[1].header("cookie"), "velm_session= tok en");
  EXPECT_FALSE(log[1].header("content-type").has_value());
  EXPECT_EQ(log[2].header("authorization"), "Bearer tok\tx");
}

// A 2xx body must hold exactly one JSON value. The body is decoded by byte order mark or charset
// before it is parsed, and surrounding white space, including the escaped trailing bytes, is
// allowed. Text after the value, or an empty or blank body, gives UnexpectedShape with the
// "malformed JSON response: " prefix. An undecodable byte still parses, as the escaped text the
// last case expects.
TEST_F(Exchange, ReadsOneJsonValueFromA2xxAnswer) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::optional<util::Json> value;  // nullopt: unexpected_shape
  };
  const Case cases[] = {
      {R"({"a":1})", std::nullopt, util::Json{{"a", 1}}},
      {" [1] \n\xE3\x80\x80", std::nullopt, util::Json::array({1})},
      {"[1] x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF\"bom\"", std::nullopt, util::Json("bom")},
      {"\"caf\xE9\"", "application/json; charset=ISO-8859-1", util::Json("caf\xC3\xA9")},
      {std::string("\"\0h\0i\0\"\0", 8), "application/json; charset=utf-16le", util::Json("hi")},
      {"\"\xFF\"", std::nullopt, util::Json("\xEF\xBF\xBD")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::string path = "/v1/read" + std::to_string(n++);
    FakeResponse response{.status = 200, .body = c.body};
    if (c.content_type) response.headers.emplace_back("content-type", *c.content_type);
    fake.on("GET", path, {response});
    auto answer = get(path);
    if (c.value) {
      ASSERT_TRUE(answer) << answer.error().debug();
      EXPECT_EQ(answer->first, *c.value);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind(), GatewayErrorKind::UnexpectedShape);
      EXPECT_TRUE(answer.error().message().starts_with("malformed JSON response: ")) << answer.error().message();
    }
  }
}

// By default the last of two same-named members wins ("b"). The sixth argument turns on strict
// reading, which refuses the answer and names the first duplicated member.
TEST_F(Exchange, CanRefuseAnAnswerThatGivesAMemberTwice) {
  fake.on("POST", "/v1/auth/nonce", {json_response(200, R"({"nonce":"a","nonce":"b","x":{"y":1,"y":2}})")});
  auto lenient = client.send_json(HttpMethod::Post, "/v1/auth/nonce", GatewayAuth::none(), util::Json::object(), true);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->first["nonce"], "b");
  auto strict =
      client.send_json(HttpMethod::Post, "/v1/auth/nonce", GatewayAuth::none(), util::Json::object(), true, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), GatewayError::unexpected_shape("unexpected response shape: duplicate field `nonce`"));
}

// A 429 whose error type is quota_exceeded maps to a quota error. Its message comes from
// error.message, and the quota headers are parsed with white space trimmed and a '+' sign
// accepted, so " +0 " reads as 0.
TEST_F(Exchange, MapsAFailedAnswerWithItsQuotaHeaders) {
  FakeResponse quota = json_response(429, R"({"error":{"type":"quota_exceeded","message":"daily limit"}})");
  quota.headers.emplace_back("x-velmora-quota-tier", "free");
  quota.headers.emplace_back("x-velmora-quota-remaining-jobs", " +0 ");
  fake.on("GET", "/v1/usage", {quota});
  auto answer = get("/v1/usage");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            GatewayError::quota_exceeded("daily limit", QuotaHeaders{.tier = "free", .remaining_jobs = 0}));
}

TEST_F(Exchange, AHungGatewayHoldsUpNoOtherRequest) {
  fake.on("GET", "/v1/slow", {FakeResponse{.hang = true}});
  fake.on("GET", "/v1/status", {json_response(200, R"({"up":true})")});
  std::promise<std::expected<std::pair<util::Json, HeaderMap>, GatewayError>> slow;
  runtime::spawn([&] { slow.set_value(get("/v1/slow", false)); });
  // Waits until the slow request has reached the fake, so the quick one is sent while it is
  // hanging.
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/slow", 1));
  std::promise<bool> quick;
  runtime::spawn([&] { quick.set_value(get("/v1/status").has_value()); });
  EXPECT_TRUE(quick.get_future().get());
  // The hung request ends at the request limit, with nothing retried.
  auto hung = slow.get_future().get();
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind(), GatewayErrorKind::Unreachable);
  EXPECT_EQ(fake.count("GET", "/v1/slow"), 1u);
}

// decode_body gives UTF-8 text. A byte order mark decides over the declared charset. The charset
// name may be quoted and in any case. An unknown charset, or an odd byte left over at the end of
// UTF-16, yields replacement text instead of an error, and UTF-16 surrogate pairs combine into one
// character.
TEST(Charset, DecodesBodiesByByteOrderMarkThenCharset) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
    std::string text;
  };
  const Case cases[] = {
      {"plain", std::nullopt, "plain"},
      {"\x80\x9f", "text/plain; charset=windows-1252", "\xE2\x82\xAC\xC5\xB8"},
      {"\xE9", "text/plain; charset=\"latin1\"", "\xC3\xA9"},
      {"\xE9", "text/plain; charset=klingon", "\xEF\xBF\xBD"},
      {std::string("\xFE\xFF\0a", 4), "text/plain; charset=latin1", "a"},  // the mark decides
      {std::string("\0a\xD8\x3D\xDE\x00", 6), "x; charset=UTF-16BE", "a\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "x; charset=utf-16le", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_body(c.bytes, c.type), c.text);
  }
}

}  // namespace
}  // namespace velmora::gateway

namespace velmora::gateway {
namespace {

// credit_info accepts an object with camelCase members, ignoring any extras, or an array of five
// values in order. chainId must be an integer, not 1.5 and not a string, and snake_case names
// count as missing. Blank strings are refused with the member's name, creditAccount being checked
// before token. Nothing is cached: each call sends one request.
TEST_F(Exchange, CreditInfoIsReadCheckedAndNeverCached) {
  struct Case {
    std::string body;
    std::optional<std::string> error;  // nullopt: read
  };
  const Case cases[] = {
      {R"({"chainId":421614,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3","extra":1})", std::nullopt},
      {R"({"chainId":0,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3","standardArbitration":null})",
       std::nullopt},
      {R"([42161,"0xc1","0xc2","0xc3","0xa4"])", std::nullopt},
      {R"({"chainId":1.5,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3"})", "unexpected response shape: "},
      {R"({"chainId":"1","creditAccount":"0xc1","token":"0xc2","settler":"0xc3"})", "unexpected response shape: "},
      {R"({"chain_id":1,"credit_account":"0xc1","token":"0xc2","settler":"0xc3"})", "unexpected response shape: "},
      {R"({"chainId":1,"creditAccount":"  ","token":"","settler":"0xc3"})", "creditAccount must be a non-empty string"},
      {R"({"chainId":1,"creditAccount":"0xc1","token":"\u3000","settler":"0xc3"})", "token must be a non-empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.on("GET", "/v1/credit/info", {json_response(200, c.body)});
    auto info = client.credit_info();
    if (!c.error) {
      ASSERT_TRUE(info) << info.error().debug();
      EXPECT_EQ(info->credit_account, "0xc1");
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().kind(), GatewayErrorKind::UnexpectedShape);
      EXPECT_TRUE(info.error().message().starts_with(*c.error)) << info.error().message();
    }
  }
  EXPECT_EQ(fake.count("GET", "/v1/credit/info"), std::size(cases)) << "every call sends a request";

  // Written back in a fixed member order whatever order the answer used, with standardArbitration
  // null when the answer left it out.
  fake.on("GET", "/v1/credit/info",
          {json_response(200, R"({"settler":"0xc3","token":"0xc2","creditAccount":"0xc1","chainId":421614})")});
  EXPECT_EQ(util::json_text(write_record(*client.credit_info())),
            R"({"chainId":421614,"creditAccount":"0xc1","token":"0xc2","settler":"0xc3","standardArbitration":null})");
}

}  // namespace
}  // namespace velmora::gateway

namespace velmora::gateway {
namespace {

// perform_streaming calls the head callback with the status and headers, then calls the body
// callback for each piece as it arrives. When the body callback returns false, the transfer stops
// and fails with head_received set. A 204 with no body still succeeds after the head.
TEST(HttpStreaming, HandsOverTheHeadThenEachPieceAndStopsWhenAsked) {
  FakeGateway fake;
  fake.on("GET", "/stream", {testing::event_stream({"data: a\n\n", "data: b\n\n", "data: [DONE]\n\n"}, 5ms)});
  fake.on("GET", "/empty", {json_response(204, "")});
  auto http = *HttpClient::create(HttpLimits{});
  std::uint16_t status = 0;
  std::string type, body;
  auto done = http->perform_streaming(
      HttpRequest{.url = fake.url() + "/stream"},
      [&](std::uint16_t s, const HeaderMap& headers) {
        status = s;
        type = std::string(first_header(headers, "content-type").value_or(""));
        return true;
      },
      [&](std::string_view piece) {
        body += piece;
        return true;
      });
  ASSERT_TRUE(done);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(type, "text/event-stream");
  EXPECT_EQ(body, "data: a\n\ndata: b\n\ndata: [DONE]\n\n");

  auto stopped = http->perform_streaming(
      HttpRequest{.url = fake.url() + "/stream"}, [](std::uint16_t, const HeaderMap&) { return true; },
      [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().head_received);

  std::uint16_t empty_status = 0;
  auto empty = http->perform_streaming(
      HttpRequest{.url = fake.url() + "/empty"},
      [&](std::uint16_t s, const HeaderMap&) {
        empty_status = s;
        return true;
      },
      [](std::string_view) { return true; });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty_status, 204);
}

}  // namespace
}  // namespace velmora::gateway

namespace velmora::gateway {
namespace {

/// The keepalive options of a TCP socket as the kernel holds them.
struct SocketKeepalive {
  // -1 stays if a getsockopt call fails, so such a socket never equals a set of options the test
  // expects.
  int on = -1;
  int idle = -1;
  int interval = -1;
  bool operator==(const SocketKeepalive&) const = default;
};

/// The keepalive options of this process's sockets connected to
/// 127.0.0.1:`port`: the client's ends (the fake's own ends have the port
/// as their local one, not as their peer's).
std::vector<SocketKeepalive> client_sockets_to(std::uint16_t port) {
  std::vector<SocketKeepalive> found;
  // Lists every open descriptor of this process. getpeername fails for anything that is not a
  // connected socket, so files, listeners and the directory's own descriptor are skipped, and so
  // are peers that are not IPv4 or not on the port.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // Each entry under /proc/self/fd is named by its descriptor number.
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    SocketKeepalive options;
    // One size serves all three calls because each option is an int.
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &options.on, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &options.idle, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &options.interval, &size);
    found.push_back(options);
  }
  return found;
}

// The stream client turns keepalive on with 60 s idle and 15 s between probes. An ordinary request
// keeps the kernel's defaults, which the test reads from a new socket rather than assuming them.
TEST(GatewayClient, OnlyTheStreamClientProbesItsConnectionsWhileTheyAreSilent) {
  // Each request is held open by the fake while its socket is read, so the
  // socket is the one the transfer uses.
  FakeGateway fake;
  FakeResponse held_stream = testing::event_stream({"data: [DONE]\n\n"});
  held_stream.hang = true;
  FakeResponse held_json = json_response(200, "{}");
  held_json.hang = true;
  fake.on("POST", std::string(kChatCompletionsPath), {held_stream});
  fake.on("GET", "/v1/held", {held_json});
  auto client = client_for(fake.url());

  // The kernel's default for a socket without keepalive, whatever this machine's settings.
  int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain, 0);
  SocketKeepalive defaults;
  socklen_t size = sizeof(int);
  ::getsockopt(plain, SOL_SOCKET, SO_KEEPALIVE, &defaults.on, &size);
  ::getsockopt(plain, IPPROTO_TCP, TCP_KEEPIDLE, &defaults.idle, &size);
  ::getsockopt(plain, IPPROTO_TCP, TCP_KEEPINTVL, &defaults.interval, &size);
  ::close(plain);
  // Comparing against the defaults only shows something if a plain socket has keepalive off.
  ASSERT_EQ(defaults.on, 0);

  // Runs the call on another thread and waits until the fake holds its request. It then snapshots
  // the client sockets while the connection is still open, and releases the hang so the call can
  // return.
  auto sockets_while_held = [&](std::string_view method, std::string_view target, std::function<void()> call) {
    auto running = std::async(std::launch::async, std::move(call));
    EXPECT_TRUE(fake.wait_for_requests(method, target, 1));
    auto found = client_sockets_to(fake.port());
    fake.release_hangs();
    running.get();
    return found;
  };

  // The result is discarded: only the socket the transfer used matters here.
  auto streamed = sockets_while_held("POST", kChatCompletionsPath, [&] {
    (void)stream_chat(client, GatewayAuth::none(), *chat_request_body("{}"), [](const ChatStreamEvent&) {});
  });
  // Exactly one client socket is open, and it carries the stream's keepalive settings.
  EXPECT_EQ(streamed, std::vector<SocketKeepalive>({{.on = 1, .idle = 60, .interval = 15}}));

  auto requested = sockets_while_held("GET", "/v1/held", [&] {
    (void)client.send_json(HttpMethod::Get, "/v1/held", GatewayAuth::none(), std::nullopt, false);
  });
  EXPECT_EQ(requested, std::vector<SocketKeepalive>({defaults}));
}

}  // namespace
}  // namespace velmora::gateway
