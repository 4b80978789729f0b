#include "pdns_api/zones.h"

#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/url.h"
#include "pdns_api/dns_name.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"

namespace pdns_api {

std::string ZoneEndpoint(std::string_view zone) {
  // A name is one path segment whatever it holds; "." (the root zone) and ".." would otherwise
  // read as dot segments and address the zone collection or the server.
  std::string segment = zone == "."    ? "%2E"
                        : zone == ".." ? "%2E%2E"
                                       : base::EscapePathSegment(zone);
  return "/servers/localhost/zones/" + segment;
}

std::string RecordSetEndpoint(std::string_view zone, RecordSetKey set) {
  // A name the server cannot parse gets 500; it holds no set, so the zone is asked for without
  // its sets, which keeps the answer to a missing or failing zone.
  if (!ServerParsesName(set.name)) return ZoneEndpoint(zone) + "?rrsets=false";
  return ZoneEndpoint(zone) + "?rrset_name=" + base::EscapeQueryValue(set.name) +
         "&rrset_type=" + base::EscapeQueryValue(set.type);
}

base::Result<std::vector<ZoneInfo>> ListZones(const Client& client) {
  auto reply = Requests(client).Send("GET", "/servers/localhost/zones");
  if (!reply) return base::Fail(reply.error());
  return DecodeZoneInfoList(reply->response.body);
}

base::Error NotAZoneDocument(std::string_view name, long status, std::string_view body) {
  std::string text = absl::StrFormat(
      "Error getting zone: %s: the server answered %d without a zone document", name, status);
  if (auto document = DecodeErrorResponse(body); document && !document->ErrorMsg.empty()) {
    text += ", reason: " + base::Quote(document->ErrorMsg);
  }
  return base::Error(std::move(text));
}

namespace {

// Only error documents are small enough to be worth keeping for the message.
constexpr size_t kKeptForError = 4096;

// Every zone document names its zone: {}, null or an error document in a 200 answer is none,
// and must not read as a zone.
base::Result<ZoneInfo> DecodeZoneAnswer(std::string_view name, http::Response& response,
                                        ZoneRecords records) {
  const std::string small = response.body.size() <= kKeptForError ? response.body : "";
  auto zone = DecodeZoneInfo(std::move(response.body), records);
  if (zone && zone->Name.empty()) return base::Fail(NotAZoneDocument(name, response.status, small));
  return zone;
}

}  // namespace

base::Result<ZoneInfo> GetZone(const Client& client, std::string_view name, ZoneRecords records) {
  auto reply = Requests(client).Send("GET", ZoneEndpoint(name));
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status != 200) {
    return base::Fail(AfterTries(
        APIError("Error getting zone: ", name, reply->response, Requests(client).api_key()),
        reply->tries));
  }
  return DecodeZoneAnswer(name, reply->response, records);
}

base::Result<std::optional<ZoneInfo>> LookUpZone(const Client& client, std::string_view name) {
  auto reply = Requests(client).Send("GET", ZoneEndpoint(name) + "?rrsets=false");
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status == 404) return std::nullopt;
  if (reply->response.status != 200) {
    return base::Fail(AfterTries(
        APIError("Error getting zone: ", name, reply->response, Requests(client).api_key()),
        reply->tries));
  }
  auto zone = DecodeZoneAnswer(name, reply->response, ZoneRecords::kSkip);
  if (!zone) return base::Fail(zone.error());
  return std::optional<ZoneInfo>(*std::move(zone));
}

base::Result<ZoneAndApexNS> GetZoneAndApexNS(const Client& client, std::string_view name) {
  auto reply = Requests(client).Send("GET", RecordSetEndpoint(name, {name, "NS"}));
  if (!reply) return base::Fail(reply.error());
  http::Response* response = &reply->response;
  if (response->status != 200) {
    return base::Fail(
        AfterTries(APIError("Error getting zone: ", name, *response, Requests(client).api_key()),
                   reply->tries));
  }
  // Its records are no part of a zone's state: they are read and judged, not built.
  auto zone = DecodeZoneInfo(response->body, ZoneRecords::kSkip);
  if (!zone) return base::Fail(zone.error());
  if (zone->Name.empty())
    return base::Fail(NotAZoneDocument(name, response->status, response->body));
  ZoneAndApexNS out{.zone = std::move(*zone), .apex_ns = std::nullopt};
  // The apex was asked for by the name the zone was asked for, which an ID is not.
  if (out.zone.Name == name) {
    auto ns = DecodeZoneRecords(std::move(response->body), RecordSetKey{out.zone.Name, "NS"});
    if (!ns) return base::Fail(ns.error());
    out.apex_ns = std::move(*ns);
  }
  return out;
}

base::Result<bool> ZoneExists(const Client& client, std::string_view name) {
  // Only the status counts: the zone's sets are not asked for.
  auto reply = Requests(client).Send("GET", ZoneEndpoint(name) + "?rrsets=false");
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status == 200) return true;
  if (reply->response.status == 404) return false;
  return base::Fail(AfterTries(
      APIError("Error getting zone: ", name, reply->response, Requests(client).api_key()),
      reply->tries));
}

Created<ZoneInfo> CreateZone(const Client& client, const ZoneInfo& zone) {
  constexpr std::string_view kEndpoint = "/servers/localhost/zones";
  constexpr std::string_view kPrefix = "Error creating zone: ";
  const std::string body = Encode(zone);
  auto failed = [](base::Error error) { return Created<ZoneInfo>{std::nullopt, std::move(error)}; };
  for (int tries = 1;; ++tries) {
    http::Failure failure = http::Failure::kNone;
    auto response = Requests(client).Do("POST", kEndpoint, body, &failure);
    // Set where the server may have made the zone although the answer does not say so.
    std::optional<base::Error> unsure;
    bool success_status = false;
    if (!response) {
      if (failure == http::Failure::kNotSent) return failed(AfterTries(response.error(), tries));
      if (failure == http::Failure::kRefused) {
        if (Requests(client).BackOff(tries, "POST", kEndpoint, response.error().message()))
          continue;
        return failed(AfterTries(response.error(), tries));
      }
      unsure = response.error();
    } else if (response->status >= 200 && response->status <= 299) {
      success_status = true;
      if (response->status == 201) {
        auto created = DecodeZoneInfo(response->body);
        if (created && !created->ID.empty()) return {*std::move(created), std::nullopt};
        unsure = base::Error(absl::StrFormat(
            "%s%s: the server answered 201 without a usable zone document: %s", kPrefix, zone.Name,
            created ? "it holds no id" : created.error().message()));
      } else {
        unsure = base::Error(absl::StrFormat("%s%s: the server answered %d where 201 was expected",
                                             kPrefix, zone.Name, response->status));
      }
    } else if (IsServerError(response->status)) {
      unsure = APIError(kPrefix, zone.Name, *response, Requests(client).api_key());
    } else {
      return failed(
          AfterTries(APIError(kPrefix, zone.Name, *response, Requests(client).api_key()), tries));
    }

    // Only a lookup tells whether the zone was made.
    auto found = LookUpZone(client, zone.Name);
    if (!found) {
      if (success_status) {
        // The server said it made the zone: keep it by name, which addresses it as well as its ID.
        ZoneInfo kept;
        kept.ID = zone.Name;
        return {std::move(kept),
                base::Error::Format("%s; the zone is kept in the state by its name (looking it "
                                    "up failed: %s)",
                                    AfterTries(*unsure, tries).message(), found.error().message())};
      }
      return failed(base::Error::Format(
          "%s; whether the zone was created is unknown, looking it up failed: %s",
          AfterTries(*unsure, tries).message(), found.error().message()));
    }
    if (*found) {
      if ((*found)->ID.empty()) (*found)->ID = (*found)->Name;
      return {**std::move(found),
              base::Error::Format("%s; the zone is on the server and is kept in the state",
                                  AfterTries(*unsure, tries).message())};
    }
    if (success_status) {
      return failed(base::Error::Format("%s; the zone is not on the server",
                                        AfterTries(*unsure, tries).message()));
    }
    // Surely not made: it may be sent again.
    if (Requests(client).BackOff(tries, "POST", kEndpoint, unsure->message())) continue;
    return failed(AfterTries(*unsure, tries));
  }
}

base::Status UpdateZone(const Client& client, std::string_view name, const ZoneInfo& zone) {
  client.snapshots().Drop(name);
  auto reply = Requests(client).Send("PUT", ZoneEndpoint(name), Encode(zone));
  client.snapshots().Drop(name);
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status != 204) {
    return base::Fail(AfterTries(
        APIError("Error updating zone: ", name, reply->response, Requests(client).api_key()),
        reply->tries));
  }
  return base::Ok();
}

base::Status DeleteZone(const Client& client, std::string_view name) {
  client.snapshots().Drop(name);
  auto reply = Requests(client).Send("DELETE", ZoneEndpoint(name));
  client.snapshots().Drop(name);
  if (!reply) return base::Fail(reply.error());
  // An earlier try may have deleted it before its answer was lost.
  if (reply->response.status == 404 && reply->earlier_reached) return base::Ok();
  if (reply->response.status != 204) {
    return base::Fail(AfterTries(
        APIError("Error deleting zone: ", name, reply->response, Requests(client).api_key()),
        reply->tries));
  }
  return base::Ok();
}

}  // namespace pdns_api
