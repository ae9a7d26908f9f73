/*
 * Every value comes from fixed arithmetic on loop indexes and a fixed `now`, so each call returns
 * the same text. The round-trip test can therefore demand that reading this body and writing it
 * back gives the identical string. The body is built as a util::Json tree and turned to text once
 * at the end.
 */
#pragma once
// A full operator overview answer of a realistic size, for tests and the
// gateway benchmark: every optional member present, a month of daily
// reputation snapshots, a few reviewed flags, recent verdicts and timings.
// Members come in the record's order and every f64 as a float, so the
// record's written form of it is the same JSON text.

#include <cstdint>
#include <string>

#include "util/json.hpp"

namespace velmora::testing {

inline std::string sample_operator_overview_body() {
  using util::Json;
  // Deterministic stand-ins for addresses and hashes: lower-case hex digits.
  auto hex = [](std::uint64_t seed, int digits) {
    std::string out = "0x";
    for (int i = 0; i < digits; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      out += "0123456789abcdef"[(seed >> 59) & 0xF];
    }
    return out;
  };
  const std::string wallet = "0xAb8483F64d9C6d1EcF9b849Ae677dD3315835cb2";
  const std::int64_t day = 86400;
  // A fixed instant instead of the clock keeps every createdAt and reviewedAt reproducible.
  const std::int64_t now = 1765649000;

  Json body = Json::object();
  body["wallet"] = wallet;
  body["connected"] = true;
  body["jobsServed"] = 18342;

  const char* names[] = {"llama-3.1-8b-instruct", "llama-3.1-70b-instruct", "qwen2.5-7b-instruct",
                         "qwen2.5-coder-32b-instruct", "mistral-nemo-12b-instruct", "phi-3.5-mini-instruct"};
  Json models = Json::array();
  // Prices go up by 150000000 per model and are written as decimal strings, from "400000000" at i
  // = 0 to "1150000000" at i = 5. Speeds fall by 7.25, from 18.5 + 7.25 * 6 = 62.0 down to 25.75.
  for (int i = 0; i < 6; ++i) {
    models.push_back({{"model", names[i]},
                      {"pricePerTokenWei", std::to_string(400000000 + 150000000 * i)},
                      {"tokensPerSecond", 18.5 + 7.25 * (6 - i)}});
  }
  body["models"] = models;
  body["claimableRewardsWei"] = "412385000000000000";
  body["reputation"] = {{"composite", 0.9125}, {"accuracy", 0.94}, {"uptime", 0.9975},
                        {"latency", 0.81},     {"longevity", 0.625}, {"stake", 1.0}};

  Json history = Json::array();
  // One snapshot per day, from 30 days before `now` to one day before. Only i = 7, 18 and 29 are
  // flagged, since i % 11 == 7. Every snapshot carries a txHash, which the round-trip test
  // asserts.
  for (int i = 0; i < 30; ++i) {
    history.push_back({{"wallet", wallet},
                       {"compositeBps", 8600 + (i * 37) % 500},
                       {"accuracyBps", 9200 + (i * 53) % 700},
                       {"uptimeBps", 9900 + (i * 7) % 100},
                       {"latencyBps", 7800 + (i * 91) % 900},
                       {"longevityBps", 5000 + 40 * i},
                       {"stakeBps", 10000},
                       {"txHash", hex(1000 + i, 64)},
                       {"flagged", i % 11 == 7},
                       {"createdAt", now - (30 - i) * day}});
  }
  body["reputationHistory"] = history;

  const char* kinds[] = {"latency_spike", "verification_mismatch", "missed_heartbeat", "price_change"};
  const char* notes[] = {"transient upstream outage", "re-run matched; oracle noise", "host reboot during update",
                         "announced in advance"};
  Json flags = Json::array();
  // Flags are created 20, 16, 12 and 8 days before `now` and reviewed one hour later. All review
  // members are present, as the round-trip test requires.
  for (int i = 0; i < 4; ++i) {
    flags.push_back({{"id", 1700 + i},
                     {"wallet", wallet},
                     {"kind", kinds[i]},
                     {"detail", std::string("observed by gateway monitor ") + std::to_string(i + 1)},
                     {"createdAt", now - (20 - 4 * i) * day},
                     {"reviewedAt", now - (20 - 4 * i) * day + 3600},
                     {"reviewedBy", hex(2000 + i, 40)},
                     {"reviewNote", notes[i]}});
  }
  body["flags"] = flags;

  Json verdicts = Json::array();
  // Jobs i = 4, 13 and 22 (i % 9 == 4) fail with similarityBps -250; the rest pass with 9000 to
  // 9999. They are spaced ten minutes apart, ending ten minutes before `now`.
  for (int i = 0; i < 25; ++i) {
    verdicts.push_back({{"jobId", "job_01JF3M" + std::to_string(700000 + 13 * i)},
                        {"provider", wallet},
                        {"similarityBps", i % 9 == 4 ? -250 : 9000 + (i * 61) % 1000},
                        {"verdict", i % 9 == 4 ? "fail" : "pass"},
                        {"oracleRuns", 1 + i % 3},
                        {"createdAt", now - 600 * (25 - i)}});
  }
  body["recentVerdicts"] = verdicts;

  Json ttft = Json::array();
  // Each value is a double with a fractional part of .0, .25, .5 or .75. For example, i = 1 gives
  // 95.5 + 37 + 0.25 = 132.75, and i = 2 gives 170.0, which the writer must render with its ".0".
  for (int i = 0; i < 64; ++i) ttft.push_back(95.5 + (i * 37) % 140 + 0.25 * (i % 4));
  body["ttftMs"] = ttft;
  return util::json_text(body);
}

}  // namespace velmora::testing
