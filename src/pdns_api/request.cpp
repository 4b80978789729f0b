/*
 * Turns an endpoint and a body into an HTTP request for one client, sends it, repeats it where
 * that is allowed, and turns an unwanted answer into an error. Do builds with NewRequest and hands
 * the result to the client's transport; Send runs Do inside Retry and gathers an Answer, which
 * Expect then checks against the statuses a caller accepts. A 5xx on the last try leaves Send as a
 * value, not as an error, so a caller has to pass the Answer to Expect or look at the status
 * itself.
 */
#include "pdns_api/request.h"

#include <string>
#include <thread>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "pdns_api/documents.h"
#include "pdns_api/server.h"

namespace pdns_api {
namespace {

http::Headers AuthHeaders(const std::string& api_key) {
  return {{"X-API-Key", api_key}, {"Accept", "application/json"}};
}

// The most of a text the server wrote that one message quotes: enough for any real error.
constexpr size_t kMaxServerText = 4 << 10;
constexpr std::string_view kRedacted = "[redacted]";

}  // namespace

std::string ShownServerText(std::string_view text, std::string_view api_key, bool quote) {
  std::string redacted(text);
  // An empty key would match at every position and the loop would insert the marker without end.
  // The search resumes behind each inserted marker, so a key that happens to be part of
  // "[redacted]" cannot match it again.
  if (!api_key.empty()) {
    for (size_t at = redacted.find(api_key); at != std::string::npos;
         at = redacted.find(api_key, at + kRedacted.size())) {
      redacted.replace(at, api_key.size(), kRedacted);
    }
  }
  // The cut comes after the redaction: cutting first could split a key at the limit and leave its
  // first half unrecognised in the message.
  const std::string_view kept(redacted.data(), base::Utf8PrefixLength(redacted, kMaxServerText));
  std::string out = quote ? base::Quote(kept) : base::EscapeControls(kept);
  // Counts bytes of the redacted text, before quoting or escaping lengthens it: 5000 ASCII bytes
  // show 4096 and note 904 more.
  if (kept.size() < redacted.size()) {
    out += absl::StrFormat(" (and %d more bytes not shown)", redacted.size() - kept.size());
  }
  return out;
}

base::Error AfterTries(base::Error error, int tries) {
  if (tries <= 1) return error;
  return base::Error(absl::StrFormat("%s (after %d tries)", error.message(), tries), error.kind());
}

// The single statuses are tested before the 4xx range that contains them. What is left, such as a
// 302 or a 2xx the caller did not expect, becomes kFailed.
base::ErrorKind KindOfStatus(long status) {
  if (status == 404) return base::ErrorKind::kNotFound;
  if (status == 401 || status == 403) return base::ErrorKind::kRefusedCredentials;
  if (IsServerError(status)) return base::ErrorKind::kUnknownOutcome;
  if (status >= 400 && status <= 499) return base::ErrorKind::kInvalidArgument;
  return base::ErrorKind::kFailed;
}

std::string StatusText(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return absl::StrFormat("%d %s", status, reason);
  }
  return absl::StrFormat("%d", status);
}

base::Error APIError(std::string_view prefix, std::string_view identity,
                     const http::Response& response, std::string_view api_key) {
  // The status goes first, reason or not: a reason alone does not tell a refused request from
  // a failing server.
  std::string text = std::string(prefix).append(identity).append(": the server answered ");
  text.append(StatusText(response.status));
  // A body that does not decode, or decodes with an empty text, is no failure here: the message
  // then ends after the status.
  if (auto document = DecodeErrorResponse(response.body); document && !document->ErrorMsg.empty()) {
    text.append(", reason: ").append(ShownServerText(document->ErrorMsg, api_key, true));
  }
  return base::Error(std::move(text), KindOfStatus(response.status));
}

base::Result<http::Request> Requests::NewRequest(std::string_view method, std::string_view endpoint,
                                                 std::optional<std::string> body) const {
  int64_t api_version = client_.api_version_;
  // A negative version means not yet known. The probe sends through SendAsBuilt rather than
  // NewRequest, so this cannot call itself, and its answer is kept in a local for this request
  // alone.
  if (api_version < 0) {
    // Only a client under construction gets here (NewClient stores the answer); a
    // constructed client always knows its generation.
    auto version = DetectAPIVersion(client_);
    if (!version) return base::Fail(version.error());
    api_version = *version;
  }
  std::string text = client_.server_url_;
  // Generation 0 has no prefix: "/servers/localhost" goes directly behind the server URL, while
  // generation 1 makes it "/api/v1/servers/localhost".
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
                        .headers = AuthHeaders(client_.api_key_),
                        .body = std::move(body)};
  // Depends on the method, not on the body, so a DELETE without a body carries the header too.
  if (method != "GET") request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

// Appends the key's headers to those already in the request without looking for duplicates, so a
// caller should not set them itself.
base::Result<http::Response> Requests::SendAsBuilt(http::Request request) const {
  for (auto& header : AuthHeaders(client_.api_key_)) request.headers.push_back(std::move(header));
  return client_.http_->Send(request);
}

base::Result<http::Response> Requests::Do(std::string_view method, std::string_view endpoint,
                                          std::optional<std::string> body) const {
  auto request = NewRequest(method, endpoint, std::move(body));
  if (!request) return base::Fail(request.error());
  return client_.http_->Send(*request);
}

// The first try is made whatever the schedule says, so the result is at least 1. The cause in a
// verdict is logged just when another try follows; the last try's outcome has to reach the caller
// through what `try_once` captured.
int Requests::Retry(std::string_view method, std::string_view endpoint,
                    const std::function<Verdict(int)>& try_once, std::string_view about) const {
  const RetrySchedule& retry = client_.retry_;
  for (int tries = 1;; ++tries) {
    Verdict again = try_once(tries);
    if (!again || tries >= retry.tries) return tries;
    // The delay is asked for by the number of the coming try: after try 1 fails, DelayBefore(2) is
    // waited and the log says "try 2 of N".
    const std::chrono::milliseconds delay = retry.DelayBefore(tries + 1);
    // The endpoint and cause name the request; neither can hold the key, which only a header
    // carries.
    base::Logf("[WARN] %s %s%s: %s; try %d of %d in %d ms", method, endpoint,
               about.empty() ? "" : absl::StrFormat(" (%s)", about), *again, tries + 1, retry.tries,
               static_cast<int64_t>(delay.count()));
    Sleep(delay);
  }
}

void Requests::Sleep(std::chrono::milliseconds delay) const {
  if (client_.sleep_) {
    client_.sleep_(delay);
  } else {
    http::SleepUnlessCancelled(delay);
  }
}

base::Result<Answer> Requests::Send(std::string_view method, std::string_view endpoint,
                                    std::optional<std::string> body, Idempotency idempotency,
                                    std::string_view about) const {
  Answer reply;
  base::Result<http::Response> response;
  reply.tries = Retry(
      method, endpoint,
      [&](int tries) -> Verdict {
        // Judges the try before this one, which `response` still holds, so this must run before Do
        // overwrites it. The final try is thus not counted in earlier_reached.
        if (tries > 1)
          reply.earlier_reached |=
              response || response.error().kind() == base::ErrorKind::kNoAnswer;
        // The answer of the try before is let go first: two bodies are not held for one call.
        if (response) *response = {};
        // `body` is copied, not moved, because a later try needs it again.
        response = Do(method, endpoint, body);
        if (response) {
          // A status outside 5xx settles the request, 4xx included. A 5xx may follow a change that
          // was made, so a create stops here too.
          if (!IsServerError(response->status) || idempotency != Idempotency::kIdempotent) {
            return std::nullopt;
          }
          return absl::StrFormat("the server answered %d", response->status);
        }
        // kTransient goes again for either idempotency, while kNoAnswer may mean the server acted
        // on the request and so needs an idempotent one. Other kinds end the loop.
        const base::ErrorKind kind = response.error().kind();
        const bool again =
            kind == base::ErrorKind::kTransient ||
            (kind == base::ErrorKind::kNoAnswer && idempotency == Idempotency::kIdempotent);
        if (!again) return std::nullopt;
        return response.error().message();
      },
      about);
  if (!response) {
    base::Error error = AfterTries(response.error(), reply.tries);
    // A last try that sent nothing leaves the outcome of an earlier one that may have applied.
    const base::ErrorKind kind = error.kind();
    // For example, try 1 is answered 503 and try 2 fails as kUnreachable: the second error alone
    // would suggest that nothing happened, yet the first may have applied. The message, with its
    // count of tries, is kept.
    if (reply.earlier_reached &&
        (kind == base::ErrorKind::kTransient || kind == base::ErrorKind::kUnreachable)) {
      error = base::Error(error.message(), base::ErrorKind::kUnknownOutcome);
    }
    return base::Fail(std::move(error));
  }
  reply.response = *std::move(response);
  return reply;
}

base::Status Expect(const Answer& reply, std::initializer_list<long> statuses,
                    std::string_view prefix, std::string_view identity, std::string_view api_key) {
  // A listed status is enough; the body is not looked at, so a caller that needs a document must
  // check it after this.
  for (long status : statuses) {
    if (reply.response.status == status) return base::Ok();
  }
  return base::Fail(AfterTries(APIError(prefix, identity, reply.response, api_key), reply.tries));
}

}  // namespace pdns_api
