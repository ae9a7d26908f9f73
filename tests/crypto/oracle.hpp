#pragma once
// The signing oracle: ethers v6 in Node (tests/oracle/oracle.mjs), a second
// implementation that the crypto tests and the signing bench compare against.
// One child process answers JSON lines in order; requests and answers
// alternate, so neither pipe can fill up while the other side waits.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#ifndef VELMORA_ORACLE_SCRIPT
#error "VELMORA_ORACLE_SCRIPT must name tests/oracle/oracle.mjs"
#endif

extern char** environ;

namespace velmora::testing {

class Oracle {
 public:
  Oracle() {
    // A dead oracle must fail a test, not kill the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = VELMORA_ORACLE_SCRIPT;
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(in[1]);
      ::close(out[0]);
      return;
    }
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Oracle() {
    if (to_ != nullptr) std::fclose(to_);  // end of input ends the oracle
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  /// The oracle's answer to one request, or its error text.
  std::expected<nlohmann::json, std::string> ask(const nlohmann::json& request) {
    if (to_ == nullptr || from_ == nullptr) return std::unexpected(std::string("the oracle (node) did not start"));
    std::string line = request.dump() + "\n";
    if (std::fwrite(line.data(), 1, line.size(), to_) != line.size() || std::fflush(to_) != 0) {
      return std::unexpected(std::string("the oracle stopped reading"));
    }
    std::string answer;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    if (c == EOF) {
      return std::unexpected("the oracle ended without an answer (are tests/oracle/node_modules installed? "
                             "scripts/setup does it)");
    }
    auto reply = nlohmann::json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return std::unexpected("the oracle answered " + answer);
    if (reply.contains("err")) return std::unexpected("the oracle refused: " + reply["err"].get<std::string>());
    return reply["ok"];
  }

  /// The one oracle of the test program, started on first use.
  static Oracle& shared() {
    static Oracle oracle;
    return oracle;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace velmora::testing
