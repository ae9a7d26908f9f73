// The node supervisor: the line classifier, the ring, milestones and events on
// scripted children (tests/support/doubles.hpp), and the daemon process side
// (pumps, exit watch, stop of the whole tree) on real children run by /bin/sh.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "doubles.hpp"
#include "node_sidecar/supervisor.hpp"
#include "platform/seams.hpp"
#include "util/text.hpp"

namespace velmora::node_sidecar {
namespace {

using namespace std::chrono_literals;
using testing::FakeProcesses;
using testing::ManualClock;
using testing::ScriptedChild;
using Json = util::Json;

/// Waits (bounded, a hang guard rather than a timing check) until `ready` holds.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = 15s) {
  // The deadline is fixed once, before the first poll. Each pass tests `ready` before the
  // deadline, so a condition that turns true just after the limit is still seen once before giving
  // up.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Polls every 10ms. Only the outcome is asserted on, never how long it took.
    std::this_thread::sleep_for(10ms);
  }
  // Returns on the first call without sleeping when `ready` already holds.
  return true;
}

/// Collects what the supervisor sends to a start's channel. The channel keeps
/// the log alive: a daemon's exit watcher may report after its test has ended.
struct ChannelLog : std::enable_shared_from_this<ChannelLog> {
  std::mutex mutex;
  std::vector<Json> messages;
  // The callback owns a shared_ptr to this log, so it stays valid after the test ends.
  // shared_from_this only works on a log already owned by a shared_ptr, which is why both fixtures
  // make it with make_shared; a log on the stack would throw std::bad_weak_ptr here.
  EventChannel channel() {
    return [self = shared_from_this()](Json message) -> std::expected<void, std::string> {
      std::lock_guard lock(self->mutex);
      self->messages.push_back(std::move(message));
      // Every delivery succeeds, so the supervisor never sees a failed channel from this log.
      return {};
    };
  }
  std::vector<Json> copy() {
    // The copy is taken under the lock because an exit watcher thread may still be appending.
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Each line is checked by both functions on its own, so one line can be a milestone and fatal at
// once ("Registered but FATAL"). The cases show the matching ignores case and looks for words
// anywhere in the line: "a non-fatal warning" counts as fatal. When a line holds several
// milestones, the highest one is taken, so "registered; handshake accepted" is Ready. The empty
// line is neither a milestone nor fatal.
TEST(SupervisorLines, Classification) {
  struct Case {
    const char* line;
    Milestone milestone;
    bool fatal;
  };
  const Case cases[] = {
      {"Handshake accepted by gateway (node 7)", Milestone::Ready, false},
      {"node REGISTERED on chain", Milestone::Handshaking, false},
      {"Registering node…", Milestone::Progress, false},
      {"funding wallet from faucet", Milestone::Progress, false},
      {"registered; handshake accepted by gateway", Milestone::Ready, false},
      {"serving llama3", Milestone::None, false},
      {"FATAL: keystore", Milestone::None, true},
      {"a non-fatal warning", Milestone::None, true},
      {"Registered but FATAL", Milestone::Handshaking, true},
      {"Inference backend 'Ollama' unavailable", Milestone::None, true},
      {"inference backend \"ollama\" unavailable", Milestone::None, true},
      {"wrong DAEMON_KEYSTORE_PASSWORD", Milestone::None, true},
      {"No deployment found for chain 5", Milestone::None, true},
      {"no models available to serve", Milestone::None, true},
      {"Velmora needs Node >= 22.13", Milestone::None, true},
      {"Unhandled error in handler", Milestone::None, true},
      {"", Milestone::None, false},
  };
  for (const auto& c : cases) {
    // The line is streamed into the failure text so a failing case names itself.
    EXPECT_EQ(classify_line(c.line), c.milestone) << c.line;
    EXPECT_EQ(is_fatal_line(c.line), c.fatal) << c.line;
  }
}

/// The lines a splitter hands on for `bytes` read in pieces of `read` bytes.
std::vector<std::string> lines_of(std::string_view bytes, std::size_t read) {
  OutputLines splitter;
  std::vector<std::string> lines;
  // Feeds slices of `read` bytes, and substr clamps the last slice to what is left. For 10 bytes
  // read 4 at a time, the slices are 0-4, 4-8 and 8-10. `read` must be above zero, or `at` never
  // advances.
  for (std::size_t at = 0; at < bytes.size(); at += read) {
    for (auto& line : splitter.feed(bytes.substr(at, read))) lines.push_back(std::move(line));
  }
  // finish() hands on a last line that had no line end, such as "last".
  for (auto& line : splitter.finish()) lines.push_back(std::move(line));
  return lines;
}

TEST(SupervisorLines, OutputIsCutIntoLinesOfAtMost64KiB) {
  constexpr std::size_t kBound = OutputLines::kMaxLine;
  const std::string a(kBound, 'a');
  // The three-byte encoding of U+FFFD, which the splitter puts in place of each byte that is not
  // UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // "\n", "\r\n" and "\r\r\n" each end a line, while a lone "\r" inside a line is kept. A line
  // over the bound is cut at the bound and the rest becomes the next line. A character that would
  // cross the bound moves whole to the next line: a.substr(2) plus a three-byte character is
  // kBound+1. One that ends exactly at the bound stays. A line end right after a cut adds no empty
  // line, but a later blank line still does.
  const Case cases[] = {
      {"a line under the bound", "short line\nlast", {"short line", "last"}},
      {"line ends as ever", "one\r\ntwo\r\r\n\r\nmid\rdle\n\n", {"one", "two", "", "mid\rdle", ""}},
      {"exactly 64 KiB", a + "\n" + a + "\r\n" + a, {a, a, a}},
      {"ASCII over the bound", a + "bc\n" + a + a + "d", {a, "bc", a, a, "d"}},
      {"a character straddling the bound", a.substr(2) + "\u20ac!\n" + a.substr(3) + "\U0001F600\n",
       {a.substr(2), "\u20ac!", a.substr(3), "\U0001F600"}},
      {"a character ending at the bound", a.substr(4) + "\U0001F600" + "c\n", {a.substr(4) + "\U0001F600", "c"}},
      {"what is left after a cut is only the line end", a + "\r\r\n" + a + "\r", {a, a}},
      {"an empty line after a cut one still counts", a + "a\n\n", {a, "a", ""}},
      // A byte that is not UTF-8 is read as U+FFFD, three bytes: the bound
      // counts those, not the bytes received.
      {"an invalid byte ending at the bound", a.substr(3) + "\xFF" + "z\n", {a.substr(3) + fffd, "z"}},
      {"an invalid byte straddling the bound", a.substr(1) + "\xFF\n", {a.substr(1), fffd}},
      {"no character boundary near the bound", a.substr(3) + "\x80\x80\x80\x80z\n",
       {a.substr(3) + fffd, fffd + fffd + fffd + "z"}},
      {"a sequence cut short by the line end, across the bound", a.substr(2) + "\xE2\x82\n" + "\xE2\x82",
       {a.substr(2), fffd + fffd, fffd + fffd}},
      {"a sequence cut short by the end of the stream, across the bound", a.substr(2) + "\xE2\x82",
       {a.substr(2), fffd + fffd}},
      {"what is left after a cut of invalid bytes is only the line end",
       std::string(kBound / 3, '\xFF') + "\r\r\n", {[&] {
         // kBound/3 invalid bytes decode to kBound/3 three-byte replacements, which fill the bound
         // to within two bytes. So this stays one line and the "\r\r\n" after it adds nothing.
         std::string line;
         for (std::size_t i = 0; i < kBound / 3; ++i) line += fffd;
         return line;
       }()}},
  };
  // However the reads cut the stream, the lines are the same.
  for (const auto& c : cases) {
    // The same bytes are given whole, in 8192- and 1000-byte reads and one byte at a time. Single
    // bytes split every multi-byte character and every "\r\n", so the splitter must carry partial
    // input from one feed to the next.
    for (std::size_t read : {c.bytes.size(), std::size_t{8192}, std::size_t{1000}, std::size_t{1}}) {
      std::vector<std::string> lines = lines_of(c.bytes, read);
      ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ", reads of " << read;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // Sizes are compared first, and equality goes through EXPECT_TRUE, so a failure never
        // prints lines of up to 64 KiB.
        EXPECT_EQ(lines[i].size(), c.lines[i].size()) << c.name << ", line " << i << ", reads of " << read;
        EXPECT_TRUE(lines[i] == c.lines[i]) << c.name << ", line " << i << ", reads of " << read;
      }
    }
  }
}

TEST(SupervisorLines, APieceIsAtMost64KiBOnceDecoded) {
  // Output without a line end: its pieces are the decoded output, each cut
  // before the character that would take it over the bound, however the
  // reads split the characters.
  auto repeat = [](std::string_view unit, std::size_t bytes) {
    // Appends whole copies until there are at least `bytes`, then truncates. For "ab\xFF" and
    // 300001 bytes: 100001 copies make 300003 bytes, cut back to 300001, so the stream ends on the
    // "a" of the last copy.
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);  // the last copy may end inside a character
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"bytes that are not UTF-8", std::string(200'000, '\xFF')},
      {"invalid bytes between letters", repeat("ab\xFF", 300'001)},
      {"stray continuation bytes", repeat("\x80\xBF", 200'000)},
      {"sequences cut short", repeat("\xE2\x82" "x" "\xF0\x9F\x98", 300'002)},
      {"surrogates, overlong forms, beyond U+10FFFF",
       repeat("\xED\xA0\x80" "\xC0\xAF" "\xF4\x90\x80\x80" "\xF8", 250'000)},
      {"characters of every length among invalid bytes",
       repeat("\xC3\xA9" "\xE2\x82\xAC" "\xF0\x9F\x98\x80" "\xFF" "x" "\xC3", 400'003)},
  };
  for (const auto& c : cases) {
    // The whole stream decoded at once is the reference that the pieces must join back into.
    const std::string decoded = util::decode_utf8_lossy(c.bytes);
    // 4093 is not a multiple of any unit's length, so read boundaries land at shifting offsets
    // within the repeated units.
    for (std::size_t read : {c.bytes.size(), std::size_t{8192}, std::size_t{4093}, std::size_t{1}}) {
      std::vector<std::string> pieces = lines_of(c.bytes, read);
      ASSERT_FALSE(pieces.empty()) << c.name;
      std::size_t longest = 0;
      std::string joined;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        longest = std::max(longest, pieces[i].size());
        EXPECT_TRUE(util::is_valid_utf8(pieces[i])) << c.name << ", piece " << i << ", reads of " << read;
        if (i + 1 < pieces.size()) {
          std::size_t next = 0;
          (void)util::decode_utf8(pieces[i + 1], next);
          // A piece counts as cut early if the next character would still have fit, that is if
          // size plus `next` is at most the bound.
          EXPECT_GT(pieces[i].size() + next, OutputLines::kMaxLine)
              << c.name << ", piece " << i << " was cut early, reads of " << read;
        }
        joined += pieces[i];
      }
      EXPECT_LE(longest, OutputLines::kMaxLine) << c.name << ", reads of " << read;
      // Joining the pieces must give exactly the lossy decoding, so no cut drops or duplicates a
      // replacement character.
      EXPECT_TRUE(joined == decoded) << c.name << ", reads of " << read;
    }
  }
}

class Supervisor : public ::testing::Test {
 protected:
  // Declared before `supervisor` so they exist when create() uses them: members initialize in
  // declaration order.
  std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<NodeSupervisor> supervisor = NodeSidecarState::create(processes, clock).supervisor;
  std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
  // An alias of *log. It is declared after `log`, so `log` is set first.
  ChannelLog& channel = *log;

  /// Starts a scripted daemon that runs until it is stopped.
  void start_running(std::optional<std::string> address = "0xAbC") {
    processes->script(ScriptedChild{});
    // The fields in order are runtime, bundle, environment, working folder, address and channel.
    // The working folder is left unset here, while the Daemon fixture passes its folder in that
    // place.
    auto pid = supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs", {}, std::nullopt,
                                                         std::move(address), channel.channel()});
    // A fatal assertion in a helper returns only from the helper, so the calling test goes on
    // after a failed start.
    ASSERT_TRUE(pid) << pid.error();
  }
  std::string state() { return std::string(state_name(supervisor->supervisor_snapshot().state)); }
};

TEST_F(Supervisor, TheRingKeepsTheNewest2000LinesAcrossRuns) {
  for (int i = 1; i <= 2001; ++i) supervisor->handle_daemon_line("line " + std::to_string(i));
  // Asking for more lines than the ring holds returns all 2000, oldest first.
  auto all = supervisor->last_lines(5000);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front(), "line 2");
  EXPECT_EQ(all.back(), "line 2001");
  EXPECT_EQ(supervisor->recent_lines(), (std::vector<std::string>{"line 1997", "line 1998", "line 1999", "line 2000", "line 2001"}));
  EXPECT_TRUE(supervisor->last_lines(0).empty());

  start_running();
  // stop returns an expected<bool>, and true means a running daemon was stopped.
  ASSERT_TRUE(supervisor->supervisor_stop(false).value());
  EXPECT_EQ(supervisor->last_lines(1), std::vector<std::string>{"line 2001"}) << "a run never clears the ring";
}

TEST_F(Supervisor, MilestonesOnlyMoveForwardAndAreReportedOnce) {
  // Subscribed before any line, so even the idle line's log event is captured.
  auto events = supervisor->subscribe();
  supervisor->handle_daemon_line("registered while idle");
  EXPECT_EQ(state(), "idle") << "a milestone while idle changes nothing";

  // The address is kept exactly as given, mixed case and all.
  start_running("0x00000000000000000000000000000000000000Aa");
  // The clock moves before the milestones, so ready_at is started_at plus 1500, in milliseconds.
  clock->advance(1500ms);
  // Repeats and lines that go back ("registering late" after "Registered") add log events but no
  // milestone.
  for (const char* line : {"Registering", "Registering again", "Registered", "registering late", "",
                           "handshake accepted by gateway", "handshake accepted by gateway"}) {
    supervisor->handle_daemon_line(line);
  }
  auto snapshot = supervisor->supervisor_snapshot();
  EXPECT_EQ(snapshot.state, SupervisorState::Ready);
  EXPECT_EQ(snapshot.address, "0x00000000000000000000000000000000000000Aa");
  EXPECT_EQ(snapshot.ready_at, snapshot.started_at.value() + 1500);

  std::vector<std::string> kinds;
  for (;;) {
    // recv(0ms) does not wait. The loop ends at the first result that is not an event.
    auto got = events->recv(0ms);
    auto* event = std::get_if<SidecarEvent>(&got);
    if (event == nullptr) break;
    kinds.push_back(util::json_text(event->to_json()));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       R"({"kind":"log","line":"registered while idle"})",
                       R"({"kind":"log","line":"Registering"})",
                       R"({"kind":"milestone","name":"progress"})",
                       R"({"kind":"log","line":"Registering again"})",
                       R"({"kind":"log","line":"Registered"})",
                       R"({"kind":"milestone","name":"handshaking"})",
                       R"({"kind":"log","line":"registering late"})",
                       R"({"kind":"log","line":""})",
                       R"({"kind":"log","line":"handshake accepted by gateway"})",
                       R"({"kind":"milestone","name":"ready"})",
                       R"({"kind":"log","line":"handshake accepted by gateway"})",
                   }));
  auto sent = channel.copy();
  // The idle line was broadcast but sent to no channel, so the channel holds one event fewer.
  ASSERT_EQ(sent.size(), kinds.size() - 1) << "the channel is set by the start; the idle line went nowhere";
  // The offset of one lines each channel message up with its broadcast event after the idle line.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(util::json_text(sent[i]), kinds[i + 1]);
}

TEST_F(Supervisor, AFatalLineCrashesTheRunWithTheNewestLinesAndLeavesTheDaemon) {
  start_running();
  // Six lines first, so only the newest of them can reach last_error.
  for (int i = 1; i <= 6; ++i) supervisor->handle_daemon_line("step " + std::to_string(i));
  // This line holds "Registered" too, yet the run goes to Crashed and no milestone event follows.
  supervisor->handle_daemon_line("Registered, then FATAL: no deployment found");
  auto snapshot = supervisor->supervisor_snapshot();
  EXPECT_EQ(snapshot.state, SupervisorState::Crashed);
  // last_error is the newest five lines joined by "\n", the fatal one last.
  EXPECT_EQ(snapshot.last_error, "step 3\nstep 4\nstep 5\nstep 6\nRegistered, then FATAL: no deployment found");
  EXPECT_EQ(processes->kills(), 0) << "the daemon is not touched";
  EXPECT_EQ(channel.copy().back()["kind"], "log") << "no milestone after a fatal line";
  supervisor->handle_daemon_line("handshake accepted by gateway");
  EXPECT_EQ(state(), "crashed") << "a milestone while crashed changes nothing";
}

TEST_F(Supervisor, TheChannelGetsEachEventBeforeTheBroadcast) {
  auto events = supervisor->subscribe();
  // `broadcast_before` counts events drained from the broadcast before each channel delivery.
  int delivered = 0, broadcast_before = 0;
  processes->script(ScriptedChild{});
  ASSERT_TRUE(supervisor->supervisor_start(DaemonLaunch{
      "/opt/node", "/opt/daemon.mjs", {}, std::nullopt, std::nullopt,
      [&](Json) -> std::expected<void, std::string> {
        // Everything the broadcast has by now belongs to earlier events.
        while (std::holds_alternative<SidecarEvent>(events->recv(0ms))) ++broadcast_before;
        EXPECT_EQ(broadcast_before, delivered);
        ++delivered;
        return std::unexpected(std::string("the page went away"));  // a failed delivery changes nothing
      }}));
  for (const char* line : {"one", "Registering", "two"}) supervisor->handle_daemon_line(line);
  // Four events: "one", "Registering", the progress milestone and "two".
  EXPECT_EQ(delivered, 4);
  // The event for "two" reaches the broadcast only after its channel delivery.
  ASSERT_TRUE(std::holds_alternative<SidecarEvent>(events->recv(0ms))) << "the broadcast got the last one after";
  ++broadcast_before;
  // The channel refers to this test's locals: the run ends while they live.
  ASSERT_TRUE(supervisor->supervisor_stop(true).value());
  // The exited event is the fifth delivery. It may come from another thread, so it is waited for.
  EXPECT_TRUE(eventually([&] { return delivered == 5; })) << "the exited event";
}

TEST_F(Supervisor, ASlowSubscriberIsToldHowManyEventsItLost) {
  auto slow = supervisor->subscribe();
  // Three hundred events go out before the subscriber reads any.
  for (int i = 0; i < 300; ++i) supervisor->emit_sidecar_event(SidecarEvent::log(std::to_string(i)));
  auto first = slow->recv(0ms);
  ASSERT_TRUE(std::holds_alternative<NodeSupervisor::Events::Lagged>(first));
  // The oldest 44 (0 through 43) are gone, and the count is reported once, ahead of what is left.
  EXPECT_EQ(std::get<NodeSupervisor::Events::Lagged>(first).skipped, 44u);
  auto next = slow->recv(0ms);
  EXPECT_EQ(std::get<SidecarEvent>(next).text, "44");
}

TEST_F(Supervisor, PoisonedLocksNeverEndTheProgram) {
  // With the ring lock poisoned, lines are dropped silently instead of ending the program.
  supervisor->poison_for_test(NodeSupervisor::LockName::Ring);
  supervisor->handle_daemon_line("lost");
  EXPECT_TRUE(supervisor->last_lines(5).empty());

  supervisor->poison_for_test(NodeSupervisor::LockName::State);
  // With the state lock poisoned, the snapshot still answers, as idle with the poisoning named in
  // lastError.
  EXPECT_EQ(util::json_text(supervisor->supervisor_snapshot().to_json()),
            R"({"state":"idle","pid":null,"startedAt":null,"readyAt":null,"lastError":"supervisor state lock poisoned","address":null})");
  EXPECT_EQ(supervisor->supervisor_stop(false).error(), "supervisor state lock poisoned");
  // A launch with only a runtime and bundle, the other fields defaulted.
  EXPECT_EQ(supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs"}).error(),
            "supervisor state lock poisoned");
}

TEST_F(Supervisor, ReadyWithAPoisonedAddressLockHasNoAddress) {
  start_running();
  supervisor->poison_for_test(NodeSupervisor::LockName::Address);
  // Ready is still reached, but the address "0xAbC" given at start cannot be read.
  supervisor->handle_daemon_line("handshake accepted by gateway");
  auto snapshot = supervisor->supervisor_snapshot();
  EXPECT_EQ(snapshot.state, SupervisorState::Ready);
  EXPECT_EQ(snapshot.address, std::nullopt);
}

TEST_F(Supervisor, StartRefusalsAndSpawnFailures) {
  start_running();
  supervisor->handle_daemon_line("handshake accepted by gateway");
  // The refusal names the current state.
  EXPECT_EQ(supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs"}).error(),
            "the node sidecar is already ready (stop it before starting again)");
  EXPECT_EQ(state(), "ready");
  // The second stop finds nothing running and returns false instead of an error.
  EXPECT_EQ(supervisor->supervisor_stop(false), true);
  EXPECT_EQ(supervisor->supervisor_stop(false), false) << "nothing left to stop";

  // Makes the next spawn fail with this text. The message quotes the runtime and the bundle.
  processes->fail_spawn("No such file or directory");
  EXPECT_EQ(supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs"}).error(),
            "failed to launch node daemon (/opt/node /opt/daemon.mjs): No such file or directory");
  // A failed spawn leaves no lastError and no pid.
  EXPECT_EQ(util::json_text(supervisor->supervisor_snapshot().to_json()),
            R"({"state":"idle","pid":null,"startedAt":null,"readyAt":null,"lastError":null,"address":null})");
}

TEST_F(Supervisor, AStartWhoseReadersCannotStartEndsTheDaemonAndLeavesTheRecordIdle) {
  processes->script(ScriptedChild{});  // runs until killed
  // The spawn succeeds, but the readers of the daemon's output cannot be set up.
  supervisor->poison_for_test(NodeSupervisor::LockName::Pumps);
  EXPECT_EQ(supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs"}).error(),
            "supervisor pumps lock poisoned");
  // At least one kill is required; the exact number is not fixed here.
  EXPECT_GE(processes->kills(), 1) << "nobody would watch the daemon: it must go";
  // Idle, not "starting" with a dead pid that refuses every later start.
  EXPECT_EQ(util::json_text(supervisor->supervisor_snapshot().to_json()),
            R"({"state":"idle","pid":null,"startedAt":null,"readyAt":null,"lastError":null,"address":null})");
  EXPECT_EQ(supervisor->supervisor_stop(false), false) << "nothing left to stop";
}

TEST_F(Supervisor, AStopWhileTheProcessIsMadeAbortsTheStart) {
  processes->script(ScriptedChild{});
  bool stopped = false;
  // The hook runs after the process is made but before the start completes. value_or(false) counts
  // a stop error as no stop.
  supervisor->after_spawn_for_test = [&] { stopped = supervisor->supervisor_stop(false).value_or(false); };
  auto started = supervisor->supervisor_start(DaemonLaunch{"/opt/node", "/opt/daemon.mjs"});
  EXPECT_TRUE(stopped);
  EXPECT_EQ(started.error(), "node launch aborted - the sidecar was stopped or replaced while starting");
  // Exactly one kill: the stop and the aborted start do not both end the tree.
  EXPECT_EQ(processes->kills(), 1) << "the new process tree is ended";
  EXPECT_EQ(state(), "idle");
}

// --- Real daemons -----------------------------------------------------------------

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep folders apart across parallel test programs and across tests.
    dir = std::filesystem::temp_directory_path() / ("velmora-supervisor-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    (void)supervisor->supervisor_stop(true);
    // Removed only after the stop, while no daemon still has the folder open.
    std::filesystem::remove_all(dir);
  }

  /// Starts `sh <script>` as the daemon, in `dir`. Each start writes a file of
  /// its own: sh reads its script as it runs, so rewriting one file would
  /// change (or empty) what a daemon started earlier still has to read.
  std::expected<std::uint32_t, std::string> start(const std::string& script,
                                                  std::map<std::string, std::string> env = {}) {
    // A fresh number for each start, so each start gets a new file.
    auto file = dir / ("daemon-" + std::to_string(++scripts) + ".sh");
    // The temporary stream is flushed and closed at the end of this statement, before sh is
    // started to read the file.
    std::ofstream(file) << script;
    return supervisor->supervisor_start(
        DaemonLaunch{"/bin/sh", file, std::move(env), dir, std::nullopt, channel.channel()});
  }
  int scripts = 0;
  bool ended(const std::string& state_wanted) {
    // A run that ends without a stop shows as crashed, even on exit code 0.
    return eventually([&] { return state_name(supervisor->supervisor_snapshot().state) == state_wanted; });
  }
  std::vector<Json> exited_events() {
    std::vector<Json> out;
    for (auto& m : channel.copy()) {
      // Only exit reports are kept, so each test can count them.
      if (m["kind"] == "exited") out.push_back(m);
    }
    return out;
  }

  std::filesystem::path dir;
  std::shared_ptr<NodeSupervisor> supervisor =
      NodeSidecarState::create(platform::make_processes(), platform::make_system_clock()).supervisor;
  std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
  ChannelLog& channel = *log;
};

TEST_F(Daemon, LinesFromBothStreamsReachTheRingWhateverTheirEnds) {
  // One line goes to standard error. The lines end in "\r\n", "\r\r\n" and "\n", one holds an
  // invalid byte, and the last has no line end.
  ASSERT_TRUE(start("printf 'one\\r\\n'; printf 'two\\r\\r\\n' >&2; printf 'bad \\377 byte\\n'; printf 'last'\n"));
  ASSERT_TRUE(ended("crashed"));
  auto lines = supervisor->last_lines(10);
  // Sorted because the two streams are read separately, so their order against each other is not
  // fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"bad \xEF\xBF\xBD byte", "last", "one", "two"}));
  // Only the length is checked, for the same reason. With four lines, all of them fit in the five
  // kept for the error.
  EXPECT_EQ(supervisor->supervisor_snapshot().last_error.value().size(), std::string("one\ntwo\nbad \xEF\xBF\xBD byte\nlast").size());
  ASSERT_EQ(exited_events().size(), 1u);
  EXPECT_EQ(exited_events()[0]["exitCode"], 0);
}

TEST_F(Daemon, ASilentExitNamesItsCode) {
  for (auto [code, text] : {std::pair{3, "daemon exited unexpectedly (code Some(3))"},
                            std::pair{1, "daemon exited unexpectedly (code Some(1))"}}) {
    // The second start is made from crashed, which is allowed.
    ASSERT_TRUE(start("exit " + std::to_string(code) + "\n"));
    ASSERT_TRUE(ended("crashed"));
    EXPECT_EQ(supervisor->supervisor_snapshot().last_error, text);
  }
  // A fresh supervisor's ring is empty; here the second run started from crashed.
  EXPECT_EQ(exited_events().size(), 2u);
}

TEST_F(Daemon, AStopEndsTheWholeTreeWithOneExitedEventAndNoCrash) {
  for (bool force : {false, true}) {
    std::string marker = force ? "registering forced" : "registering";
    // sh starts a background sleep, prints its pid as "child <pid>", prints the marker and then
    // waits on the sleep.
    ASSERT_TRUE(start("sleep 300 & echo \"child $!\"; echo " + marker + "; wait\n"));
    // Waiting for the marker to be the newest line guarantees the "child" line is already in the
    // ring, just before it.
    ASSERT_TRUE(eventually([&] { return supervisor->last_lines(1) == std::vector<std::string>{marker}; }));
    std::string line = supervisor->last_lines(2)[0];
    // The pid follows the first space of "child <pid>".
    pid_t grandchild = std::stoi(line.substr(line.find(' ') + 1));
    // Signal 0 only checks that the process exists.
    ASSERT_EQ(::kill(grandchild, 0), 0);
    EXPECT_EQ(supervisor->supervisor_stop(force), true);
    EXPECT_EQ(state_name(supervisor->supervisor_snapshot().state), "idle");
    // The exited event is sent before the stop returns, so a caller reading
    // idle has already been told of the exit.
    EXPECT_EQ(exited_events().size(), force ? 2u : 1u);
    // The grandchild ends too, so the stop reached past sh to the whole tree, whether forced or
    // not.
    EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; })) << "force " << force;
    // A stopped run is not a crash and leaves no error.
    EXPECT_EQ(supervisor->supervisor_snapshot().last_error, std::nullopt);
  }
}

TEST_F(Daemon, AStartWhileRunningIsRefusedAndAStartFromCrashedEndsTheOldDaemon) {
  // The fatal line crashes the run while sh keeps sleeping.
  ASSERT_TRUE(start("echo 'FATAL: wrong daemon_keystore_password'; sleep 300\n"));
  ASSERT_TRUE(ended("crashed"));
  auto old_pid = supervisor->supervisor_snapshot().pid.value();
  ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), 0), 0) << "a fatal line leaves the daemon running";

  // A start from crashed is allowed, and it ends the old daemon first.
  auto second = start("sleep 300\n");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(old_pid), 0) != 0; })) << "the old daemon went first";
  // "sleep 300" prints no milestone, so the second run stays starting and refuses another start.
  EXPECT_EQ(start("sleep 1\n").error(), "the node sidecar is already starting (stop it before starting again)");
  EXPECT_EQ(supervisor->supervisor_snapshot().pid, *second);
}

TEST_F(Daemon, EnvironmentAndWorkingFolder) {
  ::setenv("NODE_OPTIONS", "--require=/evil.js", 1);
  ::setenv("NODE_PATH", "/evil", 1);
  // ${VAR-unset} prints "unset" only when the variable is absent, not when it is empty.
  // NODE_COMPILE_CACHE is given in the start's environment yet must still come out unset, while
  // NETWORK passes through.
  auto started = start("echo \"opt=${NODE_OPTIONS-unset} cache=${NODE_COMPILE_CACHE-unset} path=${NODE_PATH-unset} "
                       "net=$NETWORK dir=$(pwd)\"\n",
                       {{"NETWORK", "421614"}, {"NODE_COMPILE_CACHE", "/tmp/c"}});
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("NODE_PATH");
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended("crashed"));
  // dir is compared in canonical form because that is what the child's pwd prints here.
  EXPECT_EQ(supervisor->last_lines(1)[0],
            "opt=unset cache=unset path=unset net=421614 dir=" + std::filesystem::canonical(dir).string());
}

}  // namespace
}  // namespace velmora::node_sidecar
