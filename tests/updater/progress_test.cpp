/*
 * Feeds DownloadProgress one chunk size at a time and keeps each line it returns, checking when a
 * progress line appears and how byte counts round down to whole MiB.
 */
#include <gtest/gtest.h>

#include <vector>

#include "updater/progress.hpp"

namespace velmora::updater {
namespace {

constexpr std::uint64_t KiB = 1024;

TEST(DownloadProgress, PrintsALineEachTimeTwoFurtherMiBHaveArrived) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    std::vector<std::string> lines;
  };
  // Splits a size into equal chunks and drops any remainder, so 1536 KiB in 64 KiB pieces gives 24
  // chunks.
  auto pieces = [](std::uint64_t size, std::uint64_t piece) { return std::vector<std::uint64_t>(size / piece, piece); };
  const std::string head = "velmora updater: downloading v0.3.6 ";
  // In the 3 MiB case the running totals are 3, 4, 5 MiB less one byte, 5 and 6 MiB, so lines
  // print at 3 and then at 5, and 6 prints nothing because the next line is due at 7.
  const Case cases[] = {
      {"1.5 MiB", pieces(1536 * KiB, 64 * KiB), 1536 * KiB, {}},
      {"5 MiB in 64 KiB chunks, length announced", pieces(5 * kMiB, 64 * KiB), 5 * kMiB,
       {head + "2 MiB / 5 MiB", head + "4 MiB / 5 MiB"}},
      {"5 MiB in 64 KiB chunks, no length", pieces(5 * kMiB, 64 * KiB), std::nullopt,
       {head + "2 MiB / 0 MiB", head + "4 MiB / 0 MiB"}},
      {"a first chunk of 3 MiB", {3 * kMiB, kMiB, kMiB - 1, 1, kMiB}, 7 * kMiB,
       {head + "3 MiB / 7 MiB", head + "5 MiB / 7 MiB"}},
      {"a total below 1 MiB counts as 0", {2 * kMiB}, kMiB - 1, {head + "2 MiB / 0 MiB"}},
      {"empty chunks", {0, 0}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadProgress progress;
    std::vector<std::string> lines;
    for (auto chunk : c.chunks) {
      if (auto line = progress.add(chunk, c.total, "0.3.6")) lines.push_back(*line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace velmora::updater
