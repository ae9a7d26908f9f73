#pragma once
// Realistic gateway answers for tests and benchmarks, and variants of an
// answer made by JSON Patch operations with what reading each comes to.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "gateway/error.hpp"
#include "gateway/record.hpp"
#include "util/json.hpp"

namespace velmora::testing {

/// Operations of a variant, applied in order by `edited`: set a member (or,
/// with the pointer "", the whole answer), remove one, or move one to another
/// name.
inline util::Json with(std::string pointer, util::Json value) {
  return {{"op", "add"}, {"path", std::move(pointer)}, {"value", std::move(value)}};
}
inline util::Json without(std::string pointer) { return {{"op", "remove"}, {"path", std::move(pointer)}}; }
inline util::Json renamed(std::string from, std::string to) {
  return {{"op", "move"}, {"from", std::move(from)}, {"path", std::move(to)}};
}
inline util::Json edited(const util::Json& answer, const std::vector<util::Json>& operations) {
  return answer.patch(util::Json(operations));
}

/// A variant of an answer and what reading it comes to: the JSON text of
/// the written form at `at` (the whole reply by default), or the failure's
/// message.
struct Variant {
  const char* name;
  std::vector<util::Json> edits;
  std::string expected;
  std::string at = "";
};

/// Reads each variant of `answer` as `Record` (checks included) and says how
/// each one that came to something else went; empty when all were as
/// expected. A failure other than unexpected_shape shows in its debug form,
/// so it can never pass for a message.
template <class Record, class Write>
std::vector<std::string> variant_mismatches(const util::Json& answer, const std::vector<Variant>& variants,
                                            Write write) {
  std::vector<std::string> mismatches;
  for (const auto& variant : variants) {
    auto read = gateway::read_checked<Record>(edited(answer, variant.edits));
    std::string outcome;
    if (!read) {
      outcome = read.error().kind() == GatewayErrorKind::UnexpectedShape ? read.error().message()
                                                                         : read.error().debug();
    } else {
      outcome = util::json_text(write(*read).at(util::Json::json_pointer(variant.at)));
    }
    if (outcome != variant.expected) {
      mismatches.push_back(std::string(variant.name) + ": came to " + outcome + ", expected " + variant.expected);
    }
  }
  return mismatches;
}

/// The body of a GET /v1/nodes answer listing `n` nodes: wallets and ids of
/// the real shapes, 1 to 3 offered models each, wei amounts beyond 64 bits,
/// fractional reputations and speeds, and every form of `hasFitReport`
/// (true, false, null, absent). Every node passes the node checks.
inline std::string sample_node_list_body(int n) {
  static constexpr const char* kModels[] = {"llama-3.1-8b-instruct", "qwen2.5-coder-7b", "mistral-nemo-12b",
                                            "phi-4-mini", "gemma-2-9b-it"};
  util::Json data = util::Json::array();
  for (int i = 0; i < n; ++i) {
    // A fixed walk of 64-bit hashes stands in for randomness.
    std::uint64_t h = (static_cast<std::uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ULL;
    auto next = [&h] {
      h ^= h >> 31;
      h *= 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 27;
      return h;
    };
    char wallet[43];
    std::snprintf(wallet, sizeof wallet, "0x%016llx%016llx%08llx", static_cast<unsigned long long>(next()),
                  static_cast<unsigned long long>(next()), static_cast<unsigned long long>(next() & 0xFFFFFFFFULL));
    char node_id[16];
    std::snprintf(node_id, sizeof node_id, "node-%05d", i + 1);
    auto fraction = [&next] { return static_cast<double>(next() % 10000) / 10000.0; };

    util::Json models = util::Json::array();
    int offered = 1 + static_cast<int>(next() % 3);
    for (int m = 0; m < offered; ++m) {
      models.push_back({{"model", kModels[(i + m) % std::size(kModels)]},
                        {"pricePerTokenWei", std::to_string(1000000000ULL + next() % 900000000000ULL)},
                        {"tokensPerSecond", 20.0 + static_cast<double>(next() % 1800) / 10.0}});
    }
    util::Json node = {
        {"wallet", wallet},
        {"nodeId", node_id},
        {"reputation", 0.5 + fraction() / 2},
        {"dimensions",
         {{"accuracy", fraction()}, {"uptime", fraction()}, {"latency", fraction()}, {"longevity", fraction()},
          {"stake", fraction()}}},
        {"flags", next() % 8},
        // Rewards run to 10^21 and beyond: decimal text, never a number.
        {"claimableRewardsWei", std::to_string(next() % 1000000000000ULL) + "000000000"},
        {"jobsServed", next() % 250000},
        {"models", std::move(models)},
    };
    switch (i % 4) {
      case 0: node["hasFitReport"] = true; break;
      case 1: node["hasFitReport"] = false; break;
      case 2: node["hasFitReport"] = nullptr; break;
      default: break;  // absent
    }
    data.push_back(std::move(node));
  }
  return util::json_text(util::Json{{"object", "list"}, {"data", std::move(data)}});
}

}  // namespace velmora::testing
