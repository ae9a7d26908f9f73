/*
 * Tests the embedded web assets: Brotli decoding, how AssetSet resolves a request path with a
 * fallback to "/index.html", and the context built from them. Fixture compresses plain texts with
 * the Brotli encoder, so the lookup tests control both the table and the expected bodies. The
 * EmbeddedConsole tests compare each real embedded file byte for byte with the built file under
 * VELMORA_WEB_DIST. They also hash the one script with OpenSSL and compare the result with
 * embedded_script_hash.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/assets.hpp"
#include "app/config.hpp"

namespace velmora::app {
namespace {

// The buffer is the encoder's worst-case bound plus slack. `size` goes in as the capacity and
// comes back as the bytes written, and the vector is then cut to that length. A failed encode is
// recorded as a test failure, not thrown.
std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

/// A small table with the shapes the fallbacks care about.
struct Fixture {
  // Owns the compressed bytes that `table` points into.
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  std::vector<EmbeddedAsset> table;
  explicit Fixture(std::initializer_list<std::pair<std::string, std::string>> contents) {
    for (const auto& [path, text] : contents) files.emplace_back(path, compress(text));
    // The pointers are taken only after every file has been added, so no later growth of `files`
    // can move the bytes they refer to.
    for (auto& [path, bytes] : files) table.push_back({path, bytes.data(), bytes.size(), 0});
  }
};

TEST(AssetLookup, ResolvesPathsAndFallsBackToThePage) {
  Fixture f({{"/index.html", "PAGE"},
             {"/assets/app.js", "JS"},
             {"/about.html", "ABOUT"},
             {"/docs/index.html", "DOCS"},
             {"/a b.css", "SPACED"}});
  AssetSet set(f.table);
  struct Case {
    const char* path;
    const char* body;
  };
  // Several behaviours are covered here. A trailing slash is ignored. "/about" finds "/about.html"
  // and "/docs" finds "/docs/index.html". Percent escapes are decoded, so "%61" is "a" and "%20"
  // is a space. A bad escape, an unknown route or even a missing file under "/assets/" all serve
  // the page.
  const Case cases[] = {
      {"/", "PAGE"},          {"", "PAGE"},           {"/index.html", "PAGE"},  {"index.html", "PAGE"},
      {"/chat", "PAGE"},      {"/assets/nope.js", "PAGE"}, {"/assets/app.js", "JS"}, {"/assets/app.js/", "JS"},
      {"/about", "ABOUT"},    {"/about/", "ABOUT"},   {"/docs", "DOCS"},        {"/docs/", "DOCS"},
      {"/a%20b.css", "SPACED"}, {"/%61bout", "ABOUT"}, {"/about%zz", "PAGE"},   {"//", "PAGE"},
  };
  for (const auto& c : cases) {
    auto served = set.serve(c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->bytes, c.body) << c.path;
  }
  // Only the media-type prefix is compared, so nothing after it is pinned.
  EXPECT_EQ(set.serve("/assets/app.js")->content_type.substr(0, 15), "text/javascript");
  EXPECT_EQ(set.serve("/")->content_type.substr(0, 9), "text/html");
}

TEST(AssetLookup, FailsOnlyWhenThePageIsMissing) {
  // No "/index.html" in the table, so the fallback has nothing to serve.
  Fixture f({{"/assets/app.js", "JS"}});
  AssetSet set(f.table);
  EXPECT_EQ(set.serve("/assets/app.js")->bytes, "JS");
  auto missing = set.serve("/chat");
  ASSERT_FALSE(missing.has_value());
  // The error names the path that was requested, not the page that was missing.
  EXPECT_EQ(missing.error(), "asset not found: /chat");
}

TEST(Brotli, RejectsCorruptAndTruncatedStreams) {
  // 5000 "x" plus "tail" decodes to 5004 bytes.
  auto packed = compress(std::string(5000, 'x') + "tail");
  EXPECT_EQ(brotli_decode(packed)->size(), 5004u);
  std::vector<unsigned char> truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  EXPECT_FALSE(brotli_decode(truncated).has_value());
  std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_FALSE(brotli_decode(garbage).has_value());
  // One extra byte after a complete stream must also fail, so the decoder has to end exactly at
  // the data's end.
  auto trailing = packed;
  trailing.push_back(0x00);
  EXPECT_FALSE(brotli_decode(trailing).has_value());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // SHA-256 gives 32 bytes, which base64 turns into 44 characters plus a NUL. That fits in 64
  // zeroed bytes and ends the string read back below.
  unsigned char out[64] = {};
  EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(out);
}

TEST(EmbeddedConsole, IsTheFiveBuiltFilesByteForByte) {
  auto table = embedded_assets();
  ASSERT_EQ(table.size(), 5u);
  std::filesystem::path dist = VELMORA_WEB_DIST;
  int scripts = 0, styles = 0, fonts = 0;
  for (const auto& asset : table) {
    SCOPED_TRACE(std::string(asset.path));
    auto decoded = brotli_decode({asset.data, asset.size});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), asset.decoded_size);
    // Asset paths start with "/". Dropping it makes the path relative to the dist directory.
    EXPECT_EQ(*decoded, read_file(dist / std::string(asset.path.substr(1))));
    if (asset.path.ends_with(".js")) {
      ++scripts;
      // The expected form is the quoted "sha256-" source used by Content-Security-Policy: 8 + 44 +
      // 1 = 53 characters.
      EXPECT_EQ(embedded_script_hash(), "'sha256-" + sha256_base64(*decoded) + "'");
      EXPECT_EQ(embedded_script_hash().size(), 53u);
    }
    // Each bool adds 0 or 1 to the count.
    styles += asset.path.ends_with(".css");
    fonts += asset.path.ends_with(".woff2");
    EXPECT_TRUE(asset.path == "/index.html" || asset.path.starts_with("/assets/"));
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(fonts, 2);
}

TEST(EmbeddedConsole, PageShell) {
  AssetSet set(embedded_assets());
  auto page = set.serve("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string& html = page->bytes;
  EXPECT_NE(html.find("<html lang=\"en\""), std::string::npos);
  EXPECT_NE(html.find("<title>Velmora Desktop</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("#06050a"), std::string::npos);
  // The page may only load script from the external module below.
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "no inline script";
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"/assets/index-"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-"), std::string::npos);
  EXPECT_EQ(set.serve("/")->bytes, html);
}

TEST(AppContext, MainWindowAndGrants) {
  AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.version, "0.3.5");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.width, 1280);
  EXPECT_EQ(context.main_window.min_height, 680);
  // Sorted with no adjacent equal pair means there are 117 distinct grants.
  EXPECT_EQ(context.granted_commands.size(), 117u);
  EXPECT_TRUE(std::is_sorted(context.granted_commands.begin(), context.granted_commands.end()));
  EXPECT_EQ(std::adjacent_find(context.granted_commands.begin(), context.granted_commands.end()),
            context.granted_commands.end());
  ASSERT_EQ(context.default_icon_rgba.size(), 4096u);
  // 4096 bytes are 1024 RGBA pixels. Starting at index 3 in steps of 4 visits every alpha byte,
  // and each must be nearly opaque.
  for (std::size_t i = 3; i < 4096; i += 4) EXPECT_GE(context.default_icon_rgba[i], 250);
}

}  // namespace
}  // namespace velmora::app
