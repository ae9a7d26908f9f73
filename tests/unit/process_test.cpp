// The process seam against real children (/bin/sh, env, pwd): output, exit,
// signals, process-tree kill, environment, working folder, descriptor hygiene.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/seams.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Reads until read returns 0, which marks the end of the stream. A read error records a test
// failure and returns what was gathered so far.
std::string read_all(OutputStream& stream) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = stream.read(buf);
    if (!n) {
      ADD_FAILURE() << "read failed: " << n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

/// Waits for the child to be reaped; a hang guard, not a timing check.
ExitStatus wait_exit(ChildProcess& child) {
  // Polls every 10 ms for up to 3000 tries, about 30 seconds. On an error or a child that never
  // ends, it records a failure and returns a default ExitStatus.
  for (int i = 0; i < 3000; ++i) {
    auto status = child.try_wait();
    if (!status) {
      ADD_FAILURE() << "try_wait failed: " << status.error();
      return {};
    }
    if (*status) return **status;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "child " << child.pid() << " did not exit";
  return {};
}

struct Finished {
  std::string out, err;
  ExitStatus status;
};

/// Reads both streams at once (a child filling one pipe while we wait on the
/// other would stall), then reaps.
Finished run_to_end(std::unique_ptr<ChildProcess> child) {
  auto err_stream = child->take_stderr();
  // The task holds err_stream by reference, so err.get() must complete before this function
  // returns and destroys it.
  auto err = std::async(std::launch::async, [&] { return read_all(*err_stream); });
  Finished run;
  run.out = read_all(*child->take_stdout());
  run.err = err.get();
  run.status = wait_exit(*child);
  return run;
}

Finished run(const SpawnRequest& request) {
  auto child = make_processes()->spawn(request);
  if (!child) {
    ADD_FAILURE() << "spawn failed: " << child.error();
    return {};
  }
  return run_to_end(std::move(*child));
}

SpawnRequest sh(std::string script, std::vector<std::string> extra = {}) {
  // With -c, the word after the script becomes $0, so extra arguments start at $1 and reach "$@"
  // unchanged.
  SpawnRequest r{"/bin/sh", {"-c", std::move(script), "sh"}};
  r.args.insert(r.args.end(), extra.begin(), extra.end());
  return r;
}

/// Whether the process is gone: no such process, or only its exit status left
/// for a parent to collect.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // A missing stat file means the process is gone.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may itself hold spaces or ')', so the state letter is
  // taken two characters after the last ')'. 'Z' marks a zombie.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually_ended(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Collects the lines as a set, dropping order and duplicates, so env output can be checked by
// membership.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.insert(l);
  return out;
}

TEST(Processes, OutputOnBothStreamsAndTheWayTheChildEnded) {
  struct Row {
    const char* name;
    std::string script;
    std::string out, err;
    std::optional<int> code, signal;
  };
  // Matches the 300000-byte runs that the large-output script writes to each stream.
  const std::string big(300000, 'x');
  const Row rows[] = {
      {"exit code and both streams", "printf 'to out'; printf 'to err' >&2; exit 3", "to out", "to err", 3, {}},
      {"success", "printf 'line 1\\nline 2\\n'", "line 1\nline 2\n", "", 0, {}},
      // More than a pipe holds, on both streams.
      {"large output", "head -c 300000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero | tr '\\0' x >&2", big, big, 0,
       {}},
      {"killed by a signal", "printf before; kill -TERM $$; printf after", "before", "", {}, SIGTERM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Finished r = run(sh(row.script));
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    // A normal exit sets code and leaves signal empty; a death by signal does the reverse.
    EXPECT_EQ(r.status.code, row.code);
    EXPECT_EQ(r.status.signal, row.signal);
  }
}

TEST(Processes, ArgumentsReachTheChildUnchangedWithoutAShell) {
  const std::vector<std::string> args = {"two words", "$HOME", "'quoted'", "; echo injected", "ü→🎉", ""};
  // The arguments hold shell syntax, quotes, non-ASCII text and an empty string. Printing each in
  // brackets proves it arrived as one argument, the empty one as [].
  Finished r = run(sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", args));
  EXPECT_EQ(r.out, "[two words]\n[$HOME]\n['quoted']\n[; echo injected]\n[ü→🎉]\n[]\n");
}

TEST(Processes, TerminateEndsTheChildAndLaterCallsChangeNothing) {
  auto child = make_processes()->spawn(sh("exec sleep 1000"));
  ASSERT_TRUE(child) << child.error();
  // nullopt from try_wait means the child is still running.
  ASSERT_EQ((*child)->try_wait().value(), std::nullopt);
  (*child)->terminate();
  ExitStatus status = wait_exit(**child);
  // terminate kills with SIGKILL, so the status carries the signal and no exit code.
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.code, std::nullopt);
  // Reaped: signalling is over, and the status stays readable.
  (*child)->terminate();
  (*child)->kill_tree();
  auto again = (*child)->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST(Processes, KillTreeEndsTheGrandchildrenToo) {
  // The grandchild holds the output pipe too, so the stream ends only when
  // both are gone.
  auto child = make_processes()->spawn(sh("sleep 1000 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  auto out = (*child)->take_stdout();
  std::string first;
  char c;
  while (out->read(std::span(&c, 1)).value_or(0) == 1 && c != '\n') first += c;
  pid_t grandchild = std::stoi(first);
  ASSERT_FALSE(process_ended(grandchild));

  (*child)->kill_tree();
  EXPECT_EQ(wait_exit(**child).signal, SIGKILL);
  EXPECT_TRUE(eventually_ended(grandchild));
  // Runs only when the grandchild outlived the check above.
  if (!process_ended(grandchild)) ::kill(grandchild, SIGKILL);  // don't leave it behind
  // With both holders of the pipe dead, the stream ends with no further output.
  EXPECT_EQ(read_all(*out), "");
}

TEST(Processes, EnvironmentIsOursWithChangesAndRemovalWins) {
  ASSERT_NE(std::getenv("HOME"), nullptr);
  ASSERT_NE(std::getenv("PATH"), nullptr);
  SpawnRequest r{"/usr/bin/env"};
  // PATH replaces the inherited value. VELMORA_NEVER_SET is removed without ever being set, and
  // that must not stop the spawn.
  r.set_env = {{"VELMORA_ADDED", "a=b c"}, {"VELMORA_SET_AND_UNSET", "x"}, {"PATH", "/replaced"}};
  r.unset_env = {"VELMORA_SET_AND_UNSET", "HOME", "VELMORA_NEVER_SET"};
  auto env = lines(run(r).out);

  EXPECT_TRUE(env.contains("VELMORA_ADDED=a=b c"));
  EXPECT_TRUE(env.contains("PATH=/replaced"));
  std::size_t paths = 0;
  for (const auto& e : env) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(e.starts_with("VELMORA_SET_AND_UNSET=")) << "set and unset: the removal wins";
    EXPECT_FALSE(e.starts_with("HOME=")) << "inherited and unset";
    // Counting PATH entries catches a second one left beside the replacement.
    paths += e.starts_with("PATH=");
  }
  EXPECT_EQ(paths, 1u);
  // Everything else is inherited.
  const char* user_shell = std::getenv("SHELL");
  if (user_shell) {
    EXPECT_TRUE(env.contains(std::string("SHELL=") + user_shell));
  }
}

TEST(Processes, TheChildGetsItsEnvironmentAndOurCopyIsWipedOnceItHasStarted) {
  const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  std::vector<std::string> seen;
  // The callback receives the spawn's copy of the environment; the test keeps it for inspection
  // after the spawn returns.
  auto processes = make_processes([&](const std::vector<std::string>& environment) { seen = environment; });
  SpawnRequest r = sh("printf %s \"$NODE_PRIVATE_KEY\"");
  r.set_env = {{"NODE_PRIVATE_KEY", key}};
  auto child = processes->spawn(r);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(run_to_end(std::move(*child)).out, key) << "the wipe comes after the child has its copy";

  const std::string entry = "NODE_PRIVATE_KEY=" + key;
  ASSERT_FALSE(seen.empty());
  bool found = false;
  for (const auto& e : seen) {
    // Each entry is all NUL bytes yet keeps its length, so the key's entry can still be found by
    // size alone.
    EXPECT_EQ(e.find_first_not_of('\0'), std::string::npos) << "every entry is zeroes";
    found = found || e.size() == entry.size();
  }
  EXPECT_TRUE(found);

  // A spawn that fails wipes its copy too.
  seen.clear();
  // The program is missing, so the spawn fails only after the environment copy was built, as the
  // non-empty seen confirms.
  EXPECT_FALSE(processes->spawn(SpawnRequest{"/nonexistent/program", {}, {{"NODE_PRIVATE_KEY", key}}}));
  ASSERT_FALSE(seen.empty());
  for (const auto& e : seen) EXPECT_EQ(e.find_first_not_of('\0'), std::string::npos);
}

TEST(Processes, WorkingFolderIsTheGivenOneOrOurs) {
  // canonical resolves symlinks in the temp path, to match pwd -P, which prints the physical path.
  auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  struct Row {
    const char* name;
    std::optional<std::filesystem::path> dir;
    std::string expected;
  };
  const Row rows[] = {
      {"given", dir, dir.string() + "\n"},
      {"absent", std::nullopt, std::filesystem::current_path().string() + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SpawnRequest r{"/bin/pwd", {"-P"}};
    r.working_dir = row.dir;
    EXPECT_EQ(run(r).out, row.expected);
  }
}

TEST(Processes, StartFailuresAreReportedByTheSpawnNotAsAnExitCode) {
  // The pid in the name keeps concurrent runs apart. RemoveAtEnd deletes the folder when the test
  // ends, even after a failed assertion.
  auto dir = std::filesystem::temp_directory_path() / ("velmora-process-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct RemoveAtEnd {
    std::filesystem::path path;
    ~RemoveAtEnd() { std::filesystem::remove_all(path); }
  } remove_at_end{dir};
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  // Only the owner read bit is left, so exec is refused with "Permission denied".
  std::filesystem::permissions(dir / "not-executable", std::filesystem::perms::owner_read);

  struct Row {
    const char* name;
    SpawnRequest request;
    std::string error;
  };
  SpawnRequest bad_dir{"/bin/true"};
  bad_dir.working_dir = dir / "missing-folder";
  // Each expected error is the system's text for the errno. A bare program name is not searched in
  // PATH. An argument holding a NUL cannot be handed to exec and fails as "Invalid argument".
  const Row rows[] = {
      {"missing program", {dir / "missing"}, "No such file or directory"},
      {"a bare name is not looked up in PATH", {"sh", {"-c", "exit 0"}}, "No such file or directory"},
      {"not executable", {dir / "not-executable"}, "Permission denied"},
      {"missing working folder", bad_dir, "No such file or directory"},
      {"NUL in an argument", {"/bin/true", {std::string("a\0b", 3)}}, "Invalid argument"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = make_processes()->spawn(row.request);
    ASSERT_FALSE(child) << "started pid " << (*child)->pid();
    EXPECT_EQ(child.error(), row.error);
  }
}

TEST(Processes, ChildrenInheritOnlyTheirThreeStandardDescriptors) {
  // A descriptor of ours that is not close-on-exec, and other children's
  // pipes being created on other threads at the same time.
  int stray = ::open("/dev/null", O_RDONLY);
  // The descriptor is numbered 3 or higher and lacks close-on-exec, so the only thing keeping it
  // out of children is the spawner itself.
  ASSERT_GE(stray, 3);
  auto processes = make_processes();
  // The shell lists its own /proc/$$/fd. Four threads of five runs each create pipes at the same
  // time, and every listing must still be exactly 0, 1 and 2.
  auto listing = [&] { return run(sh("ls /proc/$$/fd")).out; };
  std::vector<std::future<std::string>> runs;
  for (int t = 0; t < 4; ++t) {
    runs.push_back(std::async(std::launch::async, [&] {
      std::string all;
      for (int i = 0; i < 5; ++i) all += listing() + "|";
      return all;
    }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), "0\n1\n2\n|0\n1\n2\n|0\n1\n2\n|0\n1\n2\n|0\n1\n2\n|");
  ::close(stray);
}

TEST(Processes, SignalsStartAtTheirDefaultsWhateverOursAre) {
  // This program ignores SIGPIPE and its threads may block signals; a child
  // that inherited either would misbehave (writes to a closed pipe going on).
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored and SIGUSR1 blocked only around the spawn; both are restored before the
  // checks.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  // sed reads its own masks (a shell might reset them itself).
  Finished r = run({"/bin/sed", {"-n", "s/^Sig\\(Blk\\|Ign\\):[[:space:]]*/0x/p", "/proc/self/status"}});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  // The sed script replaces the SigBlk and SigIgn labels with "0x", so each line is a hex mask
  // that stoull with base 16 reads directly, SigBlk first.
  std::istringstream masks(r.out);
  std::string blocked, ignored;
  ASSERT_TRUE(masks >> blocked >> ignored) << r.out;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
  // glibc keeps its two internal signals (32, 33) ignored across posix_spawn;
  // the program's own run time sets them up again.
  constexpr unsigned long long kGlibcInternal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ~kGlibcInternal, 0u) << ignored;
}

TEST(Processes, EachStreamCanBeTakenOnce) {
  auto child = make_processes()->spawn(sh("exit 0"));
  ASSERT_TRUE(child) << child.error();
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  EXPECT_NE(out, nullptr);
  EXPECT_NE(err, nullptr);
  // A stream already taken comes back as null on a second take.
  EXPECT_EQ((*child)->take_stdout(), nullptr);
  EXPECT_EQ((*child)->take_stderr(), nullptr);
  EXPECT_EQ(wait_exit(**child).code, 0);
}

TEST(Processes, ReleasingAChildNeitherEndsItNorLeavesAZombie) {
  // Still running when released: it goes on, and is reaped once it ends.
  auto running = make_processes()->spawn(sh("exec sleep 1000"));
  ASSERT_TRUE(running) << running.error();
  pid_t pid = static_cast<pid_t>((*running)->pid());
  // Dropping the handle sends no signal; the sleep is still alive 50 ms later.
  running->reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_ended(pid));
  // The kill goes straight to the pid. The /proc entry then vanishing, not just turning into a
  // zombie, shows that the released child was still reaped.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "no zombie left behind";

  // Already exited when released: reaped on the spot.
  auto exited = make_processes()->spawn(sh("exit 0"));
  ASSERT_TRUE(exited) << exited.error();
  pid = static_cast<pid_t>((*exited)->pid());
  // Reading stdout to its end and then waiting for the zombie state ensures the child has exited
  // before it is released.
  EXPECT_EQ(read_all(*(*exited)->take_stdout()), "");
  ASSERT_TRUE(eventually_ended(pid));
  exited->reset();
  // Checked at once, with no wait, so the reap must happen inside the release itself.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace velmora::platform
