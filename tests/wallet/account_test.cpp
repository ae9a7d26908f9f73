/*
 * Tests the wallet account helpers one table at a time: the pairing message, nonce and pair-code
 * shapes, code and base-URL normalisation, the JSON field readers, poll-answer parsing, which URLs
 * may be opened, and post_chat_json against the fake gateway. Failures are compared as whole
 * GatewayError values, so both the kind and the exact message matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_gateway.hpp"
#include "gateway/error_mapping.hpp"
#include "wallet/account.hpp"

namespace velmora::wallet {
namespace {

using util::Json;

// The expected text is six lines joined by line feeds with no final one, and the address and nonce
// are inserted exactly as given.
TEST(AccountMessage, SixLinesWithoutFinalLineBreak) {
  EXPECT_EQ(pairing_message("0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", "n-1.a_B"),
            "Velmora Desktop wants to pair with your Velmora identity.\n"
            "\n"
            "Address: 0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf\n"
            "Nonce: n-1.a_B\n"
            "\n"
            "Only sign this message if it was requested by Velmora Desktop.");
}

// Accepted nonces are 1 to 512 characters of letters, digits, hyphen, dot and underscore. Space,
// plus, slash, non-ASCII bytes and a line feed are refused.
TEST(AccountNonce, ShapeTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abc", true},
      {"A-Z.0_9", true},
      {std::string(512, 'x'), true},
      {std::string(513, 'x'), false},
      {"", false},
      {"a b", false},
      {"a+b", false},
      {"a/b", false},
      {"\xC3\xA9", false},
      {"abc\n", false},
  };
  for (const auto& [nonce, ok] : cases) EXPECT_EQ(nonce_shape_ok(nonce), ok) << nonce;
}

// A pair code is exactly 12 upper-case characters from an alphabet without O, I, L, 0 and 1.
// grouped_pair_code splits a valid code into three hyphenated groups of four.
TEST(AccountCode, ShapeTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ABCDEFGHJKMN", true},   {"PQRSTUVWXYZ2", true},  {"23456789ABCD", true}, {"abcdefghjkmn", false},
      {"ABCDEFGHJKM", false},   {"ABCDEFGHJKMNP", false}, {"ABCDEFGHJKMO", false}, {"ABCDEFGHJKMI", false},
      {"ABCDEFGHJKML", false},  {"ABCDEFGHJKM0", false},  {"ABCDEFGHJKM1", false}, {"ABCD-EFGH-JK", false},
      {"", false},
  };
  for (const auto& [code, ok] : cases) EXPECT_EQ(is_pair_code(code), ok) << code;
  EXPECT_EQ(grouped_pair_code("ABCDEFGHJKMN"), "ABCD-EFGH-JKMN");
}

// Normalisation removes spaces, hyphens and other whitespace and applies full upper-case mapping,
// so one character can become two. It does not check that the result is a valid code, as ABCD and
// the empty string show.
TEST(AccountCode, NormalisationTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcd-efgh jkmn", "ABCDEFGHJKMN"},
      {"", ""},
      {" - \t\n", ""},
      {"ab\xC2\xA0" "cd\xE2\x80\x83" "ef", "ABCDEF"},  // no-break space, em space
      {"stra\xC3\x9F" "e", "STRASSE"},                // sharp s becomes two letters
      {"\xEF\xAC\x81", "FI"},                          // the fi ligature
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},      // simple mapping beyond ASCII
      {"--ABCD--", "ABCD"},
  };
  for (const auto& [typed, sent] : cases) EXPECT_EQ(normalize_pair_code(typed), sent) << typed;
}

TEST(AccountBaseUrl, NormalisationTable) {
  // Only surrounding whitespace and trailing slashes are removed, and the text is not checked to
  // be a URL.
  EXPECT_EQ(*normalize_chat_base_url(" http://chat.example/// \n"), "http://chat.example");
  EXPECT_EQ(*normalize_chat_base_url("not a url"), "not a url");
  EXPECT_EQ(*normalize_chat_base_url(" / / "), "/ ");  // trimmed first, then the slashes
  // Input that trims down to nothing, or to slashes only, is refused with the same invalid-request
  // error.
  for (std::string blank : {"", "   ", "///", " //// ", "\xE3\x80\x80/"}) {
    auto got = normalize_chat_base_url(blank);
    ASSERT_FALSE(got) << blank;
    EXPECT_EQ(got.error(), GatewayError::invalid_request("chatBaseUrl is required"));
  }
}

// required_str_field accepts any string, empty included, but refuses null, numbers and
// non-objects. required_expires_at accepts only integers within the signed 64-bit range, so 1.5,
// 1.0, a quoted number and 2^63 all fail.
TEST(AccountReaders, StringAndExpiryTable) {
  const std::string missing_id = "chat service response is missing string field 'userId'";
  const std::string missing_exp = "chat service response is missing integer field 'expiresAt'";
  struct Case {
    const char* answer;
    bool string_ok;
    std::optional<std::int64_t> expires;
  };
  const std::vector<Case> cases = {
      {R"({"userId":"u","expiresAt":5})", true, 5},
      {R"({"userId":"","expiresAt":-7})", true, -7},
      {R"({"userId":null,"expiresAt":1.5})", false, std::nullopt},
      {R"({"userId":3,"expiresAt":9223372036854775807})", false, 9223372036854775807},
      {R"({"expiresAt":9223372036854775808})", false, std::nullopt},
      {R"({"expiresAt":"5"})", false, std::nullopt},
      {R"({"expiresAt":1.0})", false, std::nullopt},
      {R"(["userId","expiresAt"])", false, std::nullopt},
      {R"("userId")", false, std::nullopt},
  };
  // The string reader's error is checked only when it fails. Each reader reports the same
  // missing-field message whether the field is absent or has the wrong type.
  for (const auto& c : cases) {
    Json answer = Json::parse(c.answer);
    auto id = required_str_field(answer, "userId");
    EXPECT_EQ(bool(id), c.string_ok) << c.answer;
    if (!id) {
      EXPECT_EQ(id.error(), GatewayError::unexpected_shape(missing_id)) << c.answer;
    }
    auto exp = required_expires_at(answer);
    if (c.expires) {
      ASSERT_TRUE(exp) << c.answer;
      EXPECT_EQ(*exp, *c.expires);
    } else {
      ASSERT_FALSE(exp) << c.answer;
      EXPECT_EQ(exp.error(), GatewayError::unexpected_shape(missing_exp));
    }
  }
}

// Statuses pending and unknown are taken as given, and extra fields are ignored. claimed is taken
// only with string token, userId and wallet plus an integer expiresAt. Any other status, casing or
// shape gives the same unexpected-shape error.
TEST(AccountPoll, StatusTable) {
  const std::string claimed_full = R"({"status":"claimed","token":"t","userId":"u","wallet":"w","expiresAt":9})";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"status":"pending"})", "pending"},
      {R"({"status":"unknown","extra":1})", "unknown"},
      {claimed_full, "claimed"},
      {R"({"status":"Pending"})", std::nullopt},
      {R"({"status":"CLAIMED"})", std::nullopt},
      {R"({"status":"expired"})", std::nullopt},
      {R"({"status":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["pending"])", std::nullopt},
      {R"({"status":"claimed","userId":"u","wallet":"w","expiresAt":9})", std::nullopt},
      {R"({"status":"claimed","token":"t","wallet":"w","expiresAt":9})", std::nullopt},
      {R"({"status":"claimed","token":"t","userId":"u","expiresAt":9})", std::nullopt},
      {R"({"status":"claimed","token":"t","userId":"u","wallet":"w"})", std::nullopt},
      {R"({"status":"claimed","token":"t","userId":"u","wallet":"w","expiresAt":1.5})", std::nullopt},
      {R"({"status":"claimed","token":1,"userId":"u","wallet":"w","expiresAt":9})", std::nullopt},
  };
  for (const auto& [text, status] : cases) {
    auto got = read_poll_answer(Json::parse(text));
    if (status) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(got->status, *status);
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(got.error(), GatewayError::unexpected_shape("chat service poll response has an unexpected shape"));
    }
  }
  // A complete claimed answer has its fields read into the result under snake_case names.
  auto claimed = read_poll_answer(Json::parse(claimed_full));
  EXPECT_EQ(claimed->token, "t");
  EXPECT_EQ(claimed->user_id, "u");
  EXPECT_EQ(claimed->wallet, "w");
  EXPECT_EQ(claimed->expires_at, 9);
}

// Only http and https with a host are allowed, and the scheme is matched in any case. A space or
// line feed in the path is refused.
TEST(AccountOpen, OnlyWebAddressesTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://chat.example/pair?code=ABCDEFGHJKMN", true},
      {"http://127.0.0.1:8080/pair", true},
      {"HTTPS://chat.example", true},
      {"/bin/sh", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"chat.example", false},
      {"calculator", false},
      {"ftp://chat.example", false},
      {"mailto:a@b.c", false},
      {"smb://host/share", false},
      {"http://", false},
      {"http:///path", false},
      {"https://chat.example/a b", false},
      {"https://chat.example/\n--arg", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(openable_url(url), ok) << url;
}

TEST(AccountPost, AnswersAndFailures) {
  testing::FakeGateway chat;
  auto state = make_account_state();
  ASSERT_TRUE(state);
  const auto& client = *state->client;
  // The reply has whitespace around it and its keys out of order, and parsing must accept both.
  chat.on("POST", "/ok", {testing::json_response(200, " {\"b\":1,\"a\":2} \n")});
  nlohmann::json body = nlohmann::json::object();
  body["wallet"] = "w";
  body["nonce"] = "n";
  auto ok = post_chat_json(client, chat.url() + "/ok", body);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"], 2);
  auto logged = chat.requests().at(0);
  // The logged body shows that the request is sent as compact JSON with sorted keys and a JSON
  // content type.
  EXPECT_EQ(logged.body, R"({"nonce":"n","wallet":"w"})");
  EXPECT_EQ(logged.header("content-type"), "application/json");

  // An empty 200 body fails as an unexpected shape, with a message naming the parse failure.
  chat.on("POST", "/empty", {testing::json_response(200, "")});
  auto empty = post_chat_json(client, chat.url() + "/empty", nlohmann::json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), GatewayErrorKind::UnexpectedShape);
  EXPECT_TRUE(empty.error().message().starts_with("malformed JSON response: ")) << empty.error().message();

  chat.on("POST", "/missing", {testing::json_response(404, R"({"error":"no such thing"})")});
  auto missing = post_chat_json(client, chat.url() + "/missing", nlohmann::json::object());
  ASSERT_FALSE(missing);
  // An error status gives the same result as gateway::map_error_response for that status and body
  // with no headers.
  EXPECT_EQ(missing.error(), gateway::map_error_response(404, {}, R"({"error":"no such thing"})"));

  // Addresses that are not http or https with a host are refused with the unreachable kind.
  for (std::string bad : {"not a url/api", "file:///etc/passwd", "ftp://127.0.0.1/x", "http:///x"}) {
    auto refused = post_chat_json(client, bad, nlohmann::json::object());
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), GatewayErrorKind::Unreachable) << bad;
  }
}

}  // namespace
}  // namespace velmora::wallet
