#include "runner.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/services.hpp"
#include "util/json.hpp"
#include "util/secret.hpp"

namespace velmora::runner {
namespace {

using commands::json;

class Output {
 public:
  explicit Output(std::FILE* out) : out_(out) {}

  void write(const json& line) {
    std::string text = util::json_text(line);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  void started() {
    std::lock_guard lock(count_mutex_);
    ++outstanding_;
  }
  void finished() {
    std::lock_guard lock(count_mutex_);
    --outstanding_;
    idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(count_mutex_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  std::FILE* out_;
  std::mutex mutex_;
  std::mutex count_mutex_;
  std::condition_variable idle_;
  int outstanding_ = 0;
};

json line_of(const json& id, const char* key, json value) {
  json line = json::object();
  line["id"] = id;
  line[key] = std::move(value);
  return line;
}

class LineResolver final : public commands::Resolver {
 public:
  LineResolver(Output& out, json id) : out_(out), id_(std::move(id)) { out_.started(); }
  void resolve(json reply) override { answer("ok", std::move(reply)); }
  void reject(json error) override { answer("err", std::move(error)); }

 private:
  void answer(const char* key, json value) {
    if (done_.exchange(true)) return;
    out_.write(line_of(id_, key, std::move(value)));
    out_.finished();
  }
  Output& out_;
  json id_;
  std::atomic<bool> done_{false};
};

/// Channel messages become {"id":…,"channel":<message>} lines; end markers are not written.
class LineChannelSink final : public commands::ChannelSink {
 public:
  LineChannelSink(Output& out, json id) : out_(out), id_(std::move(id)) {}
  void push(std::uint32_t, json delivery) override {
    if (!delivery.contains("message")) return;
    out_.write(line_of(id_, "channel", std::move(delivery["message"])));
  }

 private:
  Output& out_;
  json id_;
};

/// Ends the process once, whoever asks first (an exit request's thread or the
/// end of input).
[[noreturn]] void end_process(int code) {
  static std::once_flag once;
  std::call_once(once, [code] {
    std::fflush(nullptr);
    std::quick_exit(code);
  });
  std::abort();  // not reached: the first caller ended the process
}

constexpr const char* kShape = "invalid request line: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}";

}  // namespace

int run(std::istream& in, std::FILE* out_file, commands::CommandTable extra, const app::StartupOptions& options) {
  Output out(out_file);
  std::atomic<bool> accepting{true};
  std::atomic<int> requested_exit{-1};
  std::atomic<app::AppServices*> running{nullptr};
  // As the program does at exit: a node the run started does not outlive it.
  auto stop_node = [&running] {
    if (app::AppServices* services = running.load()) (void)services->states.node->supervisor->supervisor_stop(false);
  };

  // An exit request ends the run once the calls in flight have answered, even
  // while input stays open.
  auto on_exit = [&out, &accepting, &requested_exit, &stop_node](int code) {
    accepting = false;
    requested_exit = code;
    std::thread([&out, &stop_node, code] {
      out.wait_idle();
      stop_node();
      end_process(code);
    }).detach();
  };
  auto started = app::start_services(app::system_seams(), app::make_headless_handle(on_exit), options);
  if (!started) {
    std::fprintf(stderr, "%s: %s\n", started.error().text.c_str(), started.error().detail.c_str());
    return 101;
  }
  app::AppServices* services = started->get();
  running = services;

  std::uint32_t next_channel = 1;
  std::string line;
  while (accepting && std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = util::parse_json(line);
    // A line can carry a secret (an imported key): the parsed request is all
    // that is needed from here, and its arguments move on without a copy.
    util::wipe(line);
    if (!parsed) {
      out.write(line_of(nullptr, "err", "invalid request line: " + parsed.error()));
      continue;
    }
    json& request = *parsed;
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.write(line_of(request.is_object() && request.contains("id") ? request["id"] : json(), "err", kShape));
      continue;
    }
    json id = request.contains("id") ? request["id"] : json();
    std::string cmd = request["cmd"].get<std::string>();
    json args = request.contains("args") && !request["args"].is_null() ? std::move(request["args"]) : json::object();

    auto resolver = std::make_shared<LineResolver>(out, id);
    const commands::CommandSpec* spec = commands::find_command(cmd, commands::command_table());
    if (spec == nullptr) spec = commands::find_command(cmd, extra);
    if (spec == nullptr) {
      resolver->reject(commands::not_found_text(cmd));
      continue;
    }
    if (spec->takes_channel && args.is_object()) args["channel"] = "__CHANNEL__:" + std::to_string(next_channel++);
    commands::Call call{std::move(args), "main", resolver, std::make_shared<LineChannelSink>(out, id), services};
    // As in the window: every call is dispatched on the main thread, where
    // sync commands run and async ones are handed to the pool.
    services->handle->post_to_main(
        [spec, call = std::move(call)]() mutable { commands::run_command(*spec, std::move(call)); });
  }
  out.wait_idle();
  if (int code = requested_exit.load(); code >= 0) end_process(code);
  stop_node();
  std::fflush(nullptr);
  return 0;
}

}  // namespace velmora::runner
