/*
 * Checks how the app decodes the Base64 update key into a key id and a 32-byte Ed25519 key, and
 * which error it reports for each way a key text can be malformed. It also checks that the built
 * app context carries the compiled-in updater settings, and that the emblem renderer reproduces
 * the fixed window icon and scales across the icon-set sizes. The local helpers build key files
 * from parts: record makes the raw key record, key_text wraps its Base64 in a two-line file and
 * Base64-encodes the whole, and hex prints keys and digests for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/icon.hpp"

#include <openssl/sha.h>

namespace velmora::app {
namespace {

// The release key's public half, as the build configures it by default.
constexpr std::string_view kDefaultPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkFBQ0NGOUYyMEIzMzk2MwpSV1JqT2JNZ244K3N1cXNWSnJKcUczN1BTSS9q"
    "U2FkQnBMaTUzK2ExR0xwZkowY2tXM3pEVWVScAo=";

// Standard Base64 with '=' padding, where each group of up to three bytes becomes four characters.
// For the two bytes "Ed", the group is 0x456400, whose sextets 17, 22 and 16 give "RWQ", and the
// fourth character is '=' because there is no third byte.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The first byte always exists because i < size. The next two lines OR in the second and third
    // bytes only when they are present, and the padding below hides the zero bits left behind.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    // One remaining byte yields two characters and "==", and two remaining bytes yield three
    // characters and one '='.
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// A key file like minisign writes it, from its parts: 113 bytes, so 152 characters of Base64.
std::string key_text(std::string_view comment_prefix, std::string_view record, char separator = '\n') {
  // The record's own Base64 becomes the file's second line. The separator decides whether the file
  // has one line or two, and the whole file is then encoded again, so decode_update_key receives
  // text encoded twice.
  return base64(std::string(comment_prefix) + "minisign public key 0807060504030201" + separator + base64(record) + "\n");
}

// The tag, then the id bytes 1 through 8, then key_bytes bytes counting up from 0xa0. The default
// of 32 key bytes gives a 42-byte record, and 31 gives the 41-byte record refused below.
std::string record(std::string_view tag, std::size_t key_bytes = 32) {
  std::string r(tag);
  // Bytes 01 02 … 08 read little-endian are 0x0807060504030201, the id the built-file test expects
  // and the id text in key_text.
  for (int i = 1; i <= 8; ++i) r += static_cast<char>(i);
  for (std::size_t i = 0; i < key_bytes; ++i) r += static_cast<char>(0xa0 + i);
  return r;
}

// Lower-case hex, two digits per byte, so 0xa0 becomes "a0".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  return out;
}

}  // namespace

TEST(UpdateKey, TheDefaultKeyDecodesToItsIdAndEd25519Key) {
  auto key = decode_update_key(kDefaultPubkey);
  // ASSERT ends the test on failure, so the dereferences below never reach an error result.
  // describe turns the error into the failure message.
  ASSERT_TRUE(key.has_value()) << describe(key.error());
  // The id minisign prints in the key file's comment line.
  EXPECT_EQ(key->key_id, 0xBAACCF9F20B33963u);
  EXPECT_EQ(hex(key->public_key), "ab1526b26a1b7ecf488fe349a741a4b8b9dfe6b518ba5f2747245b7cc351e469");
}

TEST(UpdateKey, BuiltKeyFilesDecodeFieldByField) {
  // Because the key is built from parts, each decoded field can be traced back: the id comes from
  // bytes 1..8, and the key from the 0xa0 run, whose 32nd byte is 0xa0 + 31 = 0xbf.
  auto key = decode_update_key(key_text("untrusted comment: ", record("Ed")));
  ASSERT_TRUE(key.has_value()) << describe(key.error());
  EXPECT_EQ(key->key_id, 0x0807060504030201u);
  EXPECT_EQ(key->public_key.front(), 0xa0);
  EXPECT_EQ(key->public_key.back(), 0xa0 + 31);
}

TEST(UpdateKey, RefusesTextThatIsNotAnEd25519KeyFile) {
  // Each mutation keeps the text's length, so the case fails on its content and not on the length
  // check.
  std::string non_canonical(kDefaultPubkey);
  non_canonical[150] = 'p';  // "o=" → "p=": bits beyond the last byte set
  std::string bad_char(kDefaultPubkey);
  // '*' is not in the Base64 alphabet.
  bad_char[40] = '*';
  std::string padding_inside(kDefaultPubkey);
  // An '=' well before the end is padding inside the text, and it is refused as bad Base64.
  padding_inside[76] = '=';

  struct Case {
    std::string_view name;
    std::string text;
    UpdateKeyError error;
  };
  // The four length cases come first. The rest are built so that they get past the length check
  // and fail at the Base64, file-shape, record or tag stage named in their expected error.
  const Case cases[] = {
      {"empty", "", UpdateKeyError::wrong_length},
      {"one character short", std::string(kDefaultPubkey.substr(1)), UpdateKeyError::wrong_length},
      {"one character long", std::string(kDefaultPubkey) + "A", UpdateKeyError::wrong_length},
      {"the bare key line instead of the file", "RWRjObMgn8+suqsVJrJqG37PSI/jSadBpLi53+a1GLpfJ0ckW3zDUeRp",
       UpdateKeyError::wrong_length},
      {"a character outside Base64", bad_char, UpdateKeyError::bad_base64},
      {"padding inside the text", padding_inside, UpdateKeyError::bad_base64},
      {"non-canonical final character", non_canonical, UpdateKeyError::bad_base64},
      {"no comment line", key_text("a comment, not his: ", record("Ed")), UpdateKeyError::not_a_key_file},
      {"one line only", key_text("untrusted comment: ", record("Ed"), ' '), UpdateKeyError::not_a_key_file},
      {"a 41-byte record", key_text("untrusted comment: ", record("Ed", 31)), UpdateKeyError::bad_record},
      {"the hashed-signature tag", key_text("untrusted comment: ", record("ED")), UpdateKeyError::wrong_algorithm},
      {"an unknown tag", key_text("untrusted comment: ", record("Xy")), UpdateKeyError::wrong_algorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = decode_update_key(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), c.error) << describe(key.error());
    // Every error description must contain "update key".
    EXPECT_NE(describe(key.error()).find("update key"), std::string_view::npos);
  }
}

// VELMORA_UPDATE_ENDPOINT and VELMORA_UPDATE_PUBKEY are macros supplied to the build. The test
// ties the context to them, checks the endpoint's scheme and path, and requires that the
// configured key decodes.
TEST(UpdaterConfig, TheContextCarriesTheCompiledInSettings) {
  AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.updater.endpoint, VELMORA_UPDATE_ENDPOINT);
  EXPECT_TRUE(context.updater.endpoint.starts_with("https://"));
  EXPECT_TRUE(context.updater.endpoint.ends_with("/desktop/latest.json"));
  EXPECT_EQ(context.updater.pubkey, VELMORA_UPDATE_PUBKEY);
  EXPECT_EQ(context.updater.install_mode, "passive");
  EXPECT_TRUE(decode_update_key(context.updater.pubkey).has_value());
}

// The window icon predates the desktop icon set rendered from the same drawing:
// changing the drawing for the set must not change the window icon.
TEST(Emblem, TheWindowIconIsUnchanged) {
  auto icon = default_icon_rgba();
  // 32 × 32 pixels at 4 RGBA bytes each is 4096 bytes.
  ASSERT_EQ(icon.size(), 32u * 32 * 4);
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  // The SHA-256 of the pixels pins the window icon, so any change to a pixel changes the digest.
  // The renderer at size 32 must then give the same bytes.
  SHA256(icon.data(), icon.size(), digest.data());
  EXPECT_EQ(hex(digest), "094f320dcbdc28f224ea6e95e07cf771f47212fa52c2be28acb16dac73de1d14");
  auto rendered = render_emblem_rgba(32);
  EXPECT_TRUE(std::ranges::equal(rendered, icon));
}

TEST(Emblem, EverySizeOfTheIconSetIsTheEmblemOnThePageColour) {
  // The fraction of pixels whose red channel exceeds 0x56. At 32×32, 256 lit pixels of 1024 would
  // give 0.25.
  auto lit_share = [](const std::vector<std::uint8_t>& rgba) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i] > 0x56;  // past half-way to the violet
    return static_cast<double>(lit) / static_cast<double>(rgba.size() / 4);
  };
  // The 32-pixel render is the reference share that every other size is held to, within 0.06.
  const double share_at_32 = lit_share(render_emblem_rgba(32));
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    auto rgba = render_emblem_rgba(size);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size) * size * 4);
    bool opaque = true;
    // Alpha is every fourth byte starting at index 3, and all of those bytes must be 255.
    for (std::size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
    EXPECT_TRUE(opaque);
    // Row-major RGBA offset. For size 16, pixel (2, 1) starts at (1·16 + 2)·4 = 72.
    auto pixel = [&](int x, int y) { return &rgba[(static_cast<std::size_t>(y) * size + x) * 4]; };
    // Page colour in the corner and at the centre (inside the inner pentagon), violet on the strokes.
    for (auto* px : {pixel(0, 0), pixel(size / 2, size / 2)}) {
      EXPECT_EQ(px[0], 0x06);
      EXPECT_EQ(px[1], 0x05);
      EXPECT_EQ(px[2], 0x0a);
    }
    std::uint8_t brightest = 0;
    // The blue channel starts at index 2. Some pixel must exceed 0xc0 in blue, so the strokes
    // reach a bright violet.
    for (std::size_t i = 2; i < rgba.size(); i += 4) brightest = std::max(brightest, rgba[i]);
    EXPECT_GT(brightest, 0xc0);
    // The emblem is centred: its strokes' centre of mass is the icon's centre.
    double mass = 0, mx = 0, my = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Ink is red above the page's red of 0x06, so page pixels weigh nothing. Pixel centres sit
        // at x + 0.5, so a symmetric image's mean lands exactly on size / 2.
        double ink = pixel(x, y)[0] - 0x06;
        mass += ink;
        mx += ink * (x + 0.5);
        my += ink * (y + 0.5);
      }
    EXPECT_NEAR(mx / mass, size / 2.0, 0.25);
    EXPECT_NEAR(my / mass, size / 2.0, 0.25);
    // Strokes scale with the size: the emblem covers about as much of each icon.
    EXPECT_NEAR(lit_share(rgba), share_at_32, 0.06);
  }
  // Size zero yields an empty buffer.
  EXPECT_TRUE(render_emblem_rgba(0).empty());
}

}  // namespace velmora::app
