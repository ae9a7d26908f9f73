#pragma once
// A minisign key pair made at test time by Debian's `minisign`, and
// signatures made with it: a second implementation of the format that the
// updater reads.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/update_key.hpp"
#include "files.hpp"

extern char** environ;

namespace velmora::testing {

/// Runs a program with arguments (no shell); throws unless it exits 0.
inline void run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

/// A key pair without password, in a folder of its own.
class MinisignKeys {
 public:
  MinisignKeys() {
    run_program({"minisign", "-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                 (dir_.path() / "key.sec").string()});
  }

  /// The public key as the updater is configured with it: the key file in
  /// Base64, the key id of its (unsigned) comment in 16 digits, which minisign
  /// writes without leading zeros.
  std::string pubkey_text() const {
    std::string file = read_file(dir_.path() / "key.pub");
    std::size_t end = file.find('\n');
    std::size_t id = file.rfind(' ', end) + 1;
    file.insert(id, 16 - (end - id), '0');
    return base64(file);
  }
  app::UpdateKey key() const { return *app::decode_update_key(pubkey_text()); }

  /// The .minisig text of `content` as a release of `version` is signed: the
  /// trusted comment "velmora-desktop <version>" ("ED", or "Ed" when `legacy`).
  std::string sign(std::string_view content, std::string_view version, bool legacy = false) const {
    return sign_with_comment(content, "velmora-desktop " + std::string(version), legacy);
  }

  /// The .minisig text of `content` with any trusted comment.
  std::string sign_with_comment(std::string_view content, const std::string& trusted_comment,
                                bool legacy = false) const {
    auto file = dir_.path() / ("package-" + std::to_string(++signed_));
    write_file(file, content);
    std::vector<std::string> args{"minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(),
                                  "-x", file.string() + ".minisig", "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_program(std::move(args));
    return read_file(file.string() + ".minisig");
  }

 private:
  TempDir dir_;
  mutable int signed_ = 0;
};

}  // namespace velmora::testing
