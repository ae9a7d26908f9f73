/*
 * Checks decode_manifest, which turns the body of an update manifest into typed members or an
 * error naming the first fault it finds. A good decode keeps version, url and signature exactly as
 * given, leaves notes and pub_date optional, and keeps the whole parsed object in raw so members
 * it does not know stay readable. Failures are checked by their exact message text, one broken
 * member per case.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

namespace velmora::updater {
namespace {

TEST(Manifest, ReadsTheMembers) {
  auto manifest = decode_manifest(R"({"version":"0.3.6","notes":"  Faster start\n","pub_date":"2026-01-05T10:00:00Z",
    "url":"https://updates.velmora.ai/desktop/velmora-desktop-0.3.6","signature":"untrusted comment: x\n","extra":[1]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.3.6");
  EXPECT_EQ(manifest->notes, "  Faster start\n");  // as given: the commands trim
  EXPECT_EQ(manifest->pub_date, "2026-01-05T10:00:00Z");
  EXPECT_EQ(manifest->url, "https://updates.velmora.ai/desktop/velmora-desktop-0.3.6");
  EXPECT_EQ(manifest->signature, "untrusted comment: x\n");
  // Members outside the known ones are not refused; they stay reachable through raw.
  EXPECT_EQ(manifest->raw["extra"], util::Json::parse("[1]"));

  // The scheme is accepted in upper case, a null notes reads as absent, and a missing pub_date is
  // absent too.
  auto bare = decode_manifest(R"({"version":"1.0.0","notes":null,"url":"HTTPS://h.example/p","signature":"s"})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_EQ(bare->pub_date, std::nullopt);
}

TEST(Manifest, NamesTheFault) {
  struct Case {
    std::string_view body, error;
  };
  const Case cases[] = {
      {"", "the update manifest is not JSON: empty input"},
      {"<html>", "the update manifest is not JSON: syntax error at byte 1"},
      {R"(["0.3.6"])", "the update manifest is not a JSON object"},
      {R"({"url":"https://h/p","signature":"s"})", "the update manifest's `version` is missing"},
      {R"({"version":null,"url":"https://h/p","signature":"s"})", "the update manifest's `version` is missing"},
      {R"({"version":36,"url":"https://h/p","signature":"s"})", "the update manifest's `version` is not a string"},
      {R"({"version":"0.3.6","notes":["a"],"url":"https://h/p","signature":"s"})",
       "the update manifest's `notes` is not a string"},
      {R"({"version":"0.3.6","pub_date":1767607200,"url":"https://h/p","signature":"s"})",
       "the update manifest's `pub_date` is not a string"},
      {R"({"version":"0.3.6","signature":"s"})", "the update manifest's `url` is missing"},
      {R"({"version":"0.3.6","url":"http://h/p","signature":"s"})", "the update manifest's `url` is not an https URL"},
      {R"({"version":"0.3.6","url":"/desktop/p","signature":"s"})", "the update manifest's `url` is not an https URL"},
      {R"({"version":"0.3.6","url":"https://","signature":"s"})", "the update manifest's `url` is not an https URL"},
      {R"({"version":"0.3.6","url":"ftp://h/p","signature":"s"})", "the update manifest's `url` is not an https URL"},
      {R"({"version":"0.3.6","url":"https://h/p"})", "the update manifest's `signature` is missing"},
      {R"({"version":"0.3.6","url":"https://h/p","signature":{}})", "the update manifest's `signature` is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto manifest = decode_manifest(c.body);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.error);
  }
}

}  // namespace
}  // namespace velmora::updater
