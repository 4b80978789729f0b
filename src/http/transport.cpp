#include "http/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "base/log.h"
#include "base/text.h"

namespace http {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kHappyEyeballsMs = 300;
constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);
constexpr size_t kBodySlack = 64;
// A body of unknown length grows as a string does up to this size; past it, it gets room for
// the whole body bound at once, so that it is never copied whole to grow (held twice). The
// room is address space: the kernel backs only the pages the body fills.
constexpr size_t kGrowInPlaceFrom = 1 << 20;
// libcurl refuses a header line longer than this (CURL_MAX_HTTP_HEADER) with "Out of memory";
// all the lines of one response together may take a few times as much.
constexpr size_t kMaxHeaderLine = 100 << 10;
constexpr size_t kMaxHeaderBytes = 256 << 10;
// libcurl refuses to send a request whose line and header fields take more (DYN_HTTP_REQUEST).
constexpr size_t kMaxRequestHead = 1 << 20;

// Raised by CancelTransfersInFlight; a transfer begun under an older value ends.
std::atomic<uint64_t> cancel_epoch{0};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    // A peer closing mid-write must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// Requests to the machine itself never go through a proxy.
bool IsLoopbackHost(std::string host) {
  if (base::EqualFoldAscii(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned char addr[16];
  if (inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), addr) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(addr, addr + 16, kLoopback6);
  }
  return false;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when the URL names none

  // "scheme://host[:port]": the server, without what names a resource on it.
  std::string Origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
};

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &value, 0) == CURLUE_OK) parts.scheme = value;
    curl_free(value);
    value = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &value, 0) == CURLUE_OK) parts.host = value;
    curl_free(value);
    value = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &value, 0) == CURLUE_OK) parts.port = value;
    curl_free(value);
  }
  curl_url_cleanup(u);
  return parts;
}

// The method as error texts name the operation: its first letter capital, "Get", "Post".
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(tolower(op[i]));
  return op;
}

bool HasForbiddenByte(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why a transfer was broken off by one of the callbacks below.
enum class Abort {
  kNone,
  kHandshakeTimeout,
  kIdle,
  kTooSlow,
  kCancelled,
  kBodyTooLarge,
  kOverBudget,
  kNoMemory,
  kHeadersTooLarge
};

struct Exchange {
  CURL* easy = nullptr;
  X509_STORE* roots = nullptr;  // the trusted roots, shared by every request
  const Limits* limits = nullptr;
  Response response;
  size_t header_bytes = 0;
  bool body_started = false;
  size_t announced = 0;  // the body's Content-Length, 0 when it has none
  uint64_t epoch = 0;    // cancel_epoch when the transfer began
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  // The rate bound's current window: when it began and how much had moved by then.
  std::chrono::steady_clock::time_point window_start = last_activity;
  uint64_t window_bytes = 0;
  curl_off_t last_down = 0, last_up = 0;
  std::optional<std::chrono::steady_clock::time_point> tls_started;
  bool tls_done = false;
  bool got_head = false;  // a status line arrived
  Abort abort = Abort::kNone;
};

std::string SizeText(size_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return absl::StrFormat("%d MiB", bytes >> 20);
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return absl::StrFormat("%d KiB", bytes >> 10);
  return absl::StrFormat("%d bytes", bytes);
}

std::string SecondsText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return absl::StrFormat("%d s", d.count() / 1000);
  return absl::StrFormat("%d ms", d.count());
}

std::string AbortText(const Exchange& exchange) {
  switch (exchange.abort) {
    case Abort::kHandshakeTimeout:
      return "TLS handshake timeout";
    case Abort::kIdle:
      return absl::StrFormat("nothing received from the server for %s, request given up",
                             SecondsText(exchange.limits->idle_timeout));
    case Abort::kTooSlow:
      return absl::StrFormat("less than %s moved in %s, request given up",
                             SizeText(exchange.limits->min_transfer_bytes),
                             SecondsText(exchange.limits->min_transfer_window));
    case Abort::kCancelled:
      return "request cancelled: the provider was stopped";
    case Abort::kBodyTooLarge:
      return absl::StrFormat("response body larger than %s, request given up",
                             SizeText(exchange.limits->max_body_bytes));
    case Abort::kOverBudget:
      return absl::StrFormat(
          "the response bodies read at once would take more than %s, request given up",
          SizeText(exchange.limits->response_memory_bytes));
    case Abort::kNoMemory:
      return "no memory for the response body, request given up";
    case Abort::kHeadersTooLarge:
      return absl::StrFormat("response headers larger than %s, request given up",
                             SizeText(kMaxHeaderBytes));
    case Abort::kNone:
      break;
  }
  return "";
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->tls_started = std::chrono::steady_clock::now();
  if (exchange->roots != nullptr)
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), exchange->roots);
  return CURLE_OK;
}

// Room for `size` bytes of body and the padding past them, made for `room` bytes (at least
// `size`) when it is short; false when there is no memory for it.
bool MakeRoom(std::string& body, size_t size, size_t room) {
  if (size + kBodySlack <= body.capacity()) return true;
  try {
    body.reserve(std::max(size, room) + kBodySlack);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Any return other than the count given breaks the transfer off.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const Limits& limits = *exchange->limits;
  exchange->last_activity = std::chrono::steady_clock::now();
  std::string& body = exchange->response.body;
  if (!exchange->body_started) {
    exchange->body_started = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0) {
      exchange->announced = static_cast<size_t>(length);
    }
  }
  if (n > limits.max_body_bytes - body.size()) {
    exchange->abort = Abort::kBodyTooLarge;
    return 0;
  }
  // A body of announced length (within the bound, see OnHeader) is reserved and sized at once,
  // so that a zone of megabytes is neither regrown nor copied again.
  const size_t grown = body.size() + n;
  const size_t wanted = std::max(grown, exchange->announced);
  BodyReservation& reserved = exchange->response.reserved;
  if (wanted > reserved.bytes() &&
      !reserved.Grow(wanted - reserved.bytes(), limits.response_memory_bytes)) {
    exchange->abort = Abort::kOverBudget;
    return 0;
  }
  const size_t room = exchange->announced > 0    ? exchange->announced
                      : grown < kGrowInPlaceFrom ? 2 * body.capacity()
                                                 : limits.max_body_bytes;
  if (!MakeRoom(body, grown, std::min(room, limits.max_body_bytes))) {
    exchange->abort = Abort::kNoMemory;
    return 0;
  }
  body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  Headers& headers = exchange->response.headers;
  std::string_view line(data, size * count);
  exchange->last_activity = std::chrono::steady_clock::now();
  exchange->header_bytes += line.size();
  if (exchange->header_bytes > kMaxHeaderBytes) {
    exchange->abort = Abort::kHeadersTooLarge;
    return 0;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete: a body announced beyond the bound is not waited for.
    curl_off_t length = -1;
    if (curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0 && static_cast<uint64_t>(length) > exchange->limits->max_body_bytes) {
      exchange->abort = Abort::kBodyTooLarge;
      return 0;
    }
  } else if (line.starts_with("HTTP/")) {
    exchange->got_head = true;
    headers.clear();  // an interim (1xx) response came first: keep only the final one's
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty()) {
      headers.back().second += " ";
      headers.back().second += TrimBlanks(line);
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return size * count;
}

// Called about once a second while nothing moves, more often while data flows: ends a transfer
// that was cancelled, that has received and sent nothing for the idle limit, or whose TLS
// handshake is overdue.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<Exchange*>(user);
  if (cancel_epoch.load(std::memory_order_relaxed) != exchange->epoch) {
    exchange->abort = Abort::kCancelled;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (down != exchange->last_down || up != exchange->last_up) {
    exchange->last_down = down;
    exchange->last_up = up;
    exchange->last_activity = now;
  } else if (now - exchange->last_activity >= exchange->limits->idle_timeout) {
    exchange->abort = Abort::kIdle;
    return 1;
  }
  if (now - exchange->window_start >= exchange->limits->min_transfer_window) {
    const uint64_t moved =
        static_cast<uint64_t>(down) + static_cast<uint64_t>(up) + exchange->header_bytes;
    if (moved - exchange->window_bytes < exchange->limits->min_transfer_bytes) {
      exchange->abort = Abort::kTooSlow;
      return 1;
    }
    exchange->window_start = now;
    exchange->window_bytes = moved;
  }
  // libcurl has no handshake time-out of its own: abort when TLS, begun when libcurl set up its
  // context (the TCP connection stands by then), has not completed within the limit.
  if (!exchange->tls_started || exchange->tls_done) return 0;
  curl_off_t secured = 0;
  curl_easy_getinfo(exchange->easy, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (secured > 0) {
    exchange->tls_done = true;
    return 0;
  }
  if (now - *exchange->tls_started < kTlsHandshakeTimeout) return 0;
  exchange->abort = Abort::kHandshakeTimeout;
  return 1;
}

// A positive whole number from the environment variable `name`, if it holds one.
std::optional<uint64_t> PositiveFromEnv(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size() || value == 0) {
    base::Logf("[WARN] %s is not a positive whole number; the default applies", name);
    return std::nullopt;
  }
  return value;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The caller's headers as libcurl sends them, and nothing of libcurl's own: no default Accept,
// form Content-Type or Expect; every connection closes after its exchange.
HeaderList CurlHeaders(const Headers& given) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  bool has_accept = false;
  bool has_content_type = false;
  for (const auto& [name, value] : given) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    add(value.empty() ? name + ";" : name + ": " + value);
    has_accept |= base::EqualFoldAscii(name, "Accept");
    has_content_type |= base::EqualFoldAscii(name, "Content-Type");
  }
  add("Connection: close");
  if (!has_accept) add("Accept:");
  if (!has_content_type) add("Content-Type:");
  add("Expect:");
  return HeaderList(list, curl_slist_free_all);
}

void SetMethodAndBody(CURL* h, const Request& request) {
  const std::string& method = request.method;
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST" || method == "PUT" || method == "PATCH") {
      // These methods define a body: say it is empty ("Content-Length: 0").
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Chosen here, not by libcurl (which ignores upper-case HTTP_PROXY); an empty proxy and
// no-proxy list keep libcurl from reading the environment itself.
void SetProxy(CURL* h, const UrlParts& url) {
  const char* proxy = nullptr;
  if (!IsLoopbackHost(url.host)) {
    if (url.scheme == "http") proxy = Env("HTTP_PROXY", "http_proxy");
    if (url.scheme == "https") proxy = Env("HTTPS_PROXY", "https_proxy");
  }
  const char* no_proxy = Env("NO_PROXY", "no_proxy");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy != nullptr ? proxy : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy != nullptr ? no_proxy : "");
}

// What a transfer that ended with `rc` tells of the server's reachability.
Breaker::Outcome Reachability(CURL* h, CURLcode rc) {
  curl_off_t connected = 0;  // microseconds to the end of the connect; 0 when there was none
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  if (rc == CURLE_OK || connected > 0) return Breaker::Outcome::kReached;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT) {
    return Breaker::Outcome::kUnreachable;
  }
  return Breaker::Outcome::kOther;
}

long BytesSent(CURL* h) {
  long sent = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
  return sent;
}

// libcurl's own bounds on one response header line and on the request's head end the transfer
// with "Out of memory": the head, before anything is sent.
bool HeadTooLarge(CURL* h, CURLcode rc, const Exchange& exchange) {
  return rc == CURLE_OUT_OF_MEMORY && exchange.abort == Abort::kNone && BytesSent(h) == 0;
}

// How far a failed exchange got, which says whether it may be sent again.
base::ErrorKind KindOf(CURL* h, CURLcode rc, const Exchange& exchange) {
  const long sent = BytesSent(h);
  const bool closed = rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
  return rc == CURLE_COULDNT_CONNECT     ? base::ErrorKind::kTransient
         : HeadTooLarge(h, rc, exchange) ? base::ErrorKind::kInvalidArgument
         : sent == 0                     ? base::ErrorKind::kFailed
         : closed && !exchange.got_head  ? base::ErrorKind::kNoAnswer
                                         : base::ErrorKind::kUnknownOutcome;
}

std::string FailureText(CURL* h, CURLcode rc, const Exchange& exchange, const char* error_text,
                        const Request& request) {
  if (HeadTooLarge(h, rc, exchange)) {
    // Named, never shown: the largest field may be the key.
    const auto largest = std::max_element(
        request.headers.begin(), request.headers.end(),
        [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    return absl::StrFormat(
        "the request's header fields are larger than libcurl sends (%s in all), so nothing was "
        "sent%s",
        SizeText(kMaxRequestHead),
        largest == request.headers.end()
            ? ""
            : absl::StrFormat("; header \"%s\" alone is %s", largest->first,
                              SizeText(largest->second.size())));
  }
  if (rc == CURLE_OUT_OF_MEMORY && exchange.abort == Abort::kNone && !exchange.body_started) {
    return absl::StrFormat("a response header line is longer than %s, request given up",
                           SizeText(kMaxHeaderLine));
  }
  if (exchange.abort != Abort::kNone) return AbortText(exchange);
  return error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc);
}

}  // namespace

Limits LimitsFromEnvironment() {
  Limits limits;
  if (auto bytes = PositiveFromEnv("PDNS_MAX_RESPONSE_BYTES")) {
    limits.max_body_bytes = static_cast<size_t>(*bytes);
  }
  if (auto bytes = PositiveFromEnv("PDNS_RESPONSE_MEMORY_BYTES")) {
    limits.response_memory_bytes = static_cast<size_t>(*bytes);
  }
  if (auto seconds = PositiveFromEnv("PDNS_IDLE_TIMEOUT_SECONDS")) {
    limits.idle_timeout = std::chrono::seconds(std::min<uint64_t>(*seconds, 1u << 30));
  }
  if (auto bytes = PositiveFromEnv("PDNS_MIN_TRANSFER_BYTES")) {
    limits.min_transfer_bytes = static_cast<size_t>(*bytes);
  }
  if (auto seconds = PositiveFromEnv("PDNS_MIN_TRANSFER_SECONDS")) {
    limits.min_transfer_window = std::chrono::seconds(std::min<uint64_t>(*seconds, 1u << 30));
  }
  return limits;
}

namespace {

std::mutex cancel_mu;
std::condition_variable cancelled;
thread_local std::optional<uint64_t> scope_epoch;

// The epoch the requests of this thread belong to.
uint64_t CallEpoch() { return scope_epoch.value_or(cancel_epoch.load(std::memory_order_relaxed)); }

}  // namespace

void CancelTransfersInFlight() {
  {
    std::lock_guard lock(cancel_mu);
    cancel_epoch.fetch_add(1, std::memory_order_relaxed);
  }
  cancelled.notify_all();
}

CancelScope::CancelScope() : outermost_(!scope_epoch) {
  if (outermost_) scope_epoch = cancel_epoch.load(std::memory_order_relaxed);
}

CancelScope::~CancelScope() {
  if (outermost_) scope_epoch.reset();
}

void SleepUnlessCancelled(std::chrono::milliseconds delay) {
  const uint64_t epoch = CallEpoch();
  std::unique_lock lock(cancel_mu);
  cancelled.wait_for(lock, delay,
                     [&] { return cancel_epoch.load(std::memory_order_relaxed) != epoch; });
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::EqualFoldAscii(key, name)) return value;
  }
  return std::nullopt;
}

// Built on the first HTTPS request and shared by all: libcurl would read the system's bundle
// again for every connection (some 20 ms each).
struct Transport::TrustedRoots {
  std::once_flag once;
  X509_STORE* store = nullptr;

  ~TrustedRoots() { X509_STORE_free(store); }

  X509_STORE* Get(const TlsSettings& tls) {
    std::call_once(once, [&] {
      store = X509_STORE_new();
      if (store == nullptr) return;
      if (tls.root_certificates_der) {
        for (const std::string& der : *tls.root_certificates_der) {
          const auto* p = reinterpret_cast<const unsigned char*>(der.data());
          if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
          }
        }
      } else {
        LoadSystemRoots();
      }
      ERR_clear_error();
    });
    return store;
  }

  // libcurl's compiled-in bundle and directory, unless OpenSSL's variables name others.
  void LoadSystemRoots() {
    std::string file;
    std::string dir;
    if (CURL* h = curl_easy_init()) {
      char* value = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr)
        file = value;
      value = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr)
        dir = value;
      curl_easy_cleanup(h);
    }
    if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') file = env;
    if (const char* env = std::getenv("SSL_CERT_DIR"); env != nullptr && *env != '\0') dir = env;
    if (!file.empty()) X509_STORE_load_file(store, file.c_str());
    if (!dir.empty()) X509_STORE_load_path(store, dir.c_str());
  }
};

Transport::Transport(TlsSettings tls, Limits limits) : tls_(std::move(tls)), limits_(limits) {
  GlobalInit();
  if (!tls_.insecure_skip_verify) roots_ = std::make_unique<TrustedRoots>();
}

Transport::~Transport() = default;

base::Result<Response> Transport::Send(const Request& request) const {
  GlobalInit();
  for (const auto& [name, value] : request.headers) {
    if (!base::IsHttpToken(name)) {
      return base::Fail("invalid header field name", base::ErrorKind::kInvalidArgument);
    }
    if (HasForbiddenByte(value)) {
      return base::Fail(absl::StrFormat("invalid header field value for \"%s\"", name),
                        base::ErrorKind::kInvalidArgument);
    }
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (easy == nullptr) return base::Fail("curl_easy_init failed", base::ErrorKind::kInternal);
  CURL* h = easy.get();

  const HeaderList headers = CurlHeaders(request.headers);
  curl_slist* list = headers.get();

  Exchange exchange;
  exchange.easy = h;
  exchange.limits = &limits_;
  exchange.epoch = CallEpoch();
  if (exchange.epoch != cancel_epoch.load(std::memory_order_relaxed)) {
    exchange.abort = Abort::kCancelled;
    return base::Fail(
        absl::StrFormat("%s \"%s\": %s", OpName(request.method), request.url, AbortText(exchange)),
        base::ErrorKind::kCancelled);
  }
  UrlParts url = SplitUrl(request.url);
  const auto started = std::chrono::steady_clock::now();
  if (auto last = breaker_.Admit(started)) {
    return base::Fail(
        absl::StrFormat("%s \"%s\": the server at %s is not reachable: %s; %s",
                        OpName(request.method), request.url, url.Origin(), *last, kUnreachableNote),
        base::ErrorKind::kUnreachable);
  }
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kHappyEyeballsMs);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);

  SetMethodAndBody(h, request);
  SetProxy(h, url);

  if (tls_.insecure_skip_verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (url.scheme == "https") {
    exchange.roots = roots_->Get(tls_);
    if (exchange.roots == nullptr) {
      return base::Fail("cannot allocate the trusted roots", base::ErrorKind::kInternal);
    }
    // libcurl loads nothing itself: the store above takes the place of its own.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);

  CURLcode rc = curl_easy_perform(h);
  const std::string failure =
      rc == CURLE_OK ? "" : FailureText(h, rc, exchange, error_text, request);
  breaker_.Record(
      exchange.abort == Abort::kCancelled ? Breaker::Outcome::kOther : Reachability(h, rc), started,
      std::chrono::steady_clock::now(), failure);
  if (rc != CURLE_OK) {
    return base::Fail(
        absl::StrFormat("%s \"%s\": %s", OpName(request.method), request.url, failure),
        KindOf(h, rc, exchange));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  return std::move(exchange.response);
}

}  // namespace http
