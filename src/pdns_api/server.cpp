#include "pdns_api/server.h"

#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
#include "base/text.h"
#include "base/url.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"

namespace pdns_api {
namespace {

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

base::Result<int64_t> DetectAPIVersion(const Client& client) {
  auto url = base::ParseUrl(client.server_url() + "/api/v1/servers");
  if (!url) {
    return base::Fail(base::Error::Wrap(
        "Error while trying to detect the API version, request URL: %s", url.error()));
  }
  auto response = Requests(client).SendAsBuilt(
      {.method = "GET", .url = url->String(), .headers = {}, .body = std::nullopt});
  if (!response) return base::Fail(FirstRequestError(client.server_url(), response.error()));
  // Whatever prefix comes next, the key is refused there too: asking more only hides why.
  if (response->status == 401 || response->status == 403) {
    return base::Fail(
        absl::StrFormat(
            "the server refused the API key: GET /api/v1/servers answered %d %s; check api_key (or "
            "PDNS_API_KEY)",
            response->status, response->status == 401 ? "Unauthorized" : "Forbidden"),
        base::ErrorKind::kRefusedCredentials);
  }
  return response->status == 200 ? 1 : 0;
}

base::Result<std::string> GetServerVersion(const Client& client) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(http::Response response, requests.Do("GET", ServerEndpoint(client)));
  if (response.status != 200) {
    return base::Fail(
        absl::StrFormat("Invalid response code from server: '%d'. Response body: %s",
                        response.status, ShownServerText(response.body, requests.api_key(), false)),
        KindOfStatus(response.status));
  }
  if (auto info = DecodeServerInfo(response.body)) return info->Version;
  // Servers of old answered without a document but named themselves in "Server: PowerDNS/x".
  std::string server = response.Header("Server").value_or("");
  size_t slash = server.find('/');
  if (slash == std::string::npos ||
      !base::EqualFold(std::string_view(server).substr(0, slash), "PowerDNS")) {
    return base::Fail("Unable to get server version");
  }
  return server.substr(slash + 1);
}

}  // namespace pdns_api
