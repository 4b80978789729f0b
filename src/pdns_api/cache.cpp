/*
 * Asks other PowerDNS servers to forget one zone after a change. FlushZoneCache sends a single
 * request to one server and answers with a status; FlushZoneElsewhere runs it over the client's
 * flush servers and turns each error into warning text, so a server that fails does not keep the
 * ones after it from being flushed.
 */
#include "pdns_api/cache.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/url.h"
#include "pdns_api/request.h"

namespace pdns_api {

base::Status FlushZoneCache(const Client& server, std::string_view zone) {
  const std::string endpoint =
      ServerEndpoint(server) + "/cache/flush?domain=" + base::EscapeQueryValue(zone);
  // One try: a flush server that is down must not hold up every change by the repeats.
  ASSIGN_OR_RETURN(http::Response response, Requests(server).Do("PUT", endpoint));
  return Expect(Answer{std::move(response)}, {200}, "Error flushing the cache of ", zone,
                server.api_key());
}

std::vector<std::string> FlushZoneElsewhere(const Client& client, std::string_view zone) {
  std::vector<std::string> warnings;
  for (const auto& server : client.flush_servers()) {
    if (auto ok = FlushZoneCache(*server, zone); !ok) {
      warnings.push_back(absl::StrFormat(
          "the change is made, but %s did not flush its cache of %s, and may answer the old "
          "data for a while: %s",
          server->server_url(), zone, ok.error().message()));
    }
  }
  // Empty when every server flushed, or when the client has no flush servers.
  return warnings;
}

}  // namespace pdns_api
