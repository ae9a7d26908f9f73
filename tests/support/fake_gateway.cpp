#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// cpp-httplib's own pool has a fixed number of threads: enough hanging
// answers would starve every later connection. One thread per connection has
// no such ceiling; finished threads are joined as new connections come in.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    std::vector<Worker> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(workers_);
    }
    for (auto& worker : all) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

// Gives access to the listening socket, whose backlog the library sets small.
class Server final : public httplib::Server {
 public:
  int listening_socket() const { return svr_sock_; }
};

// The response the current connection thread is writing: set by the handler,
// read by the post-routing hook on the same thread just before the head goes
// out (each connection has its own thread and carries one request).
struct Outgoing {
  bool scripted = false;
  std::vector<std::string> content_types;
};
thread_local Outgoing t_outgoing;

// cpp-httplib always writes a status line once a handler returns; the only way
// to send nothing is to shut the connection's socket down first. The handler
// does not see the socket, so find it by its two ends.
bool shut_down_connection(int remote_port, int local_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in peer{}, self{};
    socklen_t peer_len = sizeof peer, self_len = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 || self.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == remote_port && ntohs(self.sin_port) == local_port) {
      ::shutdown(fd, SHUT_RDWR);
      return true;
    }
  }
  return false;
}

bool has_control_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check_answer(const FakeResponse& answer) {
  if (answer.status < 100 || answer.status > 999) throw std::invalid_argument("fake gateway: status out of range");
  if (!answer.body.empty() && !answer.chunks.empty())
    throw std::invalid_argument("fake gateway: an answer has either a body or chunks");
  for (const auto& [name, value] : answer.headers) {
    auto key = lower(name);
    if (key.empty() || has_control_break(name) || has_control_break(value) ||
        name.find(':') != std::string::npos)
      throw std::invalid_argument("fake gateway: header cannot be sent: " + name);
    if (key == "content-length" || key == "transfer-encoding" || key == "connection" || key == "keep-alive")
      throw std::invalid_argument("fake gateway: framing header is the fake's own: " + name);
  }
}

// Headers the library adds to a request itself; the client never sent them.
constexpr std::string_view kLibraryRequestHeaders[] = {"remote_addr", "remote_port", "local_addr", "local_port"};

std::vector<std::pair<std::string, std::string>> sent_headers(const httplib::Headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : headers) out.emplace_back(lower(name), value);
  // The library's entry is the last of its name (a client may send the same name).
  for (auto name : kLibraryRequestHeaders) {
    auto last = std::find_if(out.rbegin(), out.rend(), [&](const auto& h) { return h.first == name; });
    if (last != out.rend()) out.erase(std::next(last).base());
  }
  return out;
}

}  // namespace

FakeResponse json_response(int status, std::string body) {
  FakeResponse answer;
  answer.status = status;
  answer.headers = {{"content-type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

FakeResponse event_stream(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  FakeResponse answer;
  answer.headers = {{"content-type", "text/event-stream"}};
  for (std::size_t i = 0; i < pieces.size(); ++i)
    answer.chunks.emplace_back(i == 0 ? std::chrono::milliseconds{0} : gap, std::move(pieces[i]));
  return answer;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::size_t LoggedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(headers, [&](const auto& h) { return h.first == name; }));
}

struct FakeGateway::Impl {
  struct Script {
    std::vector<FakeResponse> answers;
    std::size_t next = 0;
  };

  Server server;
  std::thread listener;
  std::uint16_t port = 0;
  std::atomic<bool> listen_returned{false};

  mutable std::mutex mutex;
  std::condition_variable changed;  // arrivals, releases, stopping
  std::vector<LoggedRequest> log;
  std::map<std::pair<std::string, std::string>, Script, std::less<>> scripts;
  std::uint64_t hang_generation = 0;
  bool stopping = false;

  // Waits `delay` unless the fake stops first; false when stopping.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    if (delay.count() > 0) changed.wait_for(lock, delay, [&] { return stopping; });
    return !stopping;
  }

  FakeResponse take_answer(const std::string& method, const std::string& target) {
    auto it = scripts.find(std::pair{method, target});
    if (it == scripts.end())
      return json_response(404, R"({"error":{"type":"not_found","message":"no route"}})");
    auto& script = it->second;
    const auto& answer = script.answers[std::min(script.next, script.answers.size() - 1)];
    if (script.next < script.answers.size()) ++script.next;
    return answer;
  }

  void handle(const httplib::Request& req, httplib::Response& res, std::string body) {
    FakeResponse answer;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      log.push_back({req.method, req.target, std::move(body), sent_headers(req.headers)});
      answer = take_answer(req.method, req.target);
      generation = hang_generation;
    }
    changed.notify_all();

    // The library would compress the body for a client that accepts gzip or
    // br; the fake sends the scripted bytes. The request object is the
    // library's own non-const local, handed over as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

    pause(answer.delay);
    if (answer.hang) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || hang_generation != generation; });
    }
    if (answer.cut == FakeResponse::Cut::BeforeHead) {
      shut_down_connection(req.remote_port, req.local_port);
      res.status = 500;  // written into a closed socket: never arrives
      return;
    }

    res.status = answer.status;
    t_outgoing = {true, {}};
    for (const auto& [name, value] : answer.headers) {
      if (lower(name) == "content-type")
        t_outgoing.content_types.push_back(value);
      else
        res.headers.emplace(name, value);
    }

    const bool cut = answer.cut == FakeResponse::Cut::MidBody;
    if (!answer.chunks.empty()) {
      res.set_chunked_content_provider(
          "", [this, chunks = std::move(answer.chunks), cut](std::size_t, httplib::DataSink& sink) {
            for (const auto& [delay, piece] : chunks) {
              if (!pause(delay)) return false;
              // The library takes an empty write for the end of the data.
              if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
            }
            if (cut) return false;  // the library then closes without the final chunk
            sink.done();
            return true;
          });
    } else if (cut) {
      const auto announced = answer.body.size() + FakeResponse::kMidBodyMissing;
      res.set_content_provider(announced, "",
                               [body = std::move(answer.body)](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
                                 if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
                                 return false;  // the library then closes the connection
                               });
    } else {
      res.body = std::move(answer.body);
    }
  }

  // Runs after the library added its own headers, just before the head is
  // written: only scripted content types go out (the library adds text/plain
  // to any body, and an empty one for content providers).
  static void finish_headers(httplib::Response& res) {
    if (!t_outgoing.scripted) return;
    res.headers.erase("Content-Type");
    for (auto& type : t_outgoing.content_types) res.headers.emplace("Content-Type", std::move(type));
    t_outgoing = {};
  }
};

FakeGateway::FakeGateway() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  server.new_task_queue = [] { return new ThreadPerConnection; };
  server.set_keep_alive_max_count(1);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, req.body);
  };
  // Left to itself, the library reads a POST, PUT or PATCH that has neither
  // Content-Length nor Transfer-Encoding until the client closes (or its 5 s
  // read limit), where HTTP says such a request has no body.
  auto reading_handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& read) {
    std::string body;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      read([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    impl->handle(req, res, std::move(body));
  };
  // Path patterns are matched against the decoded path, which may hold a line break.
  const std::string any = R"([\s\S]*)";
  server.Get(any, handler);
  server.Options(any, handler);
  server.Post(any, reading_handler);
  server.Put(any, reading_handler);
  server.Patch(any, reading_handler);
  server.Delete(any, reading_handler);
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { Impl::finish_headers(res); });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake gateway: cannot bind 127.0.0.1");
  impl_->port = static_cast<std::uint16_t>(port);
  // Many clients may connect at once (tests of concurrency): a longer queue of
  // pending connections than the library's, so none waits for a SYN retry.
  ::listen(server.listening_socket(), SOMAXCONN);

  impl_->listener = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->listen_returned.store(true);
  });
  while (!server.is_running() && !impl_->listen_returned.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    impl_->listener.join();
    throw std::runtime_error("fake gateway: cannot listen on 127.0.0.1");
  }
}

FakeGateway::~FakeGateway() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  impl_->listener.join();
}

std::string FakeGateway::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::uint16_t FakeGateway::port() const { return impl_->port; }

void FakeGateway::on(std::string method, std::string target, std::vector<FakeResponse> answers) {
  for (const auto& answer : answers) check_answer(answer);
  std::lock_guard lock(impl_->mutex);
  auto key = std::pair{std::move(method), std::move(target)};
  if (answers.empty())
    impl_->scripts.erase(key);
  else
    impl_->scripts[std::move(key)] = {std::move(answers), 0};
}

std::vector<LoggedRequest> FakeGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeGateway::count(std::string_view method, std::string_view target) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      impl_->log, [&](const LoggedRequest& r) { return r.method == method && r.target == target; }));
}

bool FakeGateway::wait_for_requests(std::string_view method, std::string_view target, std::size_t n) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return static_cast<std::size_t>(std::ranges::count_if(impl_->log, [&](const LoggedRequest& r) {
             return r.method == method && r.target == target;
           })) >= n;
  });
}

void FakeGateway::release_hangs() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->hang_generation;
  }
  impl_->changed.notify_all();
}

std::string closed_port_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("closed_port_url: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("closed_port_url: cannot bind 127.0.0.1");
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace velmora::testing
