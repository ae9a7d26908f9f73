// minisign verification against signatures made by Debian's `minisign`.

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "minisign_keys.hpp"
#include "updater/minisign.hpp"

namespace velmora::updater {
namespace {

using testing::MinisignKeys;

/// Feeds `package` in pieces of `piece` bytes; the verifier's verdict: the
/// verified trusted comment, or why not.
std::expected<std::string, std::string> verify(std::string_view signature, const app::UpdateKey& key,
                                        std::string_view package, std::size_t piece = 7) {
  // create reads the signature text and checks its key id before any package byte is fed; its
  // error is passed through unchanged.
  auto verifier = PackageVerifier::create(signature, key);
  if (!verifier) return std::unexpected(verifier.error());
  // Feeding the package in small pieces (7 bytes by default, the last one shorter) checks that the
  // verdict does not depend on how the bytes are split.
  for (std::size_t at = 0; at < package.size(); at += piece) verifier->update(package.substr(at, piece));
  // finish answers the verified trusted comment, or why verification failed.
  return verifier->finish();
}

/// The signature text with its line `index` (0-based) replaced.
std::string with_line(const std::string& signature, int index, const std::string& line) {
  std::string out;
  std::size_t start = 0;
  // Each line is copied, or replaced at index, and given a '\n' after it.
  for (int i = 0; start < signature.size(); ++i) {
    std::size_t end = signature.find('\n', start);
    out += i == index ? line : signature.substr(start, end - start);
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string line_of(const std::string& signature, int index) {
  std::size_t start = 0;
  // Moves start past index line ends; the returned line excludes its '\n'.
  for (int i = 0; i < index; ++i) start = signature.find('\n', start) + 1;
  return signature.substr(start, signature.find('\n', start) - start);
}

class MinisignVerification : public ::testing::Test {
 protected:
  // Each key pair runs the minisign program, so the two are made once for the whole suite; other_
  // stands for a key the verifier does not trust.
  static void SetUpTestSuite() {
    trusted_ = new MinisignKeys();
    other_ = new MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete other_;
  }
  static MinisignKeys* trusted_;
  static MinisignKeys* other_;
};
MinisignKeys* MinisignVerification::trusted_ = nullptr;
MinisignKeys* MinisignVerification::other_ = nullptr;

TEST_F(MinisignVerification, AcceptsOnlyTheSignedPackageUnderTheTrustedKey) {
  const std::string package = "#!/bin/sh\necho new release\n" + std::string(5000, 'x');
  std::string tampered = package;
  // Flipping the low bit of byte 100 changes exactly one bit of the package.
  tampered[100] ^= 1;
  const app::UpdateKey key = trusted_->key();

  struct Case {
    const char* name;
    bool legacy;
    std::string package;
    std::optional<std::string> error;
  };
  // Every case signs the untouched package; the cases then feed it unchanged, with one bit
  // flipped, one byte short or one byte longer, under both the prehashed and the legacy signature
  // form.
  const Case cases[] = {
      {"prehashed", false, package, std::nullopt},
      {"legacy", true, package, std::nullopt},
      {"prehashed, one bit changed", false, tampered, "the package signature does not verify"},
      {"legacy, one bit changed", true, tampered, "the package signature does not verify"},
      {"prehashed, cut short", false, package.substr(0, package.size() - 1), "the package signature does not verify"},
      {"legacy, one byte more", true, package + "\n", "the package signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string signature = trusted_->sign(package, "0.3.6", c.legacy);
    auto verdict = verify(signature, key, c.package);
    if (c.error) {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), *c.error);
    } else {
      ASSERT_TRUE(verdict.has_value()) << verdict.error();
      // On success the verdict is the trusted comment that sign wrote for version 0.3.6.
      EXPECT_EQ(*verdict, "velmora-desktop 0.3.6");
    }
  }
}

TEST_F(MinisignVerification, RefusesAnotherKeyByItsIdBeforeAnyByte) {
  const app::UpdateKey key = trusted_->key();
  std::string signature = other_->sign("package", "0.3.6");
  auto verifier = PackageVerifier::create(signature, key);
  ASSERT_FALSE(verifier.has_value());
  // Both key ids appear as 16 uppercase hexadecimal digits, zero-padded.
  EXPECT_EQ(verifier.error(), fmt::format("the package was signed with another key (key id {:016X}, the program trusts {:016X})",
                                          other_->key().key_id, key.key_id));
}

TEST_F(MinisignVerification, RefusesAnotherKeyThatClaimsTheTrustedId) {
  // The other key's signature with the trusted key's id put in its place.
  const app::UpdateKey key = trusted_->key();
  std::string signature = other_->sign("package", "0.3.6");
  // In minisign's format the decoded signature line is 74 bytes: a two-byte algorithm tag, an
  // eight-byte key id, then the 64-byte signature.
  std::array<std::uint8_t, 74> record{};
  ASSERT_TRUE(app::detail::decode_base64(line_of(signature, 1), record));
  // The key id is stored least significant byte first in bytes 2 through 9, so the record now
  // claims the trusted key but still carries the other key's signature.
  for (int i = 0; i < 8; ++i) record[2 + i] = static_cast<std::uint8_t>(key.key_id >> (8 * i));
  std::string forged = with_line(signature, 1, testing::base64(std::string(record.begin(), record.end())));
  auto verdict = verify(forged, key, "package");
  ASSERT_FALSE(verdict.has_value());
  // The id check passes, so the refusal comes from the signature itself failing under the trusted
  // key.
  EXPECT_EQ(verdict.error(), "the package signature does not verify");
}

TEST_F(MinisignVerification, RefusesAChangedTrustedComment) {
  std::string signature = trusted_->sign_with_comment("package", "timestamp:1 file:velmora-0.3.6");
  std::string changed = with_line(signature, 2, "trusted comment: timestamp:1 file:velmora-9.9.9");
  auto verdict = verify(changed, trusted_->key(), "package");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "the trusted comment of the package signature does not verify");
  // The untrusted comment is not signed: changing it changes nothing.
  EXPECT_TRUE(verify(with_line(signature, 0, "untrusted comment: anything"), trusted_->key(), "package"));
}

TEST_F(MinisignVerification, ReadsCrlfLineEnds) {
  std::string signature = trusted_->sign("package", "0.3.6");
  std::string crlf;
  // Every '\n' becomes "\r\n", including the one after the last line.
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(crlf, trusted_->key(), "package"));
}

TEST_F(MinisignVerification, RefusesTextsThatAreNotSignatures) {
  const std::string good = trusted_->sign("package", "0.3.6");
  std::string record = line_of(good, 1);
  std::array<std::uint8_t, 74> bytes{};
  ASSERT_TRUE(app::detail::decode_base64(record, bytes));
  // Byte 1 is the second byte of the algorithm tag; 'X' makes a tag the verifier does not know.
  bytes[1] = 'X';
  const std::string unknown_algorithm = testing::base64(std::string(bytes.begin(), bytes.end()));
  auto malformed = [](std::string reason) { return "the package signature is not a minisign signature (" + reason + ")"; };

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Each case breaks the text at one point. A 74-byte record is 100 Base64 characters, so cutting
  // it to 96 fails the length check, and putting the 74-byte record where the 64-byte global
  // signature belongs fails that line's length check.
  const Case cases[] = {
      {"empty", "", malformed("no untrusted comment line")},
      {"first line not a comment", with_line(good, 0, "comment: x"), malformed("no untrusted comment line")},
      {"comment only", line_of(good, 0) + "\n", malformed("no signature line")},
      {"signature line not Base64", with_line(good, 1, "not base64!"), malformed("the signature line is not the Base64 of 74 bytes")},
      {"signature line too short", with_line(good, 1, record.substr(0, 96)), malformed("the signature line is not the Base64 of 74 bytes")},
      {"unknown algorithm", with_line(good, 1, unknown_algorithm), "the package signature uses an unknown algorithm"},
      {"no trusted comment", with_line(good, 2, "comment: x"), malformed("no trusted comment line")},
      {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), malformed("no global signature line")},
      {"global signature not 64 bytes", with_line(good, 3, record), malformed("the global signature line is not the Base64 of 64 bytes")},
      {"text after it", good + "extra\n", malformed("text after the global signature")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every malformed text is refused by create itself, before any package byte is fed.
    auto verifier = PackageVerifier::create(c.text, trusted_->key());
    ASSERT_FALSE(verifier.has_value());
    EXPECT_EQ(verifier.error(), c.error);
  }
}

}  // namespace
}  // namespace velmora::updater
