// The node settings record's reading rules, and the settings file on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "files.hpp"
#include "node_sidecar/settings.hpp"

namespace velmora::node_sidecar {
namespace {

using testing::TempDir;
using util::Json;

// The smallest record the readers accept, with one value for each of ollamaUrl, models,
// stakeVelmDecimal and autoFaucet. Tests either edit a parsed copy of it or drop its closing brace
// to append members as text.
constexpr std::string_view kMinimal = R"({"ollamaUrl":"http://127.0.0.1:11434","models":["llama3"],"stakeVelmDecimal":"1000","autoFaucet":false})";

/// The minimal record with `edit` applied to it.
Json minimal_with(const std::function<void(Json&)>& edit) {
  // The record is parsed fresh on every call, so one row's edit never shows up in the next row.
  Json value = Json::parse(kMinimal);
  edit(value);
  return value;
}

// Texts are kept exactly as given: the URL keeps its trailing slash, and stake and electricity
// keep their spaces. A benchTimeoutMs of 0 is a real value, not the same as absent.
TEST(NodeStartConfig, ReadsEveryMemberAndKeepsModelPricesInNameOrder) {
  auto config = read_node_start_config(Json::parse(R"({
    "daemonBundlePath": "/opt/velmora-node", "nodePath": "/usr/local/bin/node", "gatewayWsUrl": "wss://gw/node",
    "ollamaUrl": "http://127.0.0.1:11434/", "models": ["model-b:7b", "model-a"], "stakeVelmDecimal": " 25000 ",
    "autoFaucet": true, "electricityWei": " 5 ", "modelPrices": {"b": "2", "a": "1"}, "benchTimeoutMs": 0,
    "allowInsecureWs": true})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->daemon_bundle_path, "/opt/velmora-node");
  EXPECT_EQ(config->node_path, "/usr/local/bin/node");
  EXPECT_EQ(config->gateway_ws_url, "wss://gw/node");
  EXPECT_EQ(config->ollama_url, "http://127.0.0.1:11434/");
  EXPECT_EQ(config->models, (std::vector<std::string>{"model-b:7b", "model-a"}));
  EXPECT_EQ(config->stake_velm_decimal, " 25000 ");
  EXPECT_TRUE(config->auto_faucet);
  EXPECT_EQ(config->electricity_wei, " 5 ");
  ASSERT_TRUE(config->model_prices);
  // Prices were given as "b" then "a" but come back as "a" then "b", so modelPrices iterates in
  // key order rather than file order.
  EXPECT_EQ(std::vector(config->model_prices->begin(), config->model_prices->end()),
            (std::vector<std::pair<const std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(config->bench_timeout_ms, 0u);
  EXPECT_TRUE(config->insecure_ws_allowed());
}

// Each row breaks a single member of the minimal record. The whole read then fails, and the
// message names the type found, the type expected and the member's path, down to a list index such
// as models[1] or a map key such as modelPrices.b.
TEST(NodeStartConfig, RefusesTheWholeRecordNamingTheMember) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"autoFaucet missing", [](Json& v) { v.erase("autoFaucet"); }, "missing field `autoFaucet`"},
      {"ollamaUrl missing", [](Json& v) { v.erase("ollamaUrl"); }, "missing field `ollamaUrl`"},
      {"ollamaUrl null", [](Json& v) { v["ollamaUrl"] = nullptr; }, "invalid type: null, expected a string at ollamaUrl"},
      {"models null", [](Json& v) { v["models"] = nullptr; }, "invalid type: null, expected a sequence at models"},
      {"stakeVelmDecimal a number", [](Json& v) { v["stakeVelmDecimal"] = 1000; },
       "invalid type: integer `1000`, expected a string at stakeVelmDecimal"},
      {"autoFaucet null", [](Json& v) { v["autoFaucet"] = nullptr; }, "invalid type: null, expected a boolean at autoFaucet"},
      {"a model that is not a string", [](Json& v) { v["models"] = Json::array({"a", 7}); },
       "invalid type: integer `7`, expected a string at models[1]"},
      {"benchTimeoutMs negative", [](Json& v) { v["benchTimeoutMs"] = -5; },
       "invalid value: integer `-5`, expected u64 at benchTimeoutMs"},
      {"benchTimeoutMs with a fraction", [](Json& v) { v["benchTimeoutMs"] = 1.5; },
       "invalid type: floating point `1.5`, expected u64 at benchTimeoutMs"},
      {"a model price that is a number", [](Json& v) { v["modelPrices"] = Json::parse(R"({"a":"1","b":3})"); },
       "invalid type: integer `3`, expected a string at modelPrices.b"},
      {"modelPrices a list", [](Json& v) { v["modelPrices"] = Json::array(); }, "invalid type: sequence, expected a map at modelPrices"},
      {"allowInsecureWs a text", [](Json& v) { v["allowInsecureWs"] = "true"; },
       "invalid type: string \"true\", expected a boolean at allowInsecureWs"},
      {"not an object", [](Json& v) { v = "settings"; }, "invalid type: string \"settings\", expected struct NodeStartConfig"},
  };
  // SCOPED_TRACE tags any failure with the row's name, so a bad row can be found in the shared
  // loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = read_node_start_config(minimal_with(row.edit));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), row.error);
  }
}

// The reader checks only shape. An unknown member, blank texts, an empty model list or an empty
// price map still give a record, and judging those values is left to whoever starts the node.
TEST(NodeStartConfig, AcceptsWhatOnlyTheLaunchJudges) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
  };
  const std::vector<Row> rows = {
      {"an unknown member", [](Json& v) { v["theme"] = "dark"; }},
      {"blank texts and an empty list",
       [](Json& v) {
         v["ollamaUrl"] = "  ";
         v["stakeVelmDecimal"] = "   ";
         v["models"] = Json::array();
       }},
      {"an empty price map", [](Json& v) { v["modelPrices"] = Json::object(); }},
      {"optional members null",
       [](Json& v) {
         // Setting each of these seven optional members to null must read the same as leaving it
         // out.
         for (const char* key : {"daemonBundlePath", "nodePath", "gatewayWsUrl", "electricityWei", "modelPrices",
                                 "benchTimeoutMs", "allowInsecureWs"}) {
           v[key] = nullptr;
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = read_node_start_config(minimal_with(row.edit));
    EXPECT_TRUE(config) << config.error();
  }
}

// A null member reads the same as an absent one, both for allowInsecureWs and for benchTimeoutMs.
// Only the literal true turns insecure endpoints on: false, null and absent all leave them off.
TEST(NodeStartConfig, NullIsAsAbsentAndOnlyTrueAllowsInsecureEndpoints) {
  struct Row {
    const char* given;  // JSON text, or nullptr for an absent member
    bool allowed;
  };
  for (const Row& row : {Row{nullptr, false}, Row{"null", false}, Row{"false", false}, Row{"true", true}}) {
    SCOPED_TRACE(row.given ? row.given : "absent");
    auto config = read_node_start_config(minimal_with([&](Json& v) {
      // A null pointer in row.given means the member is left unset rather than set to JSON null.
      if (row.given) v["allowInsecureWs"] = Json::parse(row.given);
    }));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->insecure_ws_allowed(), row.allowed);
  }
  auto null_timeout = read_node_start_config(minimal_with([](Json& v) { v["benchTimeoutMs"] = nullptr; }));
  auto no_timeout = read_node_start_config(Json::parse(kMinimal));
  ASSERT_TRUE(null_timeout && no_timeout);
  EXPECT_EQ(null_timeout->bench_timeout_ms, std::nullopt);
  EXPECT_EQ(no_timeout->bench_timeout_ms, std::nullopt);
}

// Reading from text adds two rules that reading a parsed value cannot see: a repeated known member
// fails, and so does a leading UTF-8 byte-order mark.
TEST(NodeStartConfig, FromTextARepeatedMemberOrAByteOrderMarkIsRefused) {
  std::string base(kMinimal);
  // With the closing brace gone, further members can be appended as text before a new brace.
  base.pop_back();  // the closing brace
  EXPECT_TRUE(parse_node_start_config(kMinimal));
  // base.size() + 1 is the column of the added comma, so base.size() + 2 is the opening quote of
  // the repeated "models" key, where the error is reported.
  EXPECT_EQ(parse_node_start_config(base + R"(,"models":[]})").error(),
            fmt::format("duplicate field `models` (line 1, column {})", base.size() + 2));
  // Unknown members are never read, so they may repeat.
  EXPECT_TRUE(parse_node_start_config(base + R"(,"x":1,"x":2})"));
  EXPECT_FALSE(parse_node_start_config("\xEF\xBB\xBF" + std::string(kMinimal)));
  EXPECT_TRUE(parse_node_start_config(base).error().starts_with("syntax error"));  // cut short
  // The text is 17 characters long, so column 17 is its closing brace. That is where a missing
  // member is found.
  EXPECT_EQ(parse_node_start_config(R"({"ollamaUrl":"u"})").error(), "missing field `models` (line 1, column 17)");
}

// The saved file's strict reading: every failure names its problem and where
// it is; a missing member is found at the closing brace, a wrong one where
// its value starts.
TEST(NodeStartConfig, FromTextEveryFailureSaysWhatAndWhere) {
  std::string base(kMinimal);
  base.pop_back();
  // kMinimal is one character longer than base, so its final brace sits at column base.size() + 1.
  // " x" puts the stray x at close + 2, and "{}" starts at close + 1.
  const std::size_t close = base.size() + 1;  // column of the closing brace
  struct Row {
    std::string text;
    std::string_view contains;
    std::string where;
  };
  const std::vector<Row> rows = {
      {"", "syntax error: end of input", "(line 1, column 1)"},
      {" \n ", "syntax error: end of input", "(line 2, column 2)"},
      {R"("settings")", "expected struct NodeStartConfig", "(line 1, column 1)"},
      {"42", "expected struct NodeStartConfig", "(line 1, column 1)"},
      {"true", "expected struct NodeStartConfig", "(line 1, column 1)"},
      {"null", "expected struct NodeStartConfig", "(line 1, column 1)"},
      {std::string(kMinimal) + " x", "syntax error: trailing characters", fmt::format("(line 1, column {})", close + 2)},
      {std::string(kMinimal) + "{}", "syntax error: trailing characters", fmt::format("(line 1, column {})", close + 1)},
      {base + ",\n\"benchTimeoutMs\": -5}", "benchTimeoutMs", "(line 2, column 19)"},
      {base + ",\n\"benchTimeoutMs\": 1.5}", "benchTimeoutMs", "(line 2, column 19)"},
      {base + ",\"benchTimeoutMs\":18446744073709551616}", "benchTimeoutMs", ""},
      {R"({"ollamaUrl":"u","models":[],"stakeVelmDecimal":"1"})", "missing field `autoFaucet`", "(line 1, column 52)"},
      {R"({"models":[],"stakeVelmDecimal":"1"})", "missing field `ollamaUrl`", "(line 1, column 36)"},
      {R"({"ollamaUrl":null,"models":[],"stakeVelmDecimal":"1","autoFaucet":true})", "ollamaUrl", "(line 1, column 14)"},
      {R"({"ollamaUrl":"u","models":"m","stakeVelmDecimal":"1","autoFaucet":true})", "models", "(line 1, column 27)"},
      {R"([null,null,null,"u",[],"1",false,null,null])", "invalid length 9, expected struct NodeStartConfig with 10 or 11 elements",
       "(line 1, column 43)"},
      {R"([null,null,null,"u",[],"1",false,null,null,null,null,null])", "invalid length 12", ""},
      {R"([null,null,null,"u",[],"1","no",null,null,null])", "autoFaucet", "(line 1, column 28)"},
      {"\xEF\xBB\xBF" + std::string(kMinimal), "byte-order mark", "(line 1, column 1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto config = parse_node_start_config(row.text);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find(row.contains), std::string::npos) << config.error();
    // Every failure carries a position suffix, even the rows that leave where empty.
    EXPECT_NE(config.error().find(" (line "), std::string::npos) << config.error();
    // An empty where skips the exact-position check but still requires the substring and the
    // suffix.
    if (!row.where.empty()) {
      EXPECT_TRUE(config.error().ends_with(row.where)) << config.error();
    }
  }
}

// Accepted text forms include: trailing whitespace, null treated as absent, an empty gatewayWsUrl
// kept as "" rather than absent, an unknown nested member skipped, and the largest u64 for
// benchTimeoutMs. In the list form, gatewayWsUrl is element 2, benchTimeoutMs element 9 and
// allowInsecureWs element 10.
TEST(NodeStartConfig, FromTextTheAcceptedForms) {
  std::string base(kMinimal);
  base.pop_back();
  struct Row {
    std::string text;
    std::optional<std::string> gateway_ws_url;
    std::optional<std::uint64_t> bench_timeout_ms;
    bool insecure;
  };
  const std::vector<Row> rows = {
      {std::string(kMinimal) + " \n\t\r\n", std::nullopt, std::nullopt, false},
      {base + R"(,"gatewayWsUrl":null})", std::nullopt, std::nullopt, false},
      {base + R"(,"gatewayWsUrl":""})", "", std::nullopt, false},
      {base + R"(,"unknown":{"nested":[1,2]},"benchTimeoutMs":18446744073709551615})", std::nullopt,
       18446744073709551615ull, false},
      {R"([null,null,"wss://gw/node","u",["m"],"1",false,null,null,5])", "wss://gw/node", 5, false},
      {R"([null,null,null,"u",["m"],"1",false,null,null,null,true])", std::nullopt, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto config = parse_node_start_config(row.text);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->gateway_ws_url, row.gateway_ws_url);
    EXPECT_EQ(config->bench_timeout_ms, row.bench_timeout_ms);
    EXPECT_EQ(config->insecure_ws_allowed(), row.insecure);
  }
}

// Both paths sit in a velmora-desktop folder under the given data folder, as siblings: the file is
// node-config.json and the daemon home is node-daemon.
TEST(NodeConfigFile, LivesInTheProgramFolderBesideTheDaemonHome) {
  std::filesystem::path data = "/home/op/.local/share/ai.velmora.desktop";
  EXPECT_EQ(node_config_path(data), "/home/op/.local/share/ai.velmora.desktop/velmora-desktop/node-config.json");
  EXPECT_EQ(daemon_home_path(data), "/home/op/.local/share/ai.velmora.desktop/velmora-desktop/node-daemon");
}

TEST(NodeConfigFile, TextIsSortedTwoSpacePrettyJsonWithoutFinalLineBreak) {
  struct Row {
    const char* value;
    std::string text;
  };
  const std::vector<Row> rows = {
      {R"({"ollamaUrl":"http://x","models":["a"],"autoFaucet":true})",
       "{\n  \"autoFaucet\": true,\n  \"models\": [\n    \"a\"\n  ],\n  \"ollamaUrl\": \"http://x\"\n}"},
      {R"({"z":{"y":[],"b":{},"a":[{"d":1,"c":null}]},"B":"é\u0001"})",
       "{\n  \"B\": \"é\\u0001\",\n  \"z\": {\n    \"a\": [\n      {\n        \"c\": null,\n        \"d\": 1\n      }\n"
       "    ],\n    \"b\": {},\n    \"y\": []\n  }\n}"},
      {"null", "null"},
      {"[]", "[]"},
      {R"("text")", "\"text\""},
      {"-12.5", "-12.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(node_config_text(Json::parse(row.value)), row.text);
  }
}

// A missing file loads as JSON null rather than an error. Saving creates any missing folders.
// Loading gives back keys in sorted order, so saving what was loaded reproduces the same bytes.
TEST(NodeConfigFile, RoundTripIsByteForByteAndTheReadValueIsSorted) {
  TempDir dir;
  auto file = node_config_path(dir.path() / "data");
  auto absent = load_node_config(file);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_null());

  Json config = Json::parse(R"({"ollamaUrl":"http://127.0.0.1:11434","models":["m"],"modelPrices":{"m":"7"},"autoFaucet":false})");
  ASSERT_TRUE(save_node_config(file, config));  // creates every missing folder
  std::string bytes = testing::read_file(file);
  EXPECT_EQ(bytes, node_config_text(config));
  // The saved file ends at the closing brace, with no line break.
  EXPECT_EQ(bytes.back(), '}');

  auto loaded = load_node_config(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->dump(), R"({"autoFaucet":false,"modelPrices":{"m":"7"},"models":["m"],"ollamaUrl":"http://127.0.0.1:11434"})");
  ASSERT_TRUE(save_node_config(file, *loaded));
  EXPECT_EQ(testing::read_file(file), bytes);

  // Null is a valid value to save. It writes the bare text "null", which loads back as null.
  ASSERT_TRUE(save_node_config(file, nullptr));
  EXPECT_EQ(testing::read_file(file), "null");
  EXPECT_TRUE(load_node_config(file)->is_null());
}

// Any well-formed JSON value loads, including a list or a string. Only text that fails to parse is
// refused, under the "stored node config is corrupt: " prefix. An empty file and a byte-order mark
// both count as corrupt.
TEST(NodeConfigFile, StoredTextThatIsNotJsonIsCorruptAndAnyJsonValueIsGivenBack) {
  TempDir dir;
  auto file = dir.path() / "node-config.json";
  struct Row {
    const char* name;
    std::string content;
    std::optional<std::string> value;  // nullopt: corrupt
  };
  const std::vector<Row> rows = {
      {"empty file", "", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", std::nullopt},
      {"cut short", "{\"a\":", std::nullopt},
      {"an array", "[3, {\"b\": 1, \"a\": 2}]", R"([3,{"a":2,"b":1}])"},
      {"white space around a string", "\n \"x\" \n", R"("x")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::write_file(file, row.content);
    auto loaded = load_node_config(file);
    if (!row.value) {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().starts_with("stored node config is corrupt: ")) << loaded.error();
    } else {
      ASSERT_TRUE(loaded) << loaded.error();
      // dump() is compact with sorted keys, so the list's inner object comes back as
      // {"a":2,"b":1}.
      EXPECT_EQ(loaded->dump(), *row.value);
    }
  }
  std::filesystem::remove(file);
  // With a folder in the file's place, the read step fails and the error says so under its own
  // prefix.
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_node_config(file).error(), "failed to read node config: Is a directory");
}

// Each failing step has its own prefix: creating the folder gives "cannot create config dir: " and
// writing gives "failed to write node config: ".
TEST(NodeConfigFile, SaveFailuresNameTheirStepAndLeaveNothingHalfWritten) {
  TempDir dir;
  // A file where the program folder should be.
  auto blocked = node_config_path(dir.path());
  // A plain file named velmora-desktop sits where node_config_path expects a folder, so creating
  // the folder fails.
  testing::write_file(dir.path() / "velmora-desktop", "not a folder");
  auto saved = save_node_config(blocked, Json::object());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot create config dir: ")) << saved.error();

  // A folder in the file's place cannot be replaced; nothing stays beside it.
  TempDir other;
  auto file = node_config_path(other.path());
  std::filesystem::create_directories(file);
  saved = save_node_config(file, Json::object());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "failed to write node config: Is a directory");
  // After the failed write, the parent folder holds only the blocking folder, with no other entry
  // left beside it.
  EXPECT_EQ(testing::folder_entries(file.parent_path()), std::vector<std::string>{"node-config.json"});
}

TEST(NodeConfigFile, ReplacingKeepsTheFilesPermissionsAndLeavesOnlyTheFile) {
  TempDir dir;
  auto file = node_config_path(dir.path());
  ASSERT_TRUE(save_node_config(file, Json::array({1})));
  // The mode is set to 0640 after the first save, and the second save must keep it.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(save_node_config(file, Json::array({2})));
  // A one-element list is printed across lines like an object: "[\n  2\n]".
  EXPECT_EQ(testing::read_file(file), "[\n  2\n]");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits before comparing.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::folder_entries(file.parent_path()), std::vector<std::string>{"node-config.json"});
}

}  // namespace
}  // namespace velmora::node_sidecar
