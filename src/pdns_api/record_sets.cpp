#include "pdns_api/record_sets.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/json_write.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "pdns_api/dns_name.h"
#include "pdns_api/documents.h"
#include "pdns_api/patch_split.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"

namespace pdns_api {
base::Result<std::pair<std::string, std::string>> ParseID(std::string_view id) {
  std::vector<std::string> parts = base::Split(id, ":::");
  if (parts.size() != 2) {
    return base::Fail("Unknown record ID format", base::ErrorKind::kInvalidArgument);
  }
  return std::pair{std::move(parts[0]), std::move(parts[1])};
}

namespace {

// "www.example.com. A, mail.example.com. A": the sets a PATCH writes, for its retry lines.
std::string SetsOf(const ZonePatchRequest& patch) {
  std::string sets;
  for (const ResourceRecordSet& rrset : patch.RecordSets) {
    if (!sets.empty()) sets += ", ";
    sets += absl::StrFormat("%s %s", base::EscapeControls(rrset.Name),
                            base::EscapeControls(rrset.Type));
  }
  return sets;
}

// Whether a zone document's `name` is the zone asked for by `zone`, a name or an ID: an ID
// escapes bytes as "=XX", so only a name without "=" is compared.
bool NamesTheZone(std::string_view name, std::string_view zone) {
  return zone.find('=') != std::string_view::npos || SameDnsName(name, zone, FinalDot::kIgnored);
}

// The listing of the zone document at `endpoint` (the zone's, filtered or not), cut to `only`.
base::Result<Listing> GetRecords(const Client& client, std::string_view zone,
                                 const std::string& endpoint, std::optional<RecordSetKey> only) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(Answer reply, requests.Send("GET", endpoint));
  http::Response& response = reply.response;
  // Only a zone document lists records: a failing server must not read as an empty zone,
  // which callers would take for a record set gone.
  if (response.status == 404) return Listing{};
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone: ", zone, requests.api_key()));
  // The server's filter is not the client's rule (it ignores letter case, adds a final dot and
  // spells the name as asked), and a server without it answers the whole zone: the answer is
  // cut here all the same.
  const std::string small = response.body.size() <= 4096 ? response.body : "";
  std::string name;
  bool listed = false;
  Listing listing;
  ASSIGN_OR_RETURN(listing.records, DecodeZoneRecords(std::move(response.body), only, &name,
                                                      &listed, &listing.commented));
  if (name.empty()) {
    return base::Fail(NotAZoneDocument(zone, response.status, small, requests.api_key()));
  }
  // Read as "no such set", either would drop a set the server may hold from the state. A name
  // the server cannot parse is asked for without the sets (see RecordSetEndpoint).
  if (!listed && (!only || ServerParsesName(only->name))) {
    return base::Fail(absl::StrFormat(
        "Error getting zone: %s: the server answered %d with a zone document without its record "
        "sets",
        zone, response.status));
  }
  if (!NamesTheZone(name, zone)) {
    return base::Fail(absl::StrFormat(
        "Error getting zone: %s: the server answered %d with the document of zone %s", zone,
        response.status, base::Quote(name)));
  }
  return listing;
}

// PowerDNS before 5.0 leaves disabled records out of a filtered GET, and a set whose records
// are all disabled reads as absent there; its search lists them. A version the server did not
// tell is taken as a newer one.
bool FilterHidesDisabled(std::string_view server_version) {
  const auto major = base::ParseInt64(server_version.substr(0, server_version.find('.')));
  return major && *major < 5;
}

// More than any one set holds; a search that fills it is not taken as whole.
constexpr int kSearchMax = 1000;

// The disabled records of one set, by the server's search; nullopt when the search cannot tell
// them all (a name it cannot spell as a pattern, an answer as long as the bound).
base::Result<std::optional<std::vector<Record>>> SearchDisabledRecords(const Client& client,
                                                                       std::string_view zone,
                                                                       RecordSetKey set) {
  std::string_view name = set.name;
  if (name.ends_with('.')) name.remove_suffix(1);
  // The search stores names without the final dot and in lower case, and takes * and ? as
  // wildcards (which match more, cut below); a backslash escape has no sure spelling there.
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  const Requests requests(client);
  ASSIGN_OR_RETURN(
      Answer reply,
      requests.Send(
          "GET",
          absl::StrFormat("%s/search-data?q=%s&max=%d&object_type=record", ServerEndpoint(client),
                          base::EscapeQueryValue(absl::AsciiStrToLower(std::string(name))),
                          kSearchMax)));
  RETURN_IF_ERROR(Expect(reply, {200}, "Error searching records: ", set.name, requests.api_key()));
  ASSIGN_OR_RETURN(auto results, DecodeSearchResults(reply.response.body));
  if (results.size() >= static_cast<size_t>(kSearchMax)) return std::nullopt;
  std::vector<Record> disabled;
  for (auto& r : results) {
    if (!r.Disabled || r.ObjectType != "record" || !MatchesRecordSet(set, r.Name, r.Type)) continue;
    if (!base::EqualFoldAscii(r.Zone, zone) && !base::EqualFoldAscii(r.ZoneID, zone)) continue;
    // Named as the filtered GET names them: the name as asked, the type as stored.
    disabled.push_back(
        Record{std::string(set.name), std::move(r.Type), std::move(r.Content), r.TTL, true, false});
  }
  return std::optional<std::vector<Record>>(std::move(disabled));
}

// The lookup of one set: the filtered GET, on servers before 5.0 after the search for the
// set's disabled records, or the whole zone where that search cannot tell them all.
base::Result<Listing> GetRecordSet(const Client& client, std::string_view zone, RecordSetKey set) {
  if (!ServerParsesName(set.name) || !FilterHidesDisabled(client.server_version())) {
    return GetRecords(client, zone, RecordSetEndpoint(client, zone, set), set);
  }
  ASSIGN_OR_RETURN(auto disabled, SearchDisabledRecords(client, zone, set));
  if (!disabled) return GetRecords(client, zone, ZoneEndpoint(client, zone), set);
  // The comments of a set whose records are all disabled still come with the filtered GET.
  ASSIGN_OR_RETURN(Listing listing,
                   GetRecords(client, zone, RecordSetEndpoint(client, zone, set), set));
  listing.records.insert(listing.records.end(), std::make_move_iterator(disabled->begin()),
                         std::make_move_iterator(disabled->end()));
  return listing;
}

// One PATCH of the changes of several record sets.
WriteBatches::Patched PatchRecordSets(const Client& client, std::string_view zone,
                                      const ZonePatchRequest& patch) {
  auto reply = Requests(client).Send("PATCH", ZoneEndpoint(client, zone), Encode(patch),
                                     Idempotency::kIdempotent, SetsOf(patch));
  if (reply && (reply->response.status == 200 || reply->response.status == 204)) {
    return WriteBatches::Patched::kAccepted;
  }
  const bool unknown = reply ? IsServerError(reply->response.status) || reply->earlier_reached
                             : base::MayHaveApplied(reply.error().kind());
  return unknown ? WriteBatches::Patched::kUnknown : WriteBatches::Patched::kRefused;
}

// Sends `change` of `zone` with the changes of other sets under way at the same time, or, when
// it goes alone, through `alone`; no read of the set that begins while it is under way, or
// after, is answered from before it.
void Write(const Client& client, std::string_view zone, const ResourceRecordSet& change,
           const WriteBatches::SendAlone& alone) {
  const RecordSetKey set{change.Name, change.Type};
  client.snapshots().Writing(zone, set);
  const WriteBatches::Sent sent = client.write_batches().Write(
      zone, change,
      [&client](std::string_view z, const ZonePatchRequest& p) {
        return PatchRecordSets(client, z, p);
      },
      alone);
  client.snapshots().Written(zone, set, sent.answered, sent.together);
}

}  // namespace

base::Result<Listing> ListRecordSet(const Client& client, std::string_view zone, RecordSetKey set) {
  return client.snapshots().Lookup(
      zone, set, [&] { return GetRecordSet(client, zone, set); },
      [&] { return GetRecords(client, zone, ZoneEndpoint(client, zone), std::nullopt); });
}

base::Result<std::vector<Record>> ListRecords(const Client& client, std::string_view zone,
                                              std::optional<RecordSetKey> only) {
  auto listing = only ? ListRecordSet(client, zone, *only)
                      : GetRecords(client, zone, ZoneEndpoint(client, zone), std::nullopt);
  if (!listing) return base::Fail(listing.error());
  return std::move(listing->records);
}

base::Result<std::vector<Record>> ListRecordsInRRSet(const Client& client, std::string_view zone,
                                                     std::string_view name, std::string_view type) {
  return ListRecords(client, zone, RecordSetKey{name, type});
}

base::Result<std::vector<Record>> ListRecordsByID(const Client& client, std::string_view zone,
                                                  std::string_view id) {
  ASSIGN_OR_RETURN(auto parts, ParseID(id));
  return ListRecordsInRRSet(client, zone, parts.first, parts.second);
}

base::Result<bool> RecordExists(const Client& client, std::string_view zone, std::string_view name,
                                std::string_view type) {
  ASSIGN_OR_RETURN(auto records, ListRecords(client, zone, RecordSetKey{name, type}));
  return !records.empty();
}

base::Result<bool> RecordExistsByID(const Client& client, std::string_view zone,
                                    std::string_view id) {
  ASSIGN_OR_RETURN(auto parts, ParseID(id));
  return RecordExists(client, zone, parts.first, parts.second);
}

namespace {

// The PATCH of one REPLACE change of `rrset`, its answer whatever the status.
base::Result<Answer> SendReplace(const Client& client, std::string_view zone,
                                 const ResourceRecordSet& rrset) {
  const ZonePatchRequest patch{{rrset}};
  return Requests(client).Send("PATCH", ZoneEndpoint(client, zone), Encode(patch),
                               Idempotency::kIdempotent, SetsOf(patch));
}

// Whether the server took the REPLACE of set `id`.
base::Status ExpectReplaced(const Answer& reply, std::string_view zone, std::string_view id,
                            std::string_view api_key) {
  // The server's 404 says only "Not Found": of a zone's endpoint, the zone is missing.
  if (reply.response.status == 404) {
    return base::Fail(base::Error(
        absl::StrFormat("Error creating record set: %s: zone %s does not exist on the server", id,
                        base::Quote(zone)),
        base::ErrorKind::kNotFound));
  }
  return Expect(reply, {200, 204}, "Error creating record set: ", id, api_key);
}

// CreateRecordSet of a set that goes by itself; `maybe_made` when a PATCH before may have made
// it.
Created<std::string> CreateAlone(const Client& client, std::string_view zone,
                                 const ResourceRecordSet& rrset, bool maybe_made) {
  const Requests requests(client);
  const std::string id = rrset.ID();
  auto reply = SendReplace(client, zone, rrset);
  base::Error error;
  if (reply) {
    auto answered = ExpectReplaced(*reply, zone, id, requests.api_key());
    if (answered) return {id, std::nullopt};
    // A 5xx may come from a proxy after the server applied the change.
    if (!IsServerError(reply->response.status)) return {base::Fail(answered.error()), std::nullopt};
    error = answered.error();
  } else {
    // A change the server got may have been made although its answer was lost.
    if (!maybe_made && !base::MayHaveApplied(reply.error().kind())) {
      return {base::Fail(reply.error()), std::nullopt};
    }
    error = reply.error();
  }
  auto exists = RecordExists(client, zone, rrset.Name, rrset.Type);
  if (!exists) {
    std::string import_id = "{\"zone\":";
    base::AppendJsonString(import_id, zone);
    import_id += ",\"id\":";
    base::AppendJsonString(import_id, id);
    import_id += "}";
    return {base::Fail(base::Error(
                absl::StrFormat("%s; whether the record set was created is unknown, looking it "
                                "up failed: %s; if it was, import it by the ID %s",
                                error.message(), exists.error().message(), import_id),
                base::ErrorKind::kUnknownOutcome)),
            std::nullopt};
  }
  if (!*exists) return {base::Fail(error), std::nullopt};
  return {base::Fail(base::Error::Format(
              "%s; the record set is on the server and is kept in the state", error.message())),
          id};
}

}  // namespace

base::Result<std::string> ReplaceRecordSet(const Client& client, std::string_view zone,
                                           ResourceRecordSet rrset) {
  base::Result<std::string> id = rrset.ID();
  rrset.ChangeType = "REPLACE";
  Write(client, zone, rrset, [&](bool) {
    const Requests requests(client);
    auto reply = SendReplace(client, zone, rrset);
    base::Status replaced =
        reply ? ExpectReplaced(*reply, zone, *id, requests.api_key()) : base::Fail(reply.error());
    if (!replaced) id = base::Fail(replaced.error());
  });
  return id;
}

Created<std::string> CreateRecordSet(const Client& client, std::string_view zone,
                                     ResourceRecordSet rrset) {
  Created<std::string> created{rrset.ID(), std::nullopt};
  rrset.ChangeType = "REPLACE";
  Write(client, zone, rrset,
        [&](bool maybe_made) { created = CreateAlone(client, zone, rrset, maybe_made); });
  return created;
}

base::Status DeleteRecordSet(const Client& client, std::string_view zone, std::string_view name,
                             std::string_view type) {
  const Requests requests(client);
  ResourceRecordSet rrset;
  rrset.Name = name;
  rrset.Type = type;
  rrset.ChangeType = "DELETE";
  base::Status status = base::Ok();
  Write(client, zone, rrset, [&](bool) {
    const ZonePatchRequest patch{{rrset}};
    auto reply = requests.Send("PATCH", ZoneEndpoint(client, zone), Encode(patch),
                               Idempotency::kIdempotent, SetsOf(patch));
    status = reply ? Expect(*reply, {200, 204},
                            "Error deleting record: ", absl::StrFormat("%s %s", name, type),
                            requests.api_key())
                   : base::Fail(reply.error());
  });
  return status;
}

base::Status PatchZoneRecordSets(const Client& client, std::string_view zone,
                                 ZonePatchRequest patch) {
  const std::vector<ZonePatchRequest> parts = SplitPatch(std::move(patch));
  // No read that begins while the PATCHes are under way, or after, is answered from before.
  client.snapshots().Drop(zone);
  base::Status status = base::Ok();
  const Requests requests(client);
  for (size_t i = 0; i < parts.size() && status; ++i) {
    auto reply = requests.Send("PATCH", ZoneEndpoint(client, zone), Encode(parts[i]));
    base::Status sent = base::Ok();
    if (!reply) {
      sent = base::Fail(reply.error());
    } else if (reply->response.status == 404) {
      // The server's 404 says only "Not Found": of a zone's endpoint, the zone is missing.
      sent = base::Fail(base::Error(
          absl::StrFormat("Error patching record sets: zone %s does not exist on the server",
                          base::Quote(zone)),
          base::ErrorKind::kNotFound));
    } else {
      sent = Expect(*reply, {200, 204}, "Error patching record sets: ", zone, requests.api_key());
    }
    if (sent || i == 0) {
      status = sent;
    } else {
      status = base::Fail(base::Error(absl::StrFormat("%s; %d of %d PATCHes were applied before it",
                                                      sent.error().message(), i, parts.size()),
                                      sent.error().kind()));
    }
  }
  client.snapshots().Drop(zone);
  return status;
}

base::Status DeleteRecordSetByID(const Client& client, std::string_view zone, std::string_view id) {
  ASSIGN_OR_RETURN(auto parts, ParseID(id));
  return DeleteRecordSet(client, zone, parts.first, parts.second);
}

}  // namespace pdns_api
