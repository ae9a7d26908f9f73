/*
 * Tests the sign-in calls auth_nonce, auth_wallet and session_token_from_cookies against a
 * FakeGateway that serves canned answers and records every request it receives. Each test
 * registers answers for a route with on(), calls the function through a GatewayClient built on the
 * fake's URL, and then checks the returned record or GatewayError along with the request log.
 * Expected errors are built with GatewayError::unexpected_shape and compared through debug(), so
 * both the kind and the exact text must match. The retry test builds a fresh gateway and client
 * for each case so its request counts start at zero.
 */
#include <gtest/gtest.h>

#include "edits.hpp"
#include "fake_gateway.hpp"
#include "gateway/sign_in.hpp"

namespace velmora::gateway {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using test_edits::kShape;

// fake is declared before client on purpose. Members are initialised in declaration order, and
// client's initialiser reads fake.url(), so swapping the two would build the client from a gateway
// that does not exist yet.
class SignIn : public ::testing::Test {
 protected:
  FakeGateway fake;
  GatewayClient client = *GatewayClient::create(fake.url());

  /// A verification answer with the given body and set-cookie values.
  static FakeResponse verified(std::string body, std::vector<std::string> cookies = {"velm_session=tok; Path=/"}) {
    FakeResponse response = json_response(200, std::move(body));
    for (auto& cookie : cookies) response.headers.emplace_back("set-cookie", std::move(cookie));
    return response;
  }
};

// The spaces around the nonce come back exactly as the gateway sent them. write_record emits only
// the nonce member and drops issuedAt and ttl. The request must be a bare "{}" carrying neither a
// cookie nor an authorization header.
TEST_F(SignIn, AsksForANonceWithAnEmptyObjectAndKeepsItUntrimmed) {
  fake.on("POST", "/v1/auth/nonce",
          {json_response(200, R"({"nonce":"  k3Jq9vT2xPz8 ","issuedAt":"2025-12-13T18:20:00Z","ttl":300})")});
  auto nonce = auth_nonce(client);
  ASSERT_TRUE(nonce) << nonce.error().debug();
  EXPECT_EQ(nonce->nonce, "  k3Jq9vT2xPz8 ");
  EXPECT_EQ(util::json_text(write_record(*nonce)), R"({"nonce":"  k3Jq9vT2xPz8 "})");

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/auth/nonce");
  EXPECT_EQ(log[0].body, "{}");
  EXPECT_FALSE(log[0].header("cookie"));
  EXPECT_FALSE(log[0].header("authorization"));
}

TEST_F(SignIn, RefusesNonceAnswersOfAnotherShape) {
  struct Case {
    std::string body;
    std::string error;  // empty: read, with the nonce "abc"
  };
  const Case cases[] = {
      {R"(["abc"])", ""},
      {R"({"nonce":"abc","extra":[1,2]})", ""},
      {R"({})", "unexpected response shape: missing field `nonce`"},
      {R"({"Nonce":"abc"})", "unexpected response shape: missing field `nonce`"},
      {R"({"nonce":null})", "unexpected response shape: invalid type: null, expected a string at nonce"},
      {R"({"nonce":42})", "unexpected response shape: invalid type: integer `42`, expected a string at nonce"},
      {R"({"nonce":"a","nonce":"abc"})", "unexpected response shape: duplicate field `nonce`"},
      {R"(["abc","def"])", "unexpected response shape: invalid length 2, expected struct NonceResponse with 1 element"},
      {R"([])", "unexpected response shape: invalid length 0, expected struct NonceResponse with 1 element"},
      {R"("abc")", R"(unexpected response shape: invalid type: string "abc", expected struct NonceResponse)"},
      {R"({"nonce":"   "})", "nonce must be a non-empty string"},
      {R"({"nonce":"\u3000\t\n"})", "nonce must be a non-empty string"},
      {R"({"nonce":""})", "nonce must be a non-empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case registers its own single answer before the call, and every case shares the
    // fixture's client.
    fake.on("POST", "/v1/auth/nonce", {json_response(200, c.body)});
    auto nonce = auth_nonce(client);
    if (c.error.empty()) {
      ASSERT_TRUE(nonce) << nonce.error().debug();
      EXPECT_EQ(nonce->nonce, "abc");
    } else {
      ASSERT_FALSE(nonce);
      EXPECT_EQ(nonce.error().debug(), GatewayError::unexpected_shape(c.error).debug());
    }
  }
}

// The body lists tier before wallet and pads wallet with a leading space, and the csrf cookie
// arrives before the session cookie. The test checks that wallet stays untrimmed and that only the
// velm_session value is taken, without its attributes. write_record emits wallet then tier and
// drops expiresAt.
TEST_F(SignIn, VerifiesTheSignedMessageAndTakesTheSessionFromItsCookie) {
  const std::string message =
      "velmora.ai wants you to sign in with your Ethereum account:\n"
      "0x52908400098527886E0F7030069857D2E4169EE7\n\nURI: https://velmora.ai\nVersion: 1\nChain ID: 421614\n"
      "Nonce: k3Jq9vT2xPz8\nIssued At: 2025-12-13T18:20:00Z";
  // The signature is 2 + 128 + 2 = 132 characters long.
  const std::string signature = "0x" + std::string(128, 'a') + "1b";
  fake.on("POST", "/v1/auth/wallet",
          {verified(R"({"tier":"pro","wallet":" 0x52908400098527886E0F7030069857D2E4169EE7","expiresAt":1765653600})",
                    {"velm_csrf=c1; Path=/; SameSite=Strict",
                     "velm_session=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIweDUyIn0.sig; Path=/; HttpOnly; Secure"})});
  auto signed_in = auth_wallet(client, message, signature);
  ASSERT_TRUE(signed_in) << signed_in.error().debug();
  // The result is a pair: the checked record first and the session token second, whose text is
  // read through view().
  auto& [verified, token] = *signed_in;
  EXPECT_EQ(verified.wallet, " 0x52908400098527886E0F7030069857D2E4169EE7");
  EXPECT_EQ(token.view(), "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIweDUyIn0.sig");
  EXPECT_EQ(util::json_text(write_record(verified)),
            R"({"wallet":" 0x52908400098527886E0F7030069857D2E4169EE7","tier":"pro"})");

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/auth/wallet");
  // The request body must equal json_text of a Json holding both fields. The next line checks that
  // "message" comes before "signature", which is sorted key order.
  EXPECT_EQ(log[0].body, util::json_text(util::Json{{"message", message}, {"signature", signature}}));
  EXPECT_TRUE(log[0].body.starts_with(R"({"message":"velmora.ai wants you)")) << "keys in sorted order";
  EXPECT_FALSE(log[0].header("cookie"));
  EXPECT_FALSE(log[0].header("authorization"));
}

// shape prepends kShape to a serde-style fault, while check wraps a plain message. The cases with
// an empty cookie list prove that the body is parsed and checked first. Only a well-formed,
// non-empty body gets as far as the cookie error. In the last cookie case the array body reads by
// position, but a blank value and a header with a byte above 0x7E leave no usable token. A 401
// answer maps to unauthorized with the text from error.message.
TEST_F(SignIn, RefusesVerificationAnswersOfAnotherShapeBeforeLookingAtTheCookie) {
  struct Case {
    FakeResponse answer;
    GatewayError error;
  };
  auto shape = [](std::string_view e) { return GatewayError::unexpected_shape(std::string(kShape) + std::string(e)); };
  auto check = [](std::string_view m) { return GatewayError::unexpected_shape(std::string(m)); };
  const Case cases[] = {
      {verified(R"({"tier":"free"})"), shape("missing field `wallet`")},
      {verified(R"({"wallet":"0xa"})"), shape("missing field `tier`")},
      {verified(R"({"wallet":"0xa","tier":null})"), shape("invalid type: null, expected a string at tier")},
      {verified(R"({"wallet":7,"tier":"free"})"), shape("invalid type: integer `7`, expected a string at wallet")},
      {verified(R"({"wallet":"0xa","tier":"free","tier":"pro"})"), shape("duplicate field `tier`")},
      {verified(R"(["0xa"])"), shape("invalid length 1, expected struct WalletVerifyResponse with 2 elements")},
      {verified(R"(["0xa","free","x"])"), shape("invalid length 3, expected struct WalletVerifyResponse with 2 elements")},
      {verified(R"(true)"), shape("invalid type: boolean `true`, expected struct WalletVerifyResponse")},
      {verified(R"({"wallet":" ","tier":""})"), check("wallet must be a non-empty string")},
      {verified(R"({"wallet":"0xa","tier":"\u00a0"})"), check("tier must be a non-empty string")},
      // The body is judged first: a bad body is reported even without a cookie.
      {verified(R"({"wallet":"0xa"})", {}), shape("missing field `tier`")},
      {verified(R"({"wallet":"","tier":"free"})", {}), check("wallet must be a non-empty string")},
      {verified(R"({"wallet":"0xa","tier":"free"})", {}), check("gateway did not set a velm_session cookie")},
      {verified(R"(["0xa","free"])", {"velm_session=  ; Path=/", "velm_session=\xC3\xA9t"}),
       check("gateway did not set a velm_session cookie")},
      {json_response(401, R"({"error":{"type":"unauthorized","message":"bad signature"}})"),
       GatewayError::unauthorized("bad signature")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    fake.on("POST", "/v1/auth/wallet", {c.answer});
    // The message and signature are arbitrary because the fake answers whatever is posted.
    auto signed_in = auth_wallet(client, "msg", "0xsig");
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().debug(), c.error.debug());
  }
}

// For the nonce call, a 503 or a connection cut before the response head is retried once, making
// two requests in total, and the second answer decides the result. The "500 twice" case lists one
// answer yet expects two requests that end in InternalError. The verification call is sent exactly
// once: its first failure is returned as is, and the 200 queued behind it is never fetched.
TEST_F(SignIn, RetriesTheNonceOnlyAndNeverTheVerification) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    bool nonce;  // else the verification
    std::size_t requests;
    std::optional<GatewayErrorKind> error;
  };
  const Case cases[] = {
      {"nonce: 503 then 200", {json_response(503, "{}"), json_response(200, R"({"nonce":"n2"})")}, true, 2,
       std::nullopt},
      {"nonce: cut, then 200", {FakeResponse{.cut = FakeResponse::Cut::BeforeHead}, json_response(200, R"(["n2"])")},
       true, 2, std::nullopt},
      {"nonce: 500 twice", {json_response(500, "{}")}, true, 2, GatewayErrorKind::InternalError},
      {"verification: 503 then 200", {json_response(503, "{}"), verified(R"({"wallet":"0xa","tier":"free"})")},
       false, 1, GatewayErrorKind::NoEligibleNodes},
      {"verification: cut, then 200",
       {FakeResponse{.cut = FakeResponse::Cut::BeforeHead}, verified(R"({"wallet":"0xa","tier":"free"})")}, false, 1,
       GatewayErrorKind::Unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gateway and client for every case keep request counts from leaking between cases.
    FakeGateway gateway;
    auto fresh = *GatewayClient::create(gateway.url());
    std::string path = c.nonce ? "/v1/auth/nonce" : "/v1/auth/wallet";
    gateway.on("POST", path, c.answers);
    std::optional<GatewayError> error;
    if (c.nonce) {
      auto nonce = auth_nonce(fresh);
      if (nonce) {
        EXPECT_EQ(nonce->nonce, "n2");
      } else {
        error = nonce.error();
      }
    } else if (auto signed_in = auth_wallet(fresh, "msg", "0xsig"); !signed_in) {
      error = signed_in.error();
    }
    // This count is the retry rule: 2 for the nonce and 1 for the verification.
    EXPECT_EQ(gateway.count("POST", path), c.requests);
    ASSERT_EQ(error.has_value(), c.error.has_value()) << (error ? error->debug() : "");
    if (error) {
      EXPECT_EQ(error->kind(), *c.error) << error->debug();
    }
  }
}

// The cases fix these lookup rules. Only headers named set-cookie count, matched in any case. Each
// value is split at ';' and each part is trimmed, tabs included. A part counts only if its name is
// exactly velm_session, in lower case, with no suffix and no space before '='. The token is
// everything after the first '=', trimmed at both ends but keeping inner spaces. An empty token
// moves the search on to the next part or header, and the first non-empty token wins. A value
// containing a byte such as 0x01, 0x7F or one above 0x7E is skipped whole, even when its
// velm_session part comes before that byte.
TEST(SessionCookie, TakesTheFirstUsableVelmSessionPartOfAnySetCookieValue) {
  struct Case {
    const char* name;
    HeaderMap headers;
    std::optional<std::string_view> token;
  };
  const Case cases[] = {
      {"cookie then attributes", {{"set-cookie", "velm_session=tok; Path=/; HttpOnly"}}, "tok"},
      {"attribute first", {{"set-cookie", "Path=/; velm_session=tok; HttpOnly"}}, "tok"},
      {"name in any case", {{"Set-Cookie", "velm_session=tok"}}, "tok"},
      {"other headers around it", {{"content-type", "application/json"}, {"set-cookie", "a=1"},
                                   {"x-velm-session", "velm_session=no"}, {"set-cookie", "velm_session=tok"}}, "tok"},
      {"value trimmed, inner space kept", {{"set-cookie", "velm_session=  t 1  ; Path=/"}}, "t 1"},
      {"part trimmed", {{"set-cookie", "Path=/;\t velm_session=tok \t;Secure"}}, "tok"},
      {"empty first, then the next value", {{"set-cookie", "velm_session=   ; Path=/"}, {"set-cookie", "velm_session=t2"}},
       "t2"},
      {"empty part, then another in the same value", {{"set-cookie", "velm_session=; velm_session=t3"}}, "t3"},
      {"first token ends the search", {{"set-cookie", "velm_session=one"}, {"set-cookie", "velm_session=two"}}, "one"},
      {"the rest of the part, '=' and all", {{"set-cookie", "velm_session=a=b"}}, "a=b"},
      {"capital first letter", {{"set-cookie", "Velm_session=tok"}}, std::nullopt},
      {"name with a suffix", {{"set-cookie", "velm_session_old=tok"}}, std::nullopt},
      {"space before '='", {{"set-cookie", "velm_session =tok"}}, std::nullopt},
      {"byte above 0x7E skips the whole value", {{"set-cookie", "velm_session=tok; note=caf\xC3\xA9"}}, std::nullopt},
      {"control byte skips the whole value", {{"set-cookie", std::string("velm_session=tok\x01")}}, std::nullopt},
      {"skipped value, then a usable one", {{"set-cookie", "velm_session=\x7F"}, {"set-cookie", "velm_session=ok"}},
       "ok"},
      {"no set-cookie", {{"cookie", "velm_session=tok"}}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = session_token_from_cookies(c.headers);
    ASSERT_EQ(token.has_value(), c.token.has_value());
    if (token) {
      EXPECT_EQ(token->view(), *c.token);
    }
  }
}

// These are the same cookie rules seen through auth_wallet. A blank first header gives way to the
// second, and inner spaces survive trimming. A header with a byte above 0x7E is skipped, so the
// token comes from a later header where it follows a Max-Age attribute.
TEST_F(SignIn, ReadsTheCookieAsTheAnswerCarriesIt) {
  struct Case {
    std::vector<std::string> cookies;
    std::string_view token;
  };
  const Case cases[] = {
      {{"velm_session=   ; Path=/", "velm_session=t2; Path=/"}, "t2"},
      {{"velm_session=   t 1   ; HttpOnly"}, "t 1"},
      {{"velm_session=caf\xC3\xA9", "Max-Age=60; velm_session=plain"}, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    fake.on("POST", "/v1/auth/wallet", {verified(R"({"wallet":"0xa","tier":"free"})", c.cookies)});
    auto signed_in = auth_wallet(client, "msg", "0xsig");
    ASSERT_TRUE(signed_in) << signed_in.error().debug();
    EXPECT_EQ(signed_in->second.view(), c.token);
  }
}

}  // namespace
}  // namespace velmora::gateway
