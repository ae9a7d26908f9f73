// The fake gateway, seen from libcurl: what a client of it gets for each
// scripted answer, and what the fake records of each request.

#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Cut = FakeResponse::Cut;

// Runs once during static initialization, before any test; each test that uses libcurl asserts
// this flag first, so a failed init fails that test rather than crashing in curl.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// Describes one request: a missing body means no request body is set, and each header is a raw
// "Name: value" line handed to libcurl.
struct Call {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::vector<std::string> headers;
};

// code is libcurl's transport result; status stays 0 when no response line arrived, as in the cut
// and refused-connection tests.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values as sent
  std::string body;

  // Returns every value of a header in arrival order, so repeated headers such as set-cookie all
  // appear; name must be given in lower case, because the keys are lower-cased.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers)
      if (key == name) out.push_back(value);
    return out;
  }
};

// libcurl write callback: returning the full byte count tells libcurl that everything was taken,
// while any other count aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<Reply*>(out)->body.append(data, size * n);
  return size * n;
}

// libcurl passes one header line per call, including the status line and the blank line that ends
// the head; both are dropped, the blank one because it has no colon. Only the first colon splits,
// e.g. "Set-Cookie: a=1; Path=/\r\n" gives "set-cookie" and "a=1; Path=/".
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (line.starts_with("HTTP/") || colon == std::string::npos) return size * n;
  if (line.ends_with("\r\n")) line.resize(line.size() - 2);
  std::string name = line.substr(0, colon);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto value = line.substr(colon + 1);
  // Removing exactly one space keeps scripted padding, so "  42 " written after "x: " arrives as "
  // 42 ", trailing space included.
  if (value.starts_with(' ')) value.erase(0, 1);  // the one space the server writes after the colon
  static_cast<Reply*>(out)->headers.emplace_back(std::move(name), std::move(value));
  return size * n;
}

// Each call uses a fresh easy handle, so no connection or state is shared between calls or
// threads.
Reply fetch(const Call& call) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // fetch runs on many threads at once in the hang test, and NOSIGNAL keeps libcurl from using
  // signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);  // only so a broken fake cannot stall the suite
  // HEAD uses NOBODY so libcurl does not wait for a body that a HEAD reply never has; other verbs
  // only replace the method name.
  if (call.method == "HEAD")
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (call.method != "GET")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes rather than
  // measuring up to a NUL.
  if (call.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, call.body->data());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  reply.code = curl_easy_perform(curl);
  // The status is read even after a failed transfer; it stays 0 when the server sent no status
  // line.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// Sends a GET for target, appended to the fake's base URL.
Reply get(const FakeGateway& fake, const std::string& target) { return fetch({.url = fake.url() + target}); }

// The script is a queue: each request takes the next answer until one is left, which then answers
// every later request; count includes all four.
TEST(FakeGateway, AnswersInQueueOrderAndTheLastAnswerStays) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  fake.on("GET", "/v1/models", {json_response(503, R"({"n":1})"), json_response(200, R"({"n":2})"),
                                 json_response(200, R"({"n":3})")});
  struct Row {
    long status;
    std::string body;
  };
  const std::vector<Row> rows = {
      {503, R"({"n":1})"}, {200, R"({"n":2})"}, {200, R"({"n":3})"}, {200, R"({"n":3})"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    auto reply = get(fake, "/v1/models");
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, rows[i].status);
    EXPECT_EQ(reply.body, rows[i].body);
    EXPECT_EQ(reply.values("content-type"), std::vector<std::string>{"application/json"});
  }
  EXPECT_EQ(fake.count("GET", "/v1/models"), 4u);
}

TEST(FakeGateway, RoutesByMethodAndExactTarget) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  const std::vector<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  // The same target is scripted under every method with a different body, so routing that ignored
  // the method would return the wrong body.
  for (const auto& method : methods) fake.on(method, "/v1/thing?a=1&b=%20", {json_response(200, '"' + method + '"')});
  fake.on("GET", "/v1/models/a%0Ab%2F", {json_response(200, R"("odd path")")});
  fake.on("HEAD", "/v1/head", {json_response(204, "")});

  struct Row {
    std::string method, target;
    long status;
    std::string body;
  };
  const std::string no_route = R"({"error":{"type":"not_found","message":"no route"}})";
  std::vector<Row> rows;
  for (const auto& method : methods) rows.push_back({method, "/v1/thing?a=1&b=%20", 200, '"' + method + '"'});
  rows.push_back({"GET", "/v1/models/a%0Ab%2F", 200, R"("odd path")"});
  rows.push_back({"HEAD", "/v1/head", 204, ""});
  // "+" and "%20" both stand for a space once decoded, yet this gets 404: targets are matched byte
  // for byte without decoding.
  rows.push_back({"GET", "/v1/thing?a=1&b=+", 404, no_route});  // the query is compared as sent
  rows.push_back({"GET", "/v1/thing", 404, no_route});
  rows.push_back({"GET", "/v1/head", 404, no_route});  // HEAD is its own method
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    auto reply = fetch({.method = row.method, .url = fake.url() + row.target});
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
  }
  // requests() also logs the unrouted 404s, in arrival order, which is why its size equals the
  // number of rows.
  auto log = fake.requests();
  ASSERT_EQ(log.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(log[i].method, rows[i].method);
    EXPECT_EQ(log[i].target, rows[i].target);
  }
}

// A request without Content-Length or Transfer-Encoding has no body: bytes
// after its head belong to no request and must not be read as its body.
TEST(FakeGateway, ARequestWithoutLengthHasNoBody) {
  FakeGateway fake;
  fake.on("POST", "/v1/auth/logout", {json_response(200, "{}")});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(fake.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A raw socket is needed because the request must carry trailing bytes with no length header,
  // which libcurl would not send.
  const std::string sent = "POST /v1/auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nnot a body";
  ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  std::string answer;
  char buffer[4096];
  // Reads until recv returns 0 or an error, so this relies on the fake closing the connection
  // after answering.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, "");
}

TEST(FakeGateway, SendsHeadersAsScripted) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  FakeResponse answer;
  // Two set-cookie lines in different cases, padded and empty values and non-UTF-8 bytes must all
  // arrive byte for byte, with repeated names kept apart.
  answer.headers = {{"Set-Cookie", "velm_session=one; Path=/"},
                    {"set-cookie", "other=two"},
                    {"x-velmora-quota-remaining-jobs", "  42 "},
                    {"x-velmora-quota-tier", ""},
                    {"x-velmora-quota-limit-jobs", "4\xc3\xa9\xff"},
                    {"Content-Type", "application/json; charset=iso-8859-1"}};
  answer.body = "{}";
  fake.on("GET", "/h", {answer});
  // A response with no scripted Content-Type must go out without one.
  fake.on("GET", "/plain", {FakeResponse{.body = "no type"}});

  auto reply = get(fake, "/h");
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.values("set-cookie"), (std::vector<std::string>{"velm_session=one; Path=/", "other=two"}));
  EXPECT_EQ(reply.values("x-velmora-quota-remaining-jobs"), std::vector<std::string>{"  42 "});
  EXPECT_EQ(reply.values("x-velmora-quota-tier"), std::vector<std::string>{""});
  EXPECT_EQ(reply.values("x-velmora-quota-limit-jobs"), std::vector<std::string>{"4\xc3\xa9\xff"});
  EXPECT_EQ(reply.values("content-type"), std::vector<std::string>{"application/json; charset=iso-8859-1"});

  auto plain = get(fake, "/plain");
  EXPECT_EQ(plain.body, "no type");
  EXPECT_TRUE(plain.values("content-type").empty()) << "the library's default type must not go out";
}

TEST(FakeGateway, SendsTheScriptedBytesToAClientThatAcceptsCompression) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  const std::string body = R"({"data":")" + std::string(4000, 'a') + R"("})";
  auto chunked = json_response(200, "");
  // The headers come from json_response, and the same body is split at byte 100 into two chunks
  // with no delay.
  chunked.chunks = {{0ms, body.substr(0, 100)}, {0ms, body.substr(100)}};
  fake.on("GET", "/whole", {json_response(200, body)});
  fake.on("GET", "/chunked", {chunked});
  for (const std::string target : {"/whole", "/chunked"}) {
    SCOPED_TRACE(target);
    // The header is set by hand, so libcurl does not decompress anything; a compressed answer
    // would show up as a changed body or a content-encoding header.
    auto reply = fetch({.url = fake.url() + target, .headers = {"Accept-Encoding: gzip, br"}});
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, body);
    EXPECT_TRUE(reply.values("content-encoding").empty());
  }
  for (const auto& request : fake.requests()) EXPECT_EQ(request.header("accept-encoding"), "gzip, br");
}

TEST(FakeGateway, LogsMethodTargetHeadersAndRawBody) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  const std::string body = std::string(R"({"address":"0xAb"})") + "\xff\x00tail";
  auto reply = fetch({.method = "POST",
                      .url = fake.url() + "/v1/jobs?limit=5&cursor=a%20b",
                      .body = body,
                      .headers = {"Authorization: Bearer  tok", "Content-Type: application/json", "X-Twice: 1",
                                  "x-twice: 2"}});
  // No route matches, yet the request is still logged in full.
  EXPECT_EQ(reply.status, 404);

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& request = log[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/jobs?limit=5&cursor=a%20b");
  EXPECT_EQ(request.body, body);
  // The value is logged as sent, double space included.
  EXPECT_EQ(request.header("authorization"), "Bearer  tok");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("content-length"), std::to_string(body.size()));
  // Both lines are kept, counted under the lower-cased name.
  EXPECT_EQ(request.header_count("x-twice"), 2u);
  EXPECT_FALSE(request.header("cookie").has_value());
  for (const auto& [name, value] : request.headers) {
    SCOPED_TRACE(name);
    for (char c : name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
    // The library adds the connection's addresses as headers; the client sent none.
    EXPECT_NE(name, "remote_addr");
    EXPECT_NE(name, "local_port");
  }
}

TEST(FakeGateway, WaitsTheScriptedDelayBeforeAnswering) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  auto slow = json_response(200, "{}");
  slow.delay = 300ms;
  fake.on("GET", "/slow", {slow});
  auto start = std::chrono::steady_clock::now();
  auto reply = get(fake, "/slow");
  EXPECT_EQ(reply.status, 200);
  // Only a lower bound is checked, since scheduling can add time but the delay must never be
  // shortened.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(FakeGateway, HangingRequestsHoldNoOtherRequestBack) {
  ASSERT_TRUE(curl_ready);
  auto fake = std::make_unique<FakeGateway>();
  auto hang = json_response(200, R"({"late":true})");
  hang.hang = true;
  fake->on("POST", "/v1/chat/completions", {hang});
  fake->on("GET", "/v1/credit/info", {json_response(200, "{}")});

  constexpr std::size_t kHanging = 80;  // more than any fixed pool of server threads
  std::atomic<std::size_t> finished{0};
  std::vector<Reply> replies(kHanging);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kHanging; ++i)
    clients.emplace_back([&, i, url = fake->url()] {
      replies[i] = fetch({.method = "POST", .url = url + "/v1/chat/completions", .body = "{}"});
      ++finished;
    });
  // If not every hanging request arrives, the fake is destroyed first so the blocked clients get
  // answers. Otherwise the threads could not be joined, and destroying joinable std::thread
  // objects calls std::terminate.
  if (!fake->wait_for_requests("POST", "/v1/chat/completions", kHanging)) {
    fake.reset();  // answers whatever arrives, so the clients end
    for (auto& client : clients) client.join();
    FAIL() << "only " << finished.load() << " of " << kHanging << " hanging requests arrived";
  }

  // An ordinary request answered while 80 requests hang shows that hangs do not use up anything
  // ordinary requests need.
  auto other = get(*fake, "/v1/credit/info");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(finished.load(), 0u) << "a hanging request was answered before its release";

  fake->release_hangs();
  for (auto& client : clients) client.join();
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, R"({"late":true})");
  }
}

TEST(FakeGateway, AHangReleasedEarlierDoesNotReleaseALaterOne) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  FakeResponse hang{.hang = true};
  fake.on("GET", "/h", {hang});
  // This release happens before any hanging request exists and must not apply to one that arrives
  // later.
  fake.release_hangs();
  std::atomic<bool> done{false};
  std::thread client([&] {
    get(fake, "/h");
    done = true;
  });
  EXPECT_TRUE(fake.wait_for_requests("GET", "/h", 1));
  fake.on("GET", "/ok", {json_response(200, "{}")});
  EXPECT_EQ(get(fake, "/ok").status, 200);
  // The hang still holds after the route table changed and another request was answered.
  EXPECT_FALSE(done.load());
  // The second release frees the waiting client so the join can finish.
  fake.release_hangs();
  client.join();
}

TEST(FakeGateway, DestroyingTheFakeEndsAHangingRequest) {
  ASSERT_TRUE(curl_ready);
  Reply reply;
  std::thread client;
  {
    FakeGateway fake;
    FakeResponse hang = json_response(200, "{}");
    hang.hang = true;
    fake.on("GET", "/h", {hang});
    // The thread copies the URL up front because fake is destroyed while the request still hangs.
    client = std::thread([&, url = fake.url()] { reply = fetch({.url = url + "/h"}); });
    EXPECT_TRUE(fake.wait_for_requests("GET", "/h", 1));
  }
  client.join();
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
}

TEST(FakeGateway, CutsConnectionsWhereScripted) {
  ASSERT_TRUE(curl_ready);
  struct Row {
    std::string name;
    FakeResponse answer;
    CURLcode code;
    long status;
    std::string received;
  };
  auto before_head = json_response(200, "{}");
  before_head.cut = Cut::BeforeHead;
  auto slow_before_head = before_head;
  slow_before_head.delay = 50ms;
  auto mid_body = json_response(200, R"({"models":[)");
  mid_body.cut = Cut::MidBody;
  auto mid_error_body = json_response(500, R"({"error":)");
  mid_error_body.cut = Cut::MidBody;
  auto mid_stream = event_stream({"data: {\"a\":1}\n\n", "data: {\"a\""});
  mid_stream.cut = Cut::MidBody;
  // BeforeHead closes without sending anything, so libcurl reports CURLE_GOT_NOTHING with status
  // 0, with or without a delay. MidBody sends the head and part of the body, so libcurl gets the
  // status and partial bytes and reports CURLE_PARTIAL_FILE.
  const std::vector<Row> rows = {
      {"before the head", before_head, CURLE_GOT_NOTHING, 0, ""},
      {"before the head, after a delay", slow_before_head, CURLE_GOT_NOTHING, 0, ""},
      {"in a 200 body", mid_body, CURLE_PARTIAL_FILE, 200, R"({"models":[)"},
      {"in a 500 body", mid_error_body, CURLE_PARTIAL_FILE, 500, R"({"error":)"},
      {"in a stream", mid_stream, CURLE_PARTIAL_FILE, 200, "data: {\"a\":1}\n\ndata: {\"a\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake for each row keeps count() per row.
    FakeGateway fake;
    fake.on("GET", "/cut", {row.answer});
    auto reply = get(fake, "/cut");
    EXPECT_EQ(reply.code, row.code) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.received);
    EXPECT_EQ(fake.count("GET", "/cut"), 1u) << "sent once, never retried by the client";
  }
}

TEST(FakeGateway, StreamsChunksInOrder) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  // A zero-length chunk ends a chunked body, so the empty piece must be skipped, or the pieces
  // after it would be lost.
  const std::vector<std::string> pieces = {"data: {\"n\":1}\n\n", "data: {\"n\"", ":2}\n\n", "", ": note\n\n",
                                           "data: [DONE]\n\n"};
  fake.on("POST", "/v1/chat/completions", {event_stream(pieces, 5ms)});
  auto reply = fetch({.method = "POST", .url = fake.url() + "/v1/chat/completions", .body = "{}"});
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  std::string all;
  for (const auto& piece : pieces) all += piece;
  EXPECT_EQ(reply.body, all) << "an empty piece must not end the stream";
  EXPECT_EQ(reply.values("transfer-encoding"), std::vector<std::string>{"chunked"});
  EXPECT_EQ(reply.values("content-type"), std::vector<std::string>{"text/event-stream"});
}

TEST(FakeGateway, AnswersAnEmptyBodyWithLengthZero) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  // A response that sets only a status gets Content-Length 0 and no Content-Type.
  fake.on("GET", "/empty", {FakeResponse{.status = 502}});
  auto reply = get(fake, "/empty");
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.values("content-length"), std::vector<std::string>{"0"});
  EXPECT_TRUE(reply.values("content-type").empty());
}

TEST(FakeGateway, RefusesScriptsItCannotSend) {
  FakeGateway fake;
  struct Row {
    std::string name;
    FakeResponse answer;
  };
  // Each row must be refused: headers the fake writes itself (in any case), a value that would
  // inject a header line, invalid names, both a body and chunks, and status 42.
  const std::vector<Row> rows = {
      {"content-length", FakeResponse{.headers = {{"Content-Length", "5"}}}},
      {"transfer-encoding", FakeResponse{.headers = {{"transfer-encoding", "chunked"}}}},
      {"connection", FakeResponse{.headers = {{"Connection", "keep-alive"}}}},
      {"line break in a value", FakeResponse{.headers = {{"x-a", "1\r\nx-b: 2"}}}},
      {"colon in a name", FakeResponse{.headers = {{"x:a", "1"}}}},
      {"empty name", FakeResponse{.headers = {{"", "1"}}}},
      {"body and chunks", FakeResponse{.body = "x", .chunks = {{0ms, "y"}}}},
      {"status", FakeResponse{.status = 42}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The bad answer comes second, so the whole script is checked before any part of it is
    // installed.
    EXPECT_THROW(fake.on("GET", "/x", {json_response(200, "{}"), row.answer}), std::invalid_argument);
  }
  EXPECT_EQ(get(fake, "/x").status, 404) << "a refused script leaves nothing behind";
}

TEST(FakeGateway, AnEmptyScriptRemovesTheRoute) {
  ASSERT_TRUE(curl_ready);
  FakeGateway fake;
  fake.on("GET", "/x", {json_response(200, "{}")});
  EXPECT_EQ(get(fake, "/x").status, 200);
  // An empty script removes the route, so requests fall back to the default 404.
  fake.on("GET", "/x", {});
  EXPECT_EQ(get(fake, "/x").status, 404);
}

TEST(ClosedPortUrl, RefusesTheConnection) {
  ASSERT_TRUE(curl_ready);
  // A connection to closed_port_url() is refused, so no status line ever arrives.
  auto reply = fetch({.url = closed_port_url() + "/v1/models"});
  EXPECT_EQ(reply.code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(reply.status, 0);
}

}  // namespace
}  // namespace velmora::testing
