#include "powerdns/client.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"

namespace powerdns {
namespace {

http::Headers AuthHeaders(const std::string& api_key) {
  return {{"X-API-Key", api_key}, {"Accept", "application/json"}};
}

constexpr char kRetryDelayVariable[] = "PDNS_RETRY_DELAY_MS";
constexpr int64_t kMaxRetryDelayMs = 60'000;

// The most of a text the server wrote that one message quotes: enough for any real error.
constexpr size_t kMaxServerText = 4 << 10;
constexpr std::string_view kRedacted = "[redacted]";

// A text the server wrote as a message shows it: every occurrence of the key replaced (a server
// may echo the request), at most kMaxServerText of it, and a note of what was left out.
// `quote` puts the server's part in %q form.
std::string ShownServerText(std::string_view text, std::string_view api_key, bool quote) {
  std::string redacted(text);
  if (!api_key.empty()) {
    for (size_t at = redacted.find(api_key); at != std::string::npos;
         at = redacted.find(api_key, at + kRedacted.size())) {
      redacted.replace(at, api_key.size(), kRedacted);
    }
  }
  const std::string_view kept(redacted.data(), base::Utf8PrefixLength(redacted, kMaxServerText));
  std::string out = quote ? base::Quote(kept) : base::ValidUtf8(kept);
  if (kept.size() < redacted.size()) {
    out += absl::StrFormat(" (and %d more bytes not shown)", redacted.size() - kept.size());
  }
  return out;
}

// OpenSSL's words when the first bytes back are no TLS record: an HTTP answer, for instance.
constexpr std::string_view kNotTls = "wrong version number";

// A transport error of the first request, with a hint when an https URL reached a server that
// answers plain HTTP.
base::Error FirstRequestError(const std::string& server_url, const base::Error& error) {
  constexpr std::string_view kHttps = "https://";
  if (!server_url.starts_with(kHttps) || error.message().find(kNotTls) == std::string::npos) {
    return error;
  }
  return base::Error::Format(
      "%s: the server answers plain HTTP, not TLS; write server_url as http://%s", error.message(),
      server_url.substr(kHttps.size()));
}

}  // namespace

std::chrono::milliseconds RetrySchedule::DelayBefore(int n) const {
  using std::chrono::milliseconds;
  milliseconds full = first_delay;
  for (int i = 2; i < n && full < max_delay; ++i) full *= 2;
  full = std::min(full, max_delay);
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int64_t> share(full.count() / 2, full.count());
  return milliseconds(share(random));
}

base::Error AfterTries(base::Error error, int tries) {
  if (tries <= 1) return error;
  return base::Error(absl::StrFormat("%s (after %d tries)", error.message(), tries));
}

base::Result<std::string> SanitizeURL(std::string_view url) {
  if (url.empty()) return base::Fail("No URL provided");
  auto parsed = base::ParseUrl(url);
  if (!parsed) {
    // "192.0.2.1:8081" and "[::1]:8081" have no scheme and a colon in their first segment, which
    // the parser refuses; read behind the default scheme they are host and port, as
    // "server1:8081" is.
    if (url.find("://") == std::string_view::npos) {
      auto again = base::ParseUrl(std::string(kDefaultSchema) + "://" + std::string(url));
      if (again && !again->host.empty()) return std::string(kDefaultSchema) + "://" + again->host;
    }
    return base::Fail(base::Error::Wrap("Error while trying to parse URL: %s", parsed.error()));
  }
  std::string scheme = parsed->scheme == "http" || parsed->scheme == "https"
                           ? parsed->scheme
                           : std::string(kDefaultSchema);
  std::string host = parsed->host;
  if (host.empty()) {
    // "server1:8081" reads as scheme "server1": only a second parse behind a scheme finds the host.
    auto again = base::ParseUrl(scheme + "://" + std::string(url));
    if (again) host = again->host;
    if (host.empty()) return base::Fail(absl::StrFormat("Unable to find a hostname in '%s'", url));
  }
  return scheme + "://" + host;
}

base::Result<std::unique_ptr<Client>> NewClient(std::string_view server_url,
                                                std::string_view api_key, http::TlsSettings tls) {
  auto url = SanitizeURL(server_url);
  auto transport = std::make_unique<http::Transport>(std::move(tls));
  if (!url) return base::Fail(base::Error::Wrap("Error while creating client: %s", url.error()));
  std::unique_ptr<Client> client(new Client());
  client->server_url_ = std::move(*url);
  client->api_key_ = std::string(api_key);
  client->http_ = std::move(transport);
  if (const char* delay = std::getenv(kRetryDelayVariable); delay != nullptr) {
    if (auto ms = base::ParseInt64(delay); ms && *ms >= 0 && *ms <= kMaxRetryDelayMs) {
      client->retry_.first_delay = std::chrono::milliseconds(*ms);
    }
  }
  if (auto status = client->SetServerVersion(); !status) {
    return base::Fail(base::Error::Wrap("Error while creating client: %s", status.error()));
  }
  return client;
}

std::unique_ptr<Client> Client::Create(std::string server_url, std::string api_key,
                                       int64_t api_version,
                                       std::unique_ptr<http::Transport> transport,
                                       std::string server_version) {
  std::unique_ptr<Client> client(new Client());
  client->server_url_ = std::move(server_url);
  client->server_version_ = std::move(server_version);
  client->api_key_ = std::move(api_key);
  client->api_version_ = api_version;
  client->http_ = std::move(transport);
  return client;
}

base::Result<http::Request> Client::NewRequest(std::string_view method, std::string_view endpoint,
                                               std::optional<std::string> body) const {
  int64_t api_version = api_version_;
  if (api_version < 0) {
    // Only a client under construction gets here (SetServerVersion stores the answer); a
    // constructed client always knows its generation.
    auto version = DetectAPIVersion();
    if (!version) return base::Fail(version.error());
    api_version = *version;
  }
  std::string text = server_url_;
  if (api_version >= 1) text += "/api/v" + std::to_string(api_version);
  text += endpoint;
  auto url = base::ParseUrl(text);
  if (!url)
    return base::Fail(base::Error::Wrap("Error during parsing request URL: %s", url.error()));
  if (!base::IsHttpToken(method)) {
    return base::Fail(absl::StrFormat("Error during creation of request: invalid method %s",
                                      base::Quote(method)));
  }
  http::Request request{.method = std::string(method),
                        .url = url->String(),
                        .headers = AuthHeaders(api_key_),
                        .body = std::move(body)};
  if (method != "GET") request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

base::Result<http::Response> Client::Do(std::string_view method, std::string_view endpoint,
                                        std::optional<std::string> body,
                                        http::Failure* failure) const {
  if (failure != nullptr) *failure = http::Failure::kNotSent;
  auto request = NewRequest(method, endpoint, std::move(body));
  if (!request) return base::Fail(request.error());
  return http_->Send(*request, failure);
}

bool Client::BackOff(int tries, std::string_view method, std::string_view endpoint,
                     std::string_view cause) const {
  if (tries >= retry_.tries) return false;
  const std::chrono::milliseconds delay = retry_.DelayBefore(tries + 1);
  // The endpoint and cause name the request; neither can hold the key, which only a header carries.
  base::Logf("[WARN] %s %s: %s; try %d of %d in %d ms", method, endpoint, cause, tries + 1,
             retry_.tries, static_cast<int64_t>(delay.count()));
  std::this_thread::sleep_for(delay);
  return true;
}

base::Result<Answer> Client::Send(std::string_view method, std::string_view endpoint,
                                  std::optional<std::string> body,
                                  http::Failure* last_failure) const {
  Answer reply;
  for (;; ++reply.tries) {
    http::Failure failure = http::Failure::kNone;
    auto response = Do(method, endpoint, body, &failure);
    if (last_failure != nullptr) *last_failure = failure;
    std::string cause;
    if (response) {
      if (!IsServerError(response->status)) {
        reply.response = *std::move(response);
        return reply;
      }
      cause = absl::StrFormat("the server answered %d", response->status);
    } else {
      const bool transient =
          failure == http::Failure::kRefused || failure == http::Failure::kNoResponse;
      if (!transient) return base::Fail(AfterTries(response.error(), reply.tries));
      cause = response.error().message();
    }
    if (!BackOff(reply.tries, method, endpoint, cause)) {
      if (!response) return base::Fail(AfterTries(response.error(), reply.tries));
      reply.response = *std::move(response);
      return reply;
    }
    reply.earlier_reached |= response || failure == http::Failure::kNoResponse;
  }
}

base::Result<int64_t> Client::DetectAPIVersion() const {
  auto url = base::ParseUrl(server_url_ + "/api/v1/servers");
  if (!url) {
    return base::Fail(base::Error::Wrap(
        "Error while trying to detect the API version, request URL: %s", url.error()));
  }
  auto response = http_->Send({.method = "GET",
                               .url = url->String(),
                               .headers = AuthHeaders(api_key_),
                               .body = std::nullopt});
  if (!response) return base::Fail(FirstRequestError(server_url_, response.error()));
  // Whatever prefix comes next, the key is refused there too: asking more only hides why.
  if (response->status == 401 || response->status == 403) {
    return base::Fail(absl::StrFormat(
        "the server refused the API key: GET /api/v1/servers answered %d %s; check api_key (or "
        "PDNS_API_KEY)",
        response->status, response->status == 401 ? "Unauthorized" : "Forbidden"));
  }
  return response->status == 200 ? 1 : 0;
}

base::Status Client::SetServerVersion() {
  // The first request of every client: its generation probe runs here and is stored, so the
  // client is never written again once constructed.
  if (api_version_ < 0) {
    auto version = DetectAPIVersion();
    api_version_ = version.value_or(-1);
    if (!version) return base::Fail(version.error());
  }
  auto response = Do("GET", "/servers/localhost");
  if (!response) return base::Fail(response.error());
  if (response->status != 200) {
    return base::Fail(absl::StrFormat("Invalid response code from server: '%d'. Response body: %s",
                                      response->status,
                                      ShownServerText(response->body, api_key_, false)));
  }
  if (auto info = DecodeServerInfo(response->body)) {
    server_version_ = info->Version;
    return base::Ok();
  }
  // Servers of old answered without a document but named themselves in "Server: PowerDNS/x".
  std::string server = response->Header("Server").value_or("");
  size_t slash = server.find('/');
  if (slash == std::string::npos ||
      !base::EqualFold(std::string_view(server).substr(0, slash), "PowerDNS")) {
    return base::Fail("Unable to get server version");
  }
  server_version_ = server.substr(slash + 1);
  return base::Ok();
}

base::Error APIError(std::string_view prefix, std::string_view identity,
                     const http::Response& response, std::string_view api_key) {
  if (auto document = DecodeErrorResponse(response.body)) {
    return base::Error(std::string(prefix)
                           .append(identity)
                           .append(", reason: ")
                           .append(ShownServerText(document->ErrorMsg, api_key, true)));
  }
  return base::Error(std::string(prefix).append(identity));
}

}  // namespace powerdns
