/*
 * Runs blocking HTTP transfers on libcurl easy handles and turns the raw head and body into an
 * HttpResponse or a TransportError. Each call to transfer builds a fresh easy handle and wires it
 * to one Transfer record: on_header collects the latest response's headers, on_body buffers or
 * streams the body and reports the head once, and on_progress aborts when no data has come within
 * the read limit. Pooled requests share connections and DNS answers through the client's Share,
 * whose mutexes serialize libcurl's access to them; send_once requests bypass the share.
 * decode_body and its helpers turn a buffered body into UTF-8 by byte-order mark or declared
 * charset.
 */
#include "gateway/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "util/text.hpp"

namespace velmora::gateway {
namespace {

// Every entry point that touches libcurl calls this first; call_once runs the process-wide
// initialization a single time, even when clients are created on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Connections and DNS answers are shared between transfers of one client.
struct Share {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data value libcurl passes; the
  // access mode is ignored, so every lock is exclusive.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
};

// Per-transfer state that every callback gets as its user pointer; it lives on transfer's stack
// for the whole of curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponse response;
  const std::function<bool(std::uint16_t, const HeaderMap&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  // head_reported means on_head has been called; head_done means the blank line ending the latest
  // head has been seen, and only then does a failed transfer report a status.
  bool head_reported = false;
  bool head_done = false;
  // The header and body callbacks update this, so on_progress measures the time since the last
  // byte; because it starts at construction, connecting and waiting for the head count against the
  // read limit too.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> read_limit;
  bool read_limit_hit = false;
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// each head; returning n accepts the line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  t->last_progress = std::chrono::steady_clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): its headers replace the last ones.
    t->response.headers.clear();
    t->head_done = false;
    return n;
  }
  // The blank line after a head; a later status line, after a redirect, clears this again.
  if (line.empty()) {
    t->head_done = true;
    return n;
  }
  auto colon = line.find(':');
  // A line without a colon carries no header and is skipped.
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  // Names are stored lower-cased and values lose surrounding spaces and tabs; e.g. "Content-Type:
  // text/html " is stored as ("content-type", "text/html").
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

// Without on_data the whole body is buffered; with it nothing is kept, each piece goes to the
// callback, and a false answer returns CURL_WRITEFUNC_ERROR, which stops the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_progress = std::chrono::steady_clock::now();
  if (t->on_data == nullptr) {
    t->response.body.append(data, n);
    return n;
  }
  if (!t->head_reported) {
    // The first piece of the body: the head is complete.
    t->head_reported = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = static_cast<std::uint16_t>(status);
    if (!(*t->on_head)(t->response.status, t->response.headers)) return CURL_WRITEFUNC_ERROR;
  }
  return (*t->on_data)(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
}

// A nonzero return makes libcurl abort the transfer, and read_limit_hit lets transfer name the
// cause; e.g. with a 30000 ms read limit, 30.5 s without a header line or body piece aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->read_limit && std::chrono::steady_clock::now() - t->last_progress > *t->read_limit) {
    t->read_limit_hit = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Held on the heap behind a unique_ptr, so the address of share given to libcurl as lock userdata
// stays fixed for the client's life.
struct HttpClient::Impl {
  HttpLimits limits;
  HttpTrust trust;
  Share share;
  // Frees the share handle made in create; a create that failed to make one leaves it null.
  ~Impl() {
    if (share.handle != nullptr) curl_share_cleanup(share.handle);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpLimits limits, HttpTrust trust) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->trust = std::move(trust);
  // The lock functions and their userdata are set before any data kind is shared.
  impl->share.handle = curl_share_init();
  if (impl->share.handle == nullptr) return std::unexpected(std::string("cannot create a connection pool"));
  curl_share_setopt(impl->share.handle, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(impl->share.handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  curl_share_setopt(impl->share.handle, CURLSHOPT_USERDATA, &impl->share);
  curl_share_setopt(impl->share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl->share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // The constructor is private, hence new rather than make_shared.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<HttpResponse, TransportError> HttpClient::perform(const HttpRequest& request) const {
  // Null callbacks select on_body's buffered mode.
  return transfer(request, nullptr, nullptr);
}

std::expected<HttpResponse, TransportError> HttpClient::perform_streaming(
    const HttpRequest& request, const std::function<bool(std::uint16_t, const HeaderMap&)>& on_head,
    const std::function<bool(std::string_view)>& on_data) const {
  return transfer(request, &on_head, &on_data);
}

std::expected<HttpResponse, TransportError> HttpClient::transfer(
    const HttpRequest& request, const std::function<bool(std::uint16_t, const HeaderMap&)>* on_head,
    const std::function<bool(std::string_view)>* on_data) const {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(TransportError{"cannot start a transfer", false});
  // Frees the header list and then the easy handle on every return path, once curl_easy_perform no
  // longer uses them.
  struct Cleanup {
    CURL* curl;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
  } cleanup{curl};

  Transfer transfer;
  transfer.curl = curl;
  transfer.on_head = on_head;
  transfer.on_data = on_data;
  transfer.read_limit = impl_->limits.read;
  // libcurl writes its detailed message here during the perform, so the buffer must stay alive
  // until it returns.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (request.send_once) {
    // Outside the pool, on a connection nothing used before and nothing uses
    // after: libcurl resends only a request whose reused connection died. One
    // request on it over HTTP/1.1, so no refused stream is retried either.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  } else {
    // A pooled transfer reuses connections and DNS answers held by the client's share.
    curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share.handle);
  }
  // Keeps libcurl from using signals for its timeouts, since transfers run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only the web's own protocols, also after a redirect; certificates are checked.
  const char* protocols = impl_->trust.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Left empty, this keeps the system's certificate authorities.
  if (!impl_->trust.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, impl_->trust.ca_file.c_str());
  if (!request.send_once) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl check that the certificate names the host.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->limits.connect.count()));
  // Without total_limit the exchange has no overall cap; only the connect and read limits bound
  // it.
  if (request.total_limit) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count()));
  if (const auto& keepalive = impl_->limits.keepalive) {
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // The keepalive durations go to libcurl in whole seconds.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepalive->idle.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keepalive->interval.count()));
  }
  if (impl_->limits.read) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback runs only with NOPROGRESS off, and it is installed only when a read
    // limit exists.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // curl_slist_append copies the line, so the temporary string may go at the end of the
    // iteration.
    cleanup.headers = curl_slist_append(cleanup.headers, line.c_str());
  }
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl reads the body during the transfer: it must outlive this block.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    // The size is set explicitly, so libcurl does not measure the body with strlen and a body
    // holding NUL bytes is sent whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // No "Expect: 100-continue" round trip for a small JSON body.
    cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);

  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    // A read-limit abort is named first, then libcurl's detailed buffer, then the generic text for
    // the code.
    std::string message = transfer.read_limit_hit ? "no data from the server within the read limit"
                          : error[0] != '\0'         ? std::string(error)
                                                     : std::string(curl_easy_strerror(rc));
    long status = 0;
    // The status is read only after a complete head: a 200 head followed by a cut body gives
    // head_received true and status 200, while a failure before any head gives false and 0.
    if (transfer.head_done) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(TransportError{std::move(message), transfer.head_done, static_cast<std::uint16_t>(status)});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  // The transfer has already finished, so the return value of on_head is not looked at here.
  if (on_head != nullptr && !transfer.head_reported) {
    // An empty body: the head is all there was.
    transfer.head_reported = true;
    (*on_head)(transfer.response.status, transfer.response.headers);
  }
  // In streaming mode the body stays empty, because on_body never appended to it.
  return std::move(transfer.response);
}

// Bytes 0x80 and above pass, so UTF-8 text is allowed, while a value holding CR or LF is refused.
bool header_value_allowed(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// CURLU_NON_SUPPORT_SCHEME accepts any scheme, so only the shape is judged: a relative path such
// as "/v1" fails for lack of a scheme, and a URL with an empty host fails too.
bool absolute_url_with_host(const std::string& url) {
  global_init();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  char* host = nullptr;
  if (ok) ok = curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0';
  // The host string and the URL handle are freed whatever the outcome.
  curl_free(host);
  curl_url_cleanup(parsed);
  return ok;
}

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The whole type is lower-cased, and the first "charset=" is taken up to the next ';', then
// trimmed and unquoted; e.g. text/plain; Charset="UTF-16" gives Utf16Le. A missing or unknown name
// falls back to UTF-8.
Charset charset_of(std::optional<std::string_view> content_type) {
  if (!content_type) return Charset::Utf8;
  std::string type = lower(*content_type);
  auto at = type.find("charset=");
  if (at == std::string::npos) return Charset::Utf8;
  std::string_view name = std::string_view(type).substr(at + 8);
  name = name.substr(0, name.find(';'));
  name = util::trim(name);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  // A bare utf-16 label with no byte-order mark is read as little-endian.
  if (name == "utf-16le" || name == "utf-16") return Charset::Utf16Le;
  if (name == "utf-16be") return Charset::Utf16Be;
  // The labels that browsers read as windows-1252.
  for (std::string_view latin : {"iso-8859-1", "latin1", "l1", "us-ascii", "ascii", "windows-1252", "cp1252",
                                 "iso_8859-1", "cp819", "ibm819", "iso-ir-100", "csisolatin1", "x-cp1252"}) {
    if (name == latin) return Charset::Windows1252;
  }
  return Charset::Utf8;
}

// Reads two-byte units in the given byte order and writes them out as UTF-8.
std::string decode_utf16(std::string_view bytes, bool little) {
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    // A high surrogate pairs only when a full second unit follows and that unit is a low
    // surrogate; e.g. D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate becomes U+FFFD; every other unit is written as its own code point.
    util::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  // An odd final byte becomes one replacement character.
  if (i < bytes.size()) out += "\xEF\xBF\xBD";
  return out;
}

std::string decode_windows1252(std::string_view bytes) {
  static constexpr char32_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 to 0x9F are looked up in kHigh; every other byte is its own code point.
    util::append_utf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

}  // namespace

// A byte-order mark outranks the declared charset and is stripped before decoding.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  switch (charset_of(content_type)) {
    case Charset::Utf16Le: return decode_utf16(bytes, true);
    case Charset::Utf16Be: return decode_utf16(bytes, false);
    case Charset::Windows1252: return decode_windows1252(bytes);
    case Charset::Utf8: break;
  }
  return util::decode_utf8_lossy(bytes);
}

}  // namespace velmora::gateway
