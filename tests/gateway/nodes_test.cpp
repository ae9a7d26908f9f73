/*
 * Tests the node list answer, using the same variant approach as the other answer kinds. Decoding
 * fills NodeList with its nested Dimensions and NodeModel records, checks then run on each node
 * and model, and write_node_list writes the reply. Variants edit the sample and must each give an
 * expected reply text or error message. NodeModel's validate and check are also tested directly.
 * The generated sample node list is read back at several sizes to show that it decodes, passes
 * every check and is repeatable byte for byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/nodes.hpp"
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

// The first node carries every member plus an unknown `region`. The second has no models and no
// hasFitReport, which covers the empty list and the missing optional member.
const util::Json kNodes = util::Json::parse(R"({"object": "list", "data": [
  {"wallet": "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "nodeId": "node-7f3a", "reputation": 0.87,
   "dimensions": {"accuracy": 0.92, "uptime": 0.995, "latency": 0.71, "longevity": 0.6, "stake": 1},
   "flags": 3, "claimableRewardsWei": "1250000000000000000", "jobsServed": 18234,
   "models": [{"model": "llama-3.1-8b-instruct", "pricePerTokenWei": "2000000000", "tokensPerSecond": 84.5},
              {"model": "qwen2.5-coder-7b", "pricePerTokenWei": "1500000000", "tokensPerSecond": 120}],
   "hasFitReport": true, "region": "eu-west"},
  {"wallet": "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "nodeId": "node-0c11", "reputation": 0.5,
   "dimensions": {"accuracy": 0.5, "uptime": 0.5, "latency": 0.5, "longevity": 0.0, "stake": 0.25},
   "flags": 0, "claimableRewardsWei": "0", "jobsServed": 0, "models": []}
]})");

TEST(NodeList, ReadsChecksAndWritesANodeListAnswer) {
  auto list = read_checked<NodeList>(kNodes);
  ASSERT_TRUE(list) << list.error().debug();
  EXPECT_EQ(list->object, "list");
  ASSERT_EQ(list->data.size(), 2u);
  // A stake of 1 in the answer becomes 1.0 in the floating member.
  EXPECT_EQ(list->data[0].dimensions, (Dimensions{.accuracy = 0.92, .uptime = 0.995, .latency = 0.71,
                                                  .longevity = 0.6, .stake = 1.0}));
  EXPECT_EQ(list->data[0].models[1],
            (NodeModel{.model = "qwen2.5-coder-7b", .price_per_token_wei = "1500000000", .tokens_per_second = 120.0}));
  // A missing hasFitReport decodes to nullopt and is written back as null.
  EXPECT_EQ(list->data[1].has_fit_report, std::nullopt);
  // The envelope and the unknown `region` are not replied; whole numbers of
  // floating-point members keep their fraction.
  EXPECT_EQ(util::json_text(write_node_list(*list)),
            R"([{"wallet":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","nodeId":"node-7f3a","reputation":0.87,)"
            R"("dimensions":{"accuracy":0.92,"uptime":0.995,"latency":0.71,"longevity":0.6,"stake":1.0},)"
            R"("flags":3,"claimableRewardsWei":"1250000000000000000","jobsServed":18234,)"
            R"("models":[{"model":"llama-3.1-8b-instruct","pricePerTokenWei":"2000000000","tokensPerSecond":84.5},)"
            R"({"model":"qwen2.5-coder-7b","pricePerTokenWei":"1500000000","tokensPerSecond":120.0}],)"
            R"("hasFitReport":true},)"
            R"({"wallet":"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359","nodeId":"node-0c11","reputation":0.5,)"
            R"("dimensions":{"accuracy":0.5,"uptime":0.5,"latency":0.5,"longevity":0.0,"stake":0.25},)"
            R"("flags":0,"claimableRewardsWei":"0","jobsServed":0,"models":[],"hasFitReport":null}])");
}

TEST(NodeList, AcceptsItsEdgesAndRefusesBadVariantsWithTheirMessages) {
  const std::string shape = "unexpected response shape: ";
  const std::string rewards = "claimableRewardsWei must be a decimal wei string";
  // A whole reputation is written back as 1.0. Array forms nest: a node of nine members holds a
  // five-member dimensions array and three-member model arrays. "00" passes as a wei string.
  const Variants variants = {
    {"no nodes", {with("/data", util::Json::array())}, "[]"},
    {"no fit report", {without("/data/0/hasFitReport")}, "null", "/0/hasFitReport"},
    {"null fit report", {with("/data/0/hasFitReport", nullptr)}, "null", "/0/hasFitReport"},
    {"false fit report", {with("/data/0/hasFitReport", false)}, "false", "/0/hasFitReport"},
    {"whole reputation", {with("/data/0/reputation", 1)}, "1.0", "/0/reputation"},
    {"any envelope label", {with("/object", "")}, R"("node-0c11")", "/1/nodeId"},
    {"array forms",
     {with("/data/1", util::Json::parse(R"(["0xw","n2",0.25,[1,0,0.5,0,2],7,"00",1,[["m","5",9]],false])"))},
     R"({"wallet":"0xw","nodeId":"n2","reputation":0.25,)"
     R"("dimensions":{"accuracy":1.0,"uptime":0.0,"latency":0.5,"longevity":0.0,"stake":2.0},"flags":7,)"
     R"("claimableRewardsWei":"00","jobsServed":1,)"
     R"("models":[{"model":"m","pricePerTokenWei":"5","tokensPerSecond":9.0}],)"
     R"("hasFitReport":false})", "/1"},

    {"missing data", {without("/data")}, shape + "missing field `data`"},
    {"missing envelope label", {without("/object")}, shape + "missing field `object`"},
    {"a node without models", {without("/data/1/models")}, shape + "missing field `models` at data[1]"},
    {"null models", {with("/data/0/models", nullptr)},
     shape + "invalid type: null, expected a sequence at data[0].models"},
    {"reputation as text", {with("/data/0/reputation", "0.87")},
     shape + "invalid type: string \"0.87\", expected f64 at data[0].reputation"},
    {"negative flags", {with("/data/0/flags", -1)},
     shape + "invalid value: integer `-1`, expected u64 at data[0].flags"},
    {"fractional jobs served", {with("/data/1/jobsServed", 1.5)},
     shape + "invalid type: floating point `1.5`, expected u64 at data[1].jobsServed"},
    {"speed as text", {with("/data/0/models/1/tokensPerSecond", "fast")},
     shape + "invalid type: string \"fast\", expected f64 at data[0].models[1].tokensPerSecond"},
    {"fit report as text", {with("/data/0/hasFitReport", "yes")},
     shape + "invalid type: string \"yes\", expected a boolean at data[0].hasFitReport"},
    {"missing dimension", {without("/data/0/dimensions/stake")},
     shape + "missing field `stake` at data[0].dimensions"},
    {"short dimensions array", {with("/data/0/dimensions", {1, 1, 1, 1})},
     shape + "invalid length 4, expected struct Dimensions with 5 elements at data[0].dimensions"},
    {"short node array", {with("/data/1", util::Json::parse(R"(["0xw","n2",0.25,[1,0,0.5,0,2],7,"00",1,[]])"))},
     shape + "invalid length 8, expected struct VelmoraNode with 9 elements at data[1]"},
    {"short model array", {with("/data/0/models/0", {"m", "5"})},
     shape + "invalid length 2, expected struct NodeModel with 3 elements at data[0].models[0]"},
    {"short envelope array", {with("", util::Json::parse(R"(["list"])"))},
     shape + "invalid length 1, expected struct NodeList with 2 elements"},
    {"claimableRewards is not the member", {renamed("/data/0/claimableRewardsWei", "/data/0/claimableRewards")},
     shape + "missing field `claimableRewardsWei` at data[0]"},
    {"snake_case node_id", {renamed("/data/0/nodeId", "/data/0/node_id")},
     shape + "missing field `nodeId` at data[0]"},
    {"snake_case price_per_token_wei",
     {renamed("/data/0/models/0/pricePerTokenWei", "/data/0/models/0/price_per_token_wei")},
     shape + "missing field `pricePerTokenWei` at data[0].models[0]"},

    {"blank wallet", {with("/data/1/wallet", " \n")}, "wallet must be a non-empty string"},
    {"empty node id", {with("/data/1/nodeId", "")}, "nodeId must be a non-empty string"},
    {"fractional rewards", {with("/data/0/claimableRewardsWei", "1.5")}, rewards},
    {"rewards with a leading space", {with("/data/0/claimableRewardsWei", " 1")}, rewards},
    {"blank model name", {with("/data/0/models/1/model", "\t")}, "model must be a non-empty string"},
    {"exponent price", {with("/data/0/models/1/pricePerTokenWei", "2e9")},
     "price_per_token_wei must be a decimal wei string"},
    {"a model with a blank name and a bad price",
     {with("/data/0/models/0/model", ""), with("/data/0/models/0/pricePerTokenWei", "x")},
     "model must be a non-empty string"},
    {"a blank wallet before a bad model",
     {with("/data/0/wallet", ""), with("/data/0/models/0/pricePerTokenWei", "x")},
     "wallet must be a non-empty string"},
    {"the first failing node in list order",
     {with("/data/0/claimableRewardsWei", "-1"), with("/data/1/wallet", "")}, rewards},
    {"a later node that fails decoding before an earlier one that fails a check",
     {with("/data/0/wallet", ""), without("/data/1/models")}, shape + "missing field `models` at data[1]"},
  };
  // Nodes are checked in list order, and a node's wallet is checked before its models. Every node
  // is decoded first, so a later node's missing models outranks an earlier node's blank wallet.
  EXPECT_EQ(testing::variant_mismatches<NodeList>(kNodes, variants, write_node_list), Mismatches{});
}

// validate returns the text of the first failing check, or nullopt if every check passes. check
// wraps that same text in an unexpected_shape error, so the two must agree in each case.
TEST(NodeModel, ValidatesWithTheTextOfTheFirstFailingCheck) {
  struct Case {
    NodeModel model;
    std::optional<std::string> text;
  };
  // A name made of a space and a no-break space counts as blank and is reported before the bad
  // price "x". A trailing space in a price is refused like a leading one. "007" and a speed of 0.0
  // pass.
  const Case cases[] = {
      {{"llama-3.1-8b-instruct", "007", 0.0}, std::nullopt},
      {{" \u00A0", "x", 1.0}, "model must be a non-empty string"},
      {{"m", "", 1.0}, "price_per_token_wei must be a decimal wei string"},
      {{"m", "1 ", 1.0}, "price_per_token_wei must be a decimal wei string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.model + "/" + c.model.price_per_token_wei);
    EXPECT_EQ(c.model.validate(), c.text);
    EXPECT_EQ(c.model.check(), c.text ? std::optional(GatewayError::unexpected_shape(*c.text)) : std::nullopt);
  }
}

TEST(NodeList, TheBenchmarkSampleIsAValidListOfTheSizeAsked) {
  for (int n : {0, 1, 1000}) {
    SCOPED_TRACE(n);
    // The body is parsed from text and then read through read_checked, so the sample must meet the
    // same rules as a real answer.
    auto body = util::parse_json(testing::sample_node_list_body(n));
    ASSERT_TRUE(body) << body.error();
    auto list = read_checked<NodeList>(*body);
    ASSERT_TRUE(list) << list.error().debug();
    ASSERT_EQ(list->data.size(), static_cast<std::size_t>(n));
    // Of the sizes tried, only 1000 reaches these checks, which index up to data[999].
    if (n < 4) continue;
    // The first four nodes cover the fit-report forms: true, false, a third that decodes to
    // nullopt, and a fourth that has no member at all in the raw body.
    EXPECT_EQ(list->data[0].has_fit_report, true);
    EXPECT_EQ(list->data[1].has_fit_report, false);
    EXPECT_EQ(list->data[2].has_fit_report, std::nullopt);
    EXPECT_FALSE((*body)["data"][3].contains("hasFitReport"));
    // Node ids count from 1 with five digits, so index 999 is node-01000. Each wallet is 42
    // characters long.
    EXPECT_EQ(list->data[999].node_id, "node-01000");
    EXPECT_EQ(list->data[999].wallet.size(), 42u);
  }
  // Two calls for the same size must give identical text, so every user of the sample sees a fixed
  // body.
  EXPECT_EQ(testing::sample_node_list_body(20), testing::sample_node_list_body(20)) << "the same bytes every time";
}

}  // namespace
}  // namespace velmora::gateway
