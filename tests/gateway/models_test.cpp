/*
 * Tests how the model list answer is decoded, checked and written back. A sample answer goes
 * through read_checked, is compared field by field, and is then written by write_model_list, whose
 * reply holds only the entries as an array. Each variant edits a copy of the sample. It must then
 * give either an expected reply text, optionally at a JSON pointer into that reply, or an expected
 * error message. variant_mismatches must return an empty list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/models.hpp"
#include "samples.hpp"

// The read itself (path, key, lifetime, retry) is among the public reads of
// network_test.cpp.

namespace velmora::gateway {
namespace {

using testing::renamed;
using testing::with;
using testing::without;
using Variants = std::vector<testing::Variant>;
using Mismatches = std::vector<std::string>;

// The first entry carries every member plus an unknown `contextLength`. The second sets every
// label to empty and every count, price and speed to zero, and it omits p50FirstTokenMs, so it
// covers the lower edges and the optional member.
const util::Json kModels = util::Json::parse(R"({"object": "list", "data": [
  {"id": "llama-3.1-8b-instruct", "object": "model", "ownedBy": "velmora", "nodes": 17,
   "minPricePerTokenWei": "1500000000", "medianPricePerTokenWei": "2000000000",
   "maxTokensPerSecond": 142.5, "medianTokensPerSecond": 88, "p50FirstTokenMs": 310, "contextLength": 131072},
  {"id": "qwen2.5-coder-7b", "object": "", "ownedBy": "", "nodes": 0,
   "minPricePerTokenWei": "0", "medianPricePerTokenWei": "0", "maxTokensPerSecond": 0, "medianTokensPerSecond": 0}
]})");

TEST(ModelList, ReadsChecksAndWritesAModelListAnswer) {
  auto list = read_checked<ModelList>(kModels);
  ASSERT_TRUE(list) << list.error().debug();
  EXPECT_EQ(list->object, "list");
  ASSERT_EQ(list->data.size(), 2u);
  // The whole number 88 in the answer decodes into the floating member as 88.0. p50FirstTokenMs is
  // optional and holds 310 here.
  EXPECT_EQ(list->data[0], (ModelEntry{.id = "llama-3.1-8b-instruct",
                                       .object = "model",
                                       .owned_by = "velmora",
                                       .nodes = 17,
                                       .min_price_per_token_wei = "1500000000",
                                       .median_price_per_token_wei = "2000000000",
                                       .max_tokens_per_second = 142.5,
                                       .median_tokens_per_second = 88.0,
                                       .p50_first_token_ms = 310}));
  // The envelope and the unknown `contextLength` are not replied; an entry
  // with no nodes and no speed passes, and empty labels stay empty.
  EXPECT_EQ(util::json_text(write_model_list(*list)),
            R"([{"id":"llama-3.1-8b-instruct","object":"model","ownedBy":"velmora","nodes":17,)"
            R"("minPricePerTokenWei":"1500000000","medianPricePerTokenWei":"2000000000",)"
            R"("maxTokensPerSecond":142.5,"medianTokensPerSecond":88.0,"p50FirstTokenMs":310},)"
            R"({"id":"qwen2.5-coder-7b","object":"","ownedBy":"","nodes":0,)"
            R"("minPricePerTokenWei":"0","medianPricePerTokenWei":"0",)"
            R"("maxTokensPerSecond":0.0,"medianTokensPerSecond":0.0,"p50FirstTokenMs":null}])");
}

TEST(ModelList, AcceptsItsEdgesAndRefusesBadVariantsWithTheirMessages) {
  // Every decoding refusal starts with this prefix and names a path such as data[1].nodes. Check
  // refusals carry only the check's own text.
  const std::string shape = "unexpected response shape: ";
  // Only the first failing check is reported. In "both prices bad" the min price is checked first.
  // A blank id beats a later bad price because the checks follow member order.
  const std::string min_price = "min_price_per_token_wei must be a decimal wei string";
  const Variants variants = {
    {"no models", {with("/data", util::Json::array())}, "[]"},
    {"null first-token time", {with("/data/0/p50FirstTokenMs", nullptr)}, "null", "/0/p50FirstTokenMs"},
    {"negative first-token time", {with("/data/0/p50FirstTokenMs", -4)}, "-4", "/0/p50FirstTokenMs"},
    {"any envelope label", {with("/object", "")}, R"("qwen2.5-coder-7b")", "/1/id"},
    {"array form", {with("/data/1", util::Json::parse(R"(["m","model","x",2,"01","2",9,4.5,null])"))},
     R"({"id":"m","object":"model","ownedBy":"x","nodes":2,"minPricePerTokenWei":"01","medianPricePerTokenWei":"2",)"
     R"("maxTokensPerSecond":9.0,"medianTokensPerSecond":4.5,"p50FirstTokenMs":null})", "/1"},

    {"missing data", {without("/data")}, shape + "missing field `data`"},
    {"null data", {with("/data", nullptr)}, shape + "invalid type: null, expected a sequence at data"},
    {"missing entry label", {without("/data/0/object")}, shape + "missing field `object` at data[0]"},
    {"fractional first-token time", {with("/data/0/p50FirstTokenMs", 12.5)},
     shape + "invalid type: floating point `12.5`, expected i64 at data[0].p50FirstTokenMs"},
    {"negative node count", {with("/data/1/nodes", -3)},
     shape + "invalid value: integer `-3`, expected u64 at data[1].nodes"},
    {"fractional node count", {with("/data/1/nodes", 1.0)},
     shape + "invalid type: floating point `1.0`, expected u64 at data[1].nodes"},
    {"speed as text", {with("/data/0/maxTokensPerSecond", "fast")},
     shape + "invalid type: string \"fast\", expected f64 at data[0].maxTokensPerSecond"},
    {"snake_case min_price_per_token_wei",
     {renamed("/data/0/minPricePerTokenWei", "/data/0/min_price_per_token_wei")},
     shape + "missing field `minPricePerTokenWei` at data[0]"},
    {"snake_case owned_by", {renamed("/data/0/ownedBy", "/data/0/owned_by")},
     shape + "missing field `ownedBy` at data[0]"},
    {"short entry array", {with("/data/1", util::Json::parse(R"(["m","model","x",2,"1","2",9,4.5])"))},
     shape + "invalid length 8, expected struct ModelEntry with 9 elements at data[1]"},
    {"short envelope array", {with("", util::Json::parse(R"(["list"])"))},
     shape + "invalid length 1, expected struct ModelList with 2 elements"},

    {"blank id", {with("/data/1/id", "\u2003")}, "id must be a non-empty string"},
    {"a blank id before a bad price", {with("/data/0/id", ""), with("/data/0/minPricePerTokenWei", "x")},
     "id must be a non-empty string"},
    {"min price with a leading space", {with("/data/0/minPricePerTokenWei", " 1")}, min_price},
    {"both prices bad", {with("/data/0/minPricePerTokenWei", "1.5"), with("/data/0/medianPricePerTokenWei", "")},
     min_price},
    {"bad median price", {with("/data/1/medianPricePerTokenWei", "-0")},
     "median_price_per_token_wei must be a decimal wei string"},
    {"a later entry that fails decoding before an earlier one that fails a check",
     {with("/data/0/id", " "), without("/data/1/nodes")}, shape + "missing field `nodes` at data[1]"},
  };
  // Passing requires that every variant produced exactly its expected text.
  EXPECT_EQ(testing::variant_mismatches<ModelList>(kModels, variants, write_model_list), Mismatches{});
}

}  // namespace
}  // namespace velmora::gateway
