// The Ollama probes' pure parts, and the answers of a loopback peer that only
// a scripted server can give: cut bodies, redirects, a hang, rare statuses.
// What the commands reply for the common answers is tested through the runner
// (tests/integration/ollama.test.mjs).

#include <gtest/gtest.h>

#include "fake_gateway.hpp"
#include "node_sidecar/ollama.hpp"

namespace velmora::node_sidecar {
namespace {

using testing::FakeGateway;
using testing::FakeResponse;
using testing::json_response;
using util::Json;

// Leading and trailing blanks go, including an ideographic space and a newline, then every
// trailing slash. Inner double slashes and a trailing backslash stay, and "///" becomes empty.
TEST(OllamaUrl, BlanksAroundAndEverySlashAtTheEndGo) {
  struct Row {
    const char* given;
    const char* trimmed;
  };
  for (const Row& row : {Row{"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
                         Row{"http://127.0.0.1:11434// ", "http://127.0.0.1:11434"},
                         Row{" \u3000http://h/ollama/\n", "http://h/ollama"}, Row{"///", ""}, Row{"", ""},
                         Row{"http://h/a//b/", "http://h/a//b"}, Row{"http://h\\", "http://h\\"}}) {
    // Names the input in any failure message from this row.
    SCOPED_TRACE(row.given);
    EXPECT_EQ(trim_trailing_slashes(row.given), row.trimmed);
  }
}

// Codes without a standard phrase, such as 299 and 599, give an empty phrase.
TEST(OllamaStatus, ReasonPhrasesOfTheStandardCodes) {
  for (auto [status, phrase] : {std::pair<std::uint16_t, std::string_view>{404, "Not Found"},
                                {500, "Internal Server Error"}, {503, "Service Unavailable"},
                                {301, "Moved Permanently"}, {418, "I'm a teapot"}, {299, ""}, {599, ""}}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(reason_phrase(status), phrase);
  }
}

// Only object entries whose "name" is a string are kept, in order, empty names and duplicates
// included. A "models" that is not an array, a missing "models" or a top-level array gives no
// names.
TEST(OllamaModels, NamesOfTheObjectEntriesThatHaveAStringName) {
  struct Row {
    const char* answer;
    std::vector<std::string> names;
  };
  for (const Row& row : {Row{R"({"models":[{"name":"a"},{"name":3},{"model":"b"},"c",{"name":""},{"name":"a"}]})",
                             {"a", "", "a"}},
                         Row{R"({"models":[{"name":"llama3:8b","size":1},null,[{"name":"x"}]]})", {"llama3:8b"}},
                         Row{R"({"models":{"name":"a"}})", {}}, Row{R"({"tags":[{"name":"a"}]})", {}},
                         Row{R"([{"name":"a"}])", {}}, Row{"null", {}}}) {
    SCOPED_TRACE(row.answer);
    EXPECT_EQ(model_names(Json::parse(row.answer)), row.names);
  }
}

TEST(OllamaProbeRecord, MembersInOrderWithNullForAbsentTexts) {
  // Members come in the fixed order ok, version, error. An absent text is written as null.
  EXPECT_EQ(to_json(OllamaProbe{.ok = true, .version = "0.5.7"}).dump(), R"({"ok":true,"version":"0.5.7","error":null})");
  EXPECT_EQ(to_json(OllamaProbe{.ok = false, .error = "down"}).dump(), R"({"ok":false,"version":null,"error":"down"})");
}

TEST(OllamaFetch, TransportEdgesOfAnAnswer) {
  FakeGateway ollama;
  FakeResponse cut_ok = json_response(200, R"({"version":)");
  // The connection ends partway through a 200 body.
  cut_ok.cut = FakeResponse::Cut::MidBody;
  FakeResponse cut_error = json_response(503, R"({"error":)");
  cut_error.cut = FakeResponse::Cut::MidBody;
  FakeResponse nothing;
  // The connection closes before any response head is sent.
  nothing.cut = FakeResponse::Cut::BeforeHead;
  // A redirect with a relative location, which the version probe must follow.
  FakeResponse moved{.status = 302, .headers = {{"location", "/moved/api/version"}}};
  ollama.on("GET", "/cut-ok", {cut_ok});
  ollama.on("GET", "/cut-error", {cut_error});
  ollama.on("GET", "/nothing", {nothing});
  ollama.on("GET", "/rare", {json_response(599, "{}")});
  // A body with a byte-order mark before the JSON is reported as non-JSON.
  ollama.on("GET", "/bom", {json_response(200, "\xEF\xBB\xBF{\"version\":\"1\"}")});
  ollama.on("GET", "/api/version", {moved});
  ollama.on("GET", "/moved/api/version", {json_response(200, R"({"version":"0.5.7"})")});

  std::string base = ollama.url();
  struct Row {
    const char* path;
    std::string starts;  // the failure's beginning, after which the client's text follows
  };
  // The starts of the failures: a cut 200 is non-JSON, and a cut 503 reports its status with the
  // body ignored. No answer at all is not reachable, and 599 is reported by its code alone since
  // it has no phrase.
  for (const Row& row : {Row{"/cut-ok", "Ollama returned a non-JSON payload at " + base + "/cut-ok: "},
                         Row{"/cut-error", "Ollama responded 503 Service Unavailable at " + base + "/cut-error"},
                         Row{"/nothing", "Ollama not reachable at " + base + "/nothing: "},
                         Row{"/rare", "Ollama responded 599 at " + base + "/rare"},
                         Row{"/bom", "Ollama returned a non-JSON payload at " + base + "/bom: "}}) {
    SCOPED_TRACE(row.path);
    auto answer = ollama_get_json(base + row.path);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(row.starts)) << answer.error();
  }
  // For a status failure the text is exact: nothing follows the URL.
  EXPECT_EQ(ollama_get_json(base + "/cut-error").error(), "Ollama responded 503 Service Unavailable at " + base + "/cut-error");
  // A redirect is followed; the probe reports the final answer.
  auto probe = ollama_version(base + "/");
  EXPECT_TRUE(probe.ok) << probe.error.value_or("");
  EXPECT_EQ(probe.version, "0.5.7");
}

TEST(OllamaFetch, AServerThatNeverAnswersIsNotReachableOnceTheLimitEnds) {
  FakeGateway ollama;
  ollama.on("GET", "/api/tags", {FakeResponse{.hang = true}});
  // The client's own time limit ends the wait, so this test lasts as long as that limit.
  auto answer = ollama_get_json(ollama.url() + "/api/tags");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Ollama not reachable at " + ollama.url() + "/api/tags: ")) << answer.error();
}

}  // namespace
}  // namespace velmora::node_sidecar
