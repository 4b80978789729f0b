#include "pdns_api/zones.h"

#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "pdns_api/dns_name.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"

namespace pdns_api {

std::string ZoneEndpoint(const Client& client, std::string_view zone) {
  // A name is one path segment whatever it holds; "." (the root zone) and ".." would otherwise
  // read as dot segments and address the zone collection or the server.
  std::string segment = zone == "."    ? "%2E"
                        : zone == ".." ? "%2E%2E"
                                       : base::EscapePathSegment(zone);
  return ServerEndpoint(client) + "/zones/" + segment;
}

std::string RecordSetEndpoint(const Client& client, std::string_view zone, RecordSetKey set) {
  // A name the server cannot parse gets 500; it holds no set, so the zone is asked for without
  // its sets, which keeps the answer to a missing or failing zone.
  if (!ServerParsesName(set.name)) return ZoneEndpoint(client, zone) + "?rrsets=false";
  return ZoneEndpoint(client, zone) + "?rrset_name=" + base::EscapeQueryValue(set.name) +
         "&rrset_type=" + base::EscapeQueryValue(set.type);
}

base::Result<std::vector<ZoneInfo>> ListZones(const Client& client) {
  ASSIGN_OR_RETURN(Answer reply, Requests(client).Send("GET", ServerEndpoint(client) + "/zones"));
  return DecodeZoneInfoList(reply.response.body);
}

base::Error NotAZoneDocument(std::string_view name, long status, std::string_view body,
                             std::string_view api_key) {
  std::string text = absl::StrFormat(
      "Error getting zone: %s: the server answered %d without a zone document", name, status);
  if (auto document = DecodeErrorResponse(body); document && !document->ErrorMsg.empty()) {
    text += ", reason: " + ShownServerText(document->ErrorMsg, api_key, true);
  }
  return base::Error(std::move(text));
}

namespace {

// The lookups after an unsure create that found no zone, before it is sent again.
constexpr int kLookUpsAfterNotFound = 3;

// Only error documents are small enough to be worth keeping for the message.
constexpr size_t kKeptForError = 4096;

// Every zone document names its zone: {}, null or an error document in a 200 answer is none,
// and must not read as a zone.
base::Result<ZoneInfo> DecodeZoneAnswer(std::string_view name, http::Response& response,
                                        ZoneRecords records, std::string_view api_key) {
  const std::string small = response.body.size() <= kKeptForError ? response.body : "";
  auto zone = DecodeZoneInfo(std::move(response.body), records);
  if (zone && zone->Name.empty()) {
    return base::Fail(NotAZoneDocument(name, response.status, small, api_key));
  }
  return zone;
}

}  // namespace

base::Result<ZoneInfo> GetZone(const Client& client, std::string_view name, ZoneRecords records) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(Answer reply, requests.Send("GET", ZoneEndpoint(client, name)));
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone: ", name, requests.api_key()));
  return DecodeZoneAnswer(name, reply.response, records, requests.api_key());
}

base::Result<std::optional<ZoneInfo>> LookUpZone(const Client& client, std::string_view name,
                                                 ZoneRecords records) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(
      Answer reply,
      requests.Send("GET", ZoneEndpoint(client, name) +
                               (records == ZoneRecords::kSkip ? "?rrsets=false" : "")));
  if (reply.response.status == 404) return std::nullopt;
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone: ", name, requests.api_key()));
  ASSIGN_OR_RETURN(ZoneInfo zone,
                   DecodeZoneAnswer(name, reply.response, records, requests.api_key()));
  return std::optional<ZoneInfo>(std::move(zone));
}

base::Result<ZoneAndApexNS> GetZoneAndApexNS(const Client& client, std::string_view name) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(Answer reply,
                   requests.Send("GET", RecordSetEndpoint(client, name, {name, "NS"})));
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone: ", name, requests.api_key()));
  http::Response& response = reply.response;
  // Its records are no part of a zone's state: they are read and judged, not built.
  ASSIGN_OR_RETURN(ZoneInfo zone, DecodeZoneInfoInPlace(response.body, ZoneRecords::kSkip));
  if (zone.Name.empty()) {
    const std::string_view small =
        response.body.size() <= kKeptForError ? std::string_view(response.body) : "";
    return base::Fail(NotAZoneDocument(name, response.status, small, requests.api_key()));
  }
  ZoneAndApexNS out{.zone = std::move(zone), .apex_ns = std::nullopt};
  // The apex was asked for by the name the zone was asked for, which an ID is not.
  if (out.zone.Name == name) {
    ASSIGN_OR_RETURN(out.apex_ns, DecodeZoneRecords(std::move(response.body),
                                                    RecordSetKey{out.zone.Name, "NS"}));
  }
  return out;
}

base::Result<bool> ZoneExists(const Client& client, std::string_view name) {
  const Requests requests(client);
  // Only the status counts: the zone's sets are not asked for.
  ASSIGN_OR_RETURN(Answer reply,
                   requests.Send("GET", ZoneEndpoint(client, name) + "?rrsets=false"));
  if (reply.response.status == 404) return false;
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone: ", name, requests.api_key()));
  return true;
}

Created<ZoneInfo> CreateZone(const Client& client, const ZoneInfo& zone) {
  const std::string kEndpoint = ServerEndpoint(client) + "/zones";
  constexpr std::string_view kPrefix = "Error creating zone: ";
  const Requests requests(client);
  const std::string body = Encode(zone);
  Created<ZoneInfo> outcome;
  // Set once a POST may have made the zone: a later 409 is then read as that POST's work.
  bool earlier_unsure = false;
  // Each try leaves in `outcome` what the create answers when it is the last.
  auto try_once = [&](int tries) -> Verdict {
    auto response = requests.Do("POST", kEndpoint, body);
    // Set where the server may have made the zone although the answer does not say so.
    std::optional<base::Error> unsure;
    bool success_status = false;
    if (!response) {
      outcome = {base::Fail(AfterTries(response.error(), tries)), std::nullopt};
      // Refused: nothing was sent, so it may go again.
      if (response.error().kind() == base::ErrorKind::kTransient) return response.error().message();
      if (!base::MayHaveApplied(response.error().kind())) return std::nullopt;
      unsure = response.error();
    } else if (response->status >= 200 && response->status <= 299) {
      success_status = true;
      if (response->status == 201) {
        auto created = DecodeZoneInfo(response->body);
        if (created && !created->ID.empty()) {
          outcome = {*std::move(created), std::nullopt};
          return std::nullopt;
        }
        unsure = base::Error(
            absl::StrFormat("%s%s: the server answered 201 without a usable zone document: %s",
                            kPrefix, zone.Name,
                            created ? "it holds no id" : created.error().message()),
            base::ErrorKind::kUnknownOutcome);
      } else {
        unsure = base::Error(absl::StrFormat("%s%s: the server answered %d where 201 was expected",
                                             kPrefix, zone.Name, response->status),
                             base::ErrorKind::kUnknownOutcome);
      }
    } else if (IsServerError(response->status) || (response->status == 409 && earlier_unsure)) {
      unsure = APIError(kPrefix, zone.Name, *response, requests.api_key());
    } else {
      outcome = {base::Fail(AfterTries(APIError(kPrefix, zone.Name, *response, requests.api_key()),
                                       tries)),
                 std::nullopt};
      return std::nullopt;
    }
    const bool conflict = response && response->status == 409;
    earlier_unsure = true;

    // Only a lookup tells whether the zone was made. A server that answers from more than one
    // database replica may not show it at once: a 404 is asked again before the POST is.
    const base::Error answer = AfterTries(*unsure, tries);
    auto found = LookUpZone(client, zone.Name);
    for (int look = 1; found && !*found && look < kLookUpsAfterNotFound; ++look) {
      requests.Sleep(client.retry().DelayBefore(look + 1));
      found = LookUpZone(client, zone.Name);
    }
    if (!found) {
      if (success_status) {
        // The server said it made the zone: keep it by name, which addresses it as well as its ID.
        ZoneInfo kept;
        kept.ID = zone.Name;
        outcome = {base::Fail(base::Error::Format(
                       "%s; the zone is kept in the state by its name (looking it up failed: %s)",
                       answer.message(), found.error().message())),
                   std::move(kept)};
      } else {
        outcome = {
            base::Fail(base::Error(
                absl::StrFormat("%s; whether the zone was created is unknown, looking it "
                                "up failed: %s; if it was, import it by the ID %s",
                                answer.message(), found.error().message(), base::Quote(zone.Name)),
                base::ErrorKind::kUnknownOutcome)),
            std::nullopt};
      }
      return std::nullopt;
    }
    if (*found) {
      if ((*found)->ID.empty()) (*found)->ID = (*found)->Name;
      if (conflict) {
        // Our own earlier POST made it; the conflict is with that.
        outcome = {**std::move(found), std::nullopt};
        return std::nullopt;
      }
      outcome = {base::Fail(base::Error::Format(
                     "%s; the zone is on the server and is kept in the state", answer.message())),
                 **std::move(found)};
      return std::nullopt;
    }
    if (success_status || conflict) {
      outcome = {
          base::Fail(base::Error::Format("%s; the zone is not on the server", answer.message())),
          std::nullopt};
      return std::nullopt;
    }
    // Surely not made: it may be sent again.
    outcome = {base::Fail(answer), std::nullopt};
    return unsure->message();
  };
  requests.Retry("POST", kEndpoint, try_once, base::EscapeControls(zone.Name));
  return outcome;
}

base::Status UpdateZone(const Client& client, std::string_view name, const ZoneInfo& zone) {
  const Requests requests(client);
  client.snapshots().Drop(name);
  auto sent = requests.Send("PUT", ZoneEndpoint(client, name), Encode(zone));
  client.snapshots().Drop(name);
  ASSIGN_OR_RETURN(Answer reply, std::move(sent));
  return Expect(reply, {204}, "Error updating zone: ", name, requests.api_key());
}

base::Status DeleteZone(const Client& client, std::string_view name) {
  const Requests requests(client);
  client.snapshots().Drop(name);
  auto sent = requests.Send("DELETE", ZoneEndpoint(client, name));
  client.snapshots().Drop(name);
  ASSIGN_OR_RETURN(Answer reply, std::move(sent));
  // An earlier try may have deleted it before its answer was lost.
  if (reply.response.status == 404 && reply.earlier_reached) return base::Ok();
  return Expect(reply, {204}, "Error deleting zone: ", name, requests.api_key());
}

}  // namespace pdns_api
