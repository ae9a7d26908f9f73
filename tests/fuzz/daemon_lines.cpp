// The node daemon's output as the supervisor reads it: bytes cut into lines
// by the output pump (in pieces of a size from the first byte, on standard
// output or standard error by its low bit), each line repaired to UTF-8,
// stored, published, and read for fatal messages and milestones, through a
// real supervisor over a fake process that prints the input and exits.
//
// With one stream, the lines published are exactly the input's lines, none
// longer than 64 KiB once decoded, and milestones come in their order, each
// at most once.

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "node_sidecar/supervisor.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

using namespace velmora;
using namespace velmora::node_sidecar;

namespace {

class FixedClock : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{}; }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
};

/// Counts the streams that reached their end; the process exits once both have.
struct Ends {
  std::mutex lock;
  std::condition_variable changed;
  int ended = 0;
};

class BytesStream : public platform::OutputStream {
 public:
  BytesStream(std::string_view bytes, std::size_t piece, Ends& ends) : bytes_(bytes), piece_(piece), ends_(ends) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    std::size_t n = std::min({piece_, buffer.size(), bytes_.size()});
    if (n == 0) {
      std::lock_guard held(ends_.lock);
      ++ends_.ended;
      ends_.changed.notify_all();
      return 0;
    }
    std::memcpy(buffer.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  Ends& ends_;
};

class PrintingChild : public platform::ChildProcess {
 public:
  PrintingChild(std::string_view out, std::string_view err, std::size_t piece) : out_(out), err_(err), piece_(piece) {}
  std::uint32_t pid() const override { return 4242; }
  std::unique_ptr<platform::OutputStream> take_stdout() override {
    return std::make_unique<BytesStream>(out_, piece_, ends_);
  }
  std::unique_ptr<platform::OutputStream> take_stderr() override {
    return std::make_unique<BytesStream>(err_, piece_, ends_);
  }
  // The exit watcher asks at once; the fake answers once both streams are
  // read to their end, so every line is handled before the exit.
  std::expected<std::optional<platform::ExitStatus>, std::string> try_wait() override {
    std::unique_lock held(ends_.lock);
    ends_.changed.wait(held, [&] { return ends_.ended >= 2; });
    return std::optional<platform::ExitStatus>(platform::ExitStatus{.code = 1, .signal = std::nullopt});
  }
  void terminate() override {}
  void kill_tree() override {}

 private:
  std::string_view out_, err_;
  std::size_t piece_;
  Ends ends_;
};

class OneChild : public platform::Processes {
 public:
  explicit OneChild(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
  std::expected<std::unique_ptr<platform::ChildProcess>, std::string> spawn(const platform::SpawnRequest&) override {
    if (!child_) return std::unexpected(std::string("spawned twice"));
    return std::move(child_);
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

/// The lines the pump hands on: cut after each line feed, bytes that are not
/// UTF-8 replaced, a line longer than the bound once decoded cut into pieces
/// of whole characters that each fill it as far as the next character allows;
/// line ends dropped (after a cut, a piece holding nothing else is none); a
/// last line without its end counts.
std::vector<std::string> expected_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    std::string text = util::decode_utf8_lossy(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::string_view rest = text;
    bool cut = false;
    do {
      std::size_t size = 0;
      for (std::size_t length = 1; size < rest.size(); size += length) {
        (void)util::decode_utf8(rest.substr(size), length);
        if (size + length > OutputLines::kMaxLine) break;
      }
      std::string_view piece = rest.substr(0, size);
      rest.remove_prefix(size);
      while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!cut || !piece.empty()) lines.emplace_back(piece);
      cut = true;
    } while (!rest.empty());
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t first = in.byte();
  std::size_t piece = first / 2 % 64 + 1;
  std::string_view output = in.rest();
  bool on_stderr = first & 1;

  auto child = std::make_unique<PrintingChild>(on_stderr ? "" : output, on_stderr ? output : "", piece);
  auto supervisor = std::make_shared<NodeSupervisor>(std::make_shared<OneChild>(std::move(child)),
                                                     std::make_shared<FixedClock>());

  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines, milestones;
    bool exited = false;
  } seen;
  DaemonLaunch launch{.runtime = "node", .bundle = "daemon.js", .environment = {}, .working_dir = std::nullopt,
                      .node_address = "0x00000000000000000000000000000000000000aa",
                      .channel = [&seen](util::Json message) -> std::expected<void, std::string> {
                        std::lock_guard held(seen.lock);
                        const std::string& kind = message["kind"].get_ref<const std::string&>();
                        if (kind == "log") seen.lines.push_back(message["line"].get<std::string>());
                        if (kind == "milestone") seen.milestones.push_back(message["name"].get<std::string>());
                        if (kind == "exited") {
                          seen.exited = true;
                          seen.changed.notify_all();
                        }
                        return {};
                      }};
  if (!supervisor->supervisor_start(std::move(launch))) __builtin_trap();
  {
    std::unique_lock held(seen.lock);
    seen.changed.wait(held, [&] { return seen.exited; });
  }
  // Waits for the readers and the exit report; nothing runs after it.
  (void)supervisor->supervisor_stop(false);
  (void)supervisor->supervisor_snapshot().to_json();

  for (const std::string& line : seen.lines) fuzz::require(line.size() <= OutputLines::kMaxLine);
  fuzz::require(seen.lines == expected_lines(output));
  static constexpr std::string_view kOrder[] = {"progress", "handshaking", "ready"};
  std::size_t next = 0;
  for (const std::string& name : seen.milestones) {
    while (next < 3 && kOrder[next] != name) ++next;
    fuzz::require(next < 3);
    ++next;
  }
  return 0;
}
