// velmora-run: drives the program's commands without a window. Reads JSON
// lines {"id":…,"cmd":"…","args":{…}} on standard input and writes one JSON
// line per event: {"id":…,"channel":<message>} for each channel message and
// {"id":…,"ok":<reply>} or {"id":…,"err":<rejection>} for the answer.
// Asynchronous commands run concurrently; it ends when input has closed and
// every call has answered.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "commands/dispatcher.hpp"
#include "util/json_text.hpp"

namespace {

using velmora::commands::json;

class Output {
 public:
  void write(const json& line) {
    std::string text = velmora::util::json_text(line);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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
  std::mutex mutex_;
  std::mutex count_mutex_;
  std::condition_variable idle_;
  int outstanding_ = 0;
};

class LineResolver final : public velmora::commands::Resolver {
 public:
  LineResolver(Output& out, json id) : out_(out), id_(std::move(id)) { out_.started(); }
  void resolve(json reply) override { answer("ok", std::move(reply)); }
  void reject(json error) override { answer("err", std::move(error)); }

 private:
  void answer(const char* key, json value) {
    if (done_.exchange(true)) return;
    out_.write(json{{"id", id_}, {key, std::move(value)}});
    out_.finished();
  }
  Output& out_;
  json id_;
  std::atomic<bool> done_{false};
};

/// Channel messages become {"id":…,"channel":<message>} lines; end markers are not written.
class LineChannelSink final : public velmora::commands::ChannelSink {
 public:
  LineChannelSink(Output& out, json id) : out_(out), id_(std::move(id)) {}
  void push(std::uint32_t, json delivery) override {
    if (!delivery.contains("message")) return;
    out_.write(json{{"id", id_}, {"channel", std::move(delivery["message"])}});
  }

 private:
  Output& out_;
  json id_;
};

}  // namespace

int main() {
  Output out;
  std::uint32_t next_channel = 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.write(json{{"id", request.is_object() && request.contains("id") ? request["id"] : json()},
                     {"err", "invalid request line: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"}});
      continue;
    }
    json id = request.contains("id") ? request["id"] : json();
    std::string cmd = request["cmd"].get<std::string>();
    json args = request.contains("args") && !request["args"].is_null() ? request["args"] : json::object();

    auto resolver = std::make_shared<LineResolver>(out, id);
    const auto* spec = velmora::commands::find_command(cmd, velmora::commands::command_table());
    if (spec != nullptr && spec->takes_channel && args.is_object()) {
      args["channel"] = "__CHANNEL__:" + std::to_string(next_channel++);
    }
    velmora::commands::Call call{std::move(args), "main", resolver, std::make_shared<LineChannelSink>(out, id)};
    if (!velmora::commands::dispatch_command(cmd, std::move(call))) {
      resolver->reject(velmora::commands::not_found_text(cmd));
    }
  }
  out.wait_idle();
  std::fflush(nullptr);
  std::quick_exit(0);
}
