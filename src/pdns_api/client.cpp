/*
 * Builds clients and works out the waits between their tries. NewClient cleans the URL, constructs
 * the client, then asks the server for its API generation and its version, in that order, storing
 * each answer before it hands the client out; a failure at any step returns an error and no
 * client. Create fills the same fields from its arguments without sending a request.
 * RetryScheduleFromEnvironment supplies the schedule when NewClient's caller gives none, and
 * DelayBefore turns that schedule into single waits.
 */
#include "pdns_api/client.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "pdns_api/server.h"

namespace pdns_api {
namespace {

constexpr char kRetryDelayVariable[] = "PDNS_RETRY_DELAY_MS";
constexpr int64_t kMaxRetryDelayMs = 60'000;

}  // namespace

// With the defaults, try 2 starts from 100 ms and try 5 from 800 ms, so the wait before try 5 is
// drawn from 400 to 800 ms; tries 7 and 8 both start from 3200 ms.
std::chrono::milliseconds RetrySchedule::DelayBefore(int n) const {
  using std::chrono::milliseconds;
  milliseconds full = first_delay;
  // The loop stops as soon as the cap is reached, so a large n cannot overflow the count by
  // doubling.
  for (int i = 2; i < n && full < max_delay; ++i) full *= 2;
  // Also caps a first delay that is already larger: 60000 ms from the environment becomes 3200 ms
  // under the default max_delay.
  full = std::min(full, max_delay);
  // One generator per thread, because a shared one would need a lock when several threads wait at
  // once.
  thread_local std::minstd_rand random(std::random_device{}());
  // Both ends are included, and a first delay of 0 gives the range 0 to 0, which means no wait at
  // all.
  std::uniform_int_distribution<int64_t> share(full.count() / 2, full.count());
  return milliseconds(share(random));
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
    // Reports the first parse's error, which speaks of the text as the user wrote it, not of the
    // retried form.
    return base::Fail(base::Error::Wrap("Error while trying to parse URL: %s", parsed.error()));
  }
  // For "server1:8081" the parsed scheme is "server1", so the default replaces it here, before the
  // second parse below uses it.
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

RetrySchedule RetryScheduleFromEnvironment() {
  RetrySchedule retry;
  if (const char* delay = std::getenv(kRetryDelayVariable); delay != nullptr) {
    // A value that fails any of these checks is logged and the default stays, so a bad setting
    // does not stop the client from being made.
    if (auto ms = base::ParseInt64(delay); ms && *ms >= 0 && *ms <= kMaxRetryDelayMs) {
      retry.first_delay = std::chrono::milliseconds(*ms);
    } else {
      base::Logf(
          "[WARN] %s=%s is not a whole number of milliseconds from 0 to %d; waiting %d ms "
          "before the first repeat",
          kRetryDelayVariable, base::Quote(delay), kMaxRetryDelayMs,
          static_cast<int64_t>(retry.first_delay.count()));
    }
  }
  return retry;
}

// Leaves the API version at -1 and the server version empty; NewClient and Create fill them in
// before the client reaches a caller.
Client::Client(std::string server_url, std::string api_key,
               std::unique_ptr<http::Transport> transport, RetrySchedule retry, Sleeper sleep,
               std::string server_id)
    : server_url_(std::move(server_url)),
      api_key_(std::move(api_key)),
      server_id_(std::move(server_id)),
      http_(std::move(transport)),
      retry_(retry),
      sleep_(std::move(sleep)) {}

base::Result<std::unique_ptr<Client>> NewClient(std::string_view server_url,
                                                std::string_view api_key, http::TlsSettings tls,
                                                RetrySchedule retry, Sleeper sleep,
                                                std::string_view server_id) {
  auto url = SanitizeURL(server_url);
  auto transport = std::make_unique<http::Transport>(std::move(tls));
  if (!url) return base::Fail(base::Error::Wrap("Error while creating client: %s", url.error()));
  // The constructor is private, so std::make_unique cannot call it; this function is a friend and
  // can.
  std::unique_ptr<Client> client(new Client(*std::move(url), std::string(api_key),
                                            std::move(transport), retry, std::move(sleep),
                                            std::string(server_id)));
  // The generation probe runs first and is stored, so the client is never written again once
  // constructed.
  auto version = DetectAPIVersion(*client);
  if (!version) {
    return base::Fail(base::Error::Wrap("Error while creating client: %s", version.error()));
  }
  // Stored before the next request goes out, so GetServerVersion works on a client whose
  // generation is known and not -1.
  client->api_version_ = *version;
  auto server_version = GetServerVersion(*client);
  if (!server_version) {
    return base::Fail(base::Error::Wrap("Error while creating client: %s", server_version.error()));
  }
  client->server_version_ = *std::move(server_version);
  return client;
}

std::string ServerEndpoint(const Client& client) {
  return "/servers/" + base::EscapePathSegment(client.server_id());
}

std::unique_ptr<Client> Client::Create(std::string server_url, std::string api_key,
                                       int64_t api_version,
                                       std::unique_ptr<http::Transport> transport,
                                       std::string server_version, RetrySchedule retry,
                                       Sleeper sleep, std::string server_id) {
  std::unique_ptr<Client> client(new Client(std::move(server_url), std::move(api_key),
                                            std::move(transport), retry, std::move(sleep),
                                            std::move(server_id)));
  client->api_version_ = api_version;
  client->server_version_ = std::move(server_version);
  return client;
}

}  // namespace pdns_api
