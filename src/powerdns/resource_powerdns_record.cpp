/*
 * Manages one record set of a zone as a resource. On the way out, plannedFields gathers the
 * attributes and SetToWrite makes of them the set that is sent; on the way back, SetFromServer
 * stores the server's listing in the state. Create and update both finish with the read handler,
 * so that the state holds what the server made of the change. The ID has the form NAME:::TYPE:
 * read and delete work from it, while the existence check uses the name and type attributes.
 * DecodeImportID, which parses the JSON form of an import ID, also serves the key resource.
 */
#include "powerdns/resource_powerdns_record.h"

#include <simdjson.h>

#include <map>
#include <string>

#include "base/json_errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "powerdns/invalid_utf8.h"
#include "powerdns/record_set_fields.h"
#include "powerdns/server_release.h"
#include "powerdns/validation.h"
#include "powerdns/with_client.h"
#include "powerdns/zone_change.h"

namespace powerdns {

using pdns_api::MatchesRecordSet;
using pdns_api::ParseID;
using pdns_api::Record;
using pdns_api::ResourceRecordSet;

namespace {

// A name or type that differs in letter case alone names the same set on the server.
bool sameRecordSet(std::string_view key, std::string_view old_value, std::string_view new_value,
                   const schema::ResourceData&) {
  return key == kRecordName.name ? MatchesRecordSet({old_value, ""}, new_value, "")
                                 : MatchesRecordSet({"", old_value}, "", new_value);
}

// The record set the planned attributes describe; the comment only when it is known.
RecordSetFields plannedFields(const schema::ResourceData& d) {
  RecordSetFields set{.name = d.Get(kRecordName),
                      .type = d.Get(kRecordType),
                      .ttl = d.Get(kRecordTTL),
                      .records = d.Get(kRecordRecords),
                      .disabled = d.Get(kRecordDisabledRecords),
                      .set_ptr = d.Get(kRecordSetPtr)};
  // Read raw to tell "no comment given" from an empty one: null or a value not yet known is no
  // string and leaves the comment unset, while "" is a string and is passed on.
  if (const schema::Value comment = d.Raw(kRecordComment.name);
      comment.kind() == schema::Value::Kind::kString) {
    set.comment = comment.str();
  }
  for (const auto& value : set.records) {
    // Only a warning: a blank value such as "  " stays in the set and goes on to SetToWrite.
    if (base::TrimSpaces(value).empty()) {
      base::Log("[WARN] One or more values in 'records' contain empty '' value(s)");
    }
  }
  return set;
}

std::string recordLiteral(const Record& r) {
  return absl::StrFormat(
      "powerdns.Record{Name:%s, Type:%s, Content:%s, TTL:%d, Disabled:%s, SetPtr:%s}",
      base::Quote(r.Name), base::Quote(r.Type), base::Quote(r.Content), r.TTL,
      r.Disabled ? "true" : "false", r.SetPtr ? "true" : "false");
}

// The %#v form of a record set, every member in declaration order; the comments only when the
// change writes them.
std::string rrsetLiteral(const ResourceRecordSet& rrset) {
  std::string records;
  if (rrset.Records.empty()) {
    records = "[]powerdns.Record(nil)";
  } else {
    records = "[]powerdns.Record{";
    for (size_t i = 0; i < rrset.Records.size(); ++i) {
      if (i > 0) records += ", ";
      records += recordLiteral(rrset.Records[i]);
    }
    records += "}";
  }
  std::string comments;
  // Unset comments print nothing, while an empty list prints "Comments:[]powerdns.Comment{}". The
  // log thus tells a change that leaves the comments alone from one that writes none.
  if (rrset.Comments) {
    comments = ", Comments:[]powerdns.Comment{";
    for (size_t i = 0; i < rrset.Comments->size(); ++i) {
      if (i > 0) comments += ", ";
      comments += absl::StrFormat("powerdns.Comment{Content:%s}",
                                  base::Quote((*rrset.Comments)[i].Content));
    }
    comments += "}";
  }
  return absl::StrFormat(
      "powerdns.ResourceRecordSet{Name:%s, Type:%s, ChangeType:%s, TTL:%d, Records:%s%s}",
      base::Quote(rrset.Name), base::Quote(rrset.Type), base::Quote(rrset.ChangeType), rrset.TTL,
      records, comments);
}

const char* jsonTypeName(simdjson::dom::element_type type) {
  switch (type) {
    case simdjson::dom::element_type::ARRAY:
      return "an array";
    case simdjson::dom::element_type::OBJECT:
      return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE:
      return "a number";
    case simdjson::dom::element_type::STRING:
      return "a string";
    case simdjson::dom::element_type::BOOL:
      return "a bool";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  // The switch has no default label, so a compiler can warn when an element type is not handled;
  // this line serves a value outside the enumeration.
  return "a value";
}

// ttl, records, disabled_records and comment from the server's listing of the set; with
// `keep_spelling`, a content the server spells otherwise than the state keeps the state's
// spelling.
void SetFromServer(schema::ResourceData& d, const pdns_api::Listing& listing, bool keep_spelling) {
  // Holds what the state says, for FieldsOnServer to compare with. The type is read from `d`, so
  // it must be set before this call. Without `keep_spelling` the records stay empty, and there is
  // no earlier spelling to keep.
  RecordSetFields ours{.type = d.Get(kRecordType), .ttl = d.Get(kRecordTTL)};
  if (keep_spelling) {
    ours.records = d.Get(kRecordRecords);
    ours.disabled = d.Get(kRecordDisabledRecords);
  }
  RecordSetFields on_server = FieldsOnServer(listing.records, listing.commented, ours);
  // An empty listing has no record to take a TTL from, so the state keeps its own.
  if (!listing.records.empty()) d.Set(kRecordTTL, on_server.ttl);
  d.Set(kRecordRecords, std::move(on_server.records));
  // A state without disabled records keeps null there, as states before them hold.
  if (!on_server.disabled.empty() || !d.Raw(kRecordDisabledRecords.name).is_null()) {
    d.Set(kRecordDisabledRecords, std::move(on_server.disabled));
  }
  // Without comments on the server, a state without a comment keeps null, as states before
  // comments hold; one that holds a text (as "" configured) reads "".
  if (on_server.comment) {
    d.Set(kRecordComment, *on_server.comment);
  } else if (d.Raw(kRecordComment.name).kind() == schema::Value::Kind::kString) {
    d.Set(kRecordComment, "");
  } else {
    d.Set(kRecordComment.name, schema::Value());
  }
}

}  // namespace

base::Result<std::map<std::string, std::string>> DecodeImportID(std::string_view text) {
  simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied into a buffer with
  // the padding it needs.
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root); error) {
    return base::Fail(absl::StrFormat("invalid JSON in import ID: %s", base::JsonErrorText(error)));
  }
  std::map<std::string, std::string> members;
  // A JSON null gives an empty map and not an error; callers then report the member they miss.
  if (root.type() == simdjson::dom::element_type::NULL_VALUE) return members;
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return base::Fail(absl::StrFormat(
        "cannot decode import ID: %s given, a JSON object is required", jsonTypeName(root.type())));
  }
  // The keys and strings seen here are views into memory owned by `parser`, which ends with this
  // function. They are copied into the map for that reason.
  for (auto [key, value] : object) {
    std::string_view str;
    // Numbers are not converted: {"zone": "example.com.", "id": 5} fails with the message that
    // member "id" is a number.
    if (value.get(str) != simdjson::SUCCESS) {
      return base::Fail(
          absl::StrFormat("cannot decode import ID: member %s is %s, a string is required",
                          base::Quote(key), jsonTypeName(value.type())));
    }
    // When a member appears twice, the later one wins: {"zone": "a.", "zone": "b."} gives "b.".
    members.insert_or_assign(std::string(key), std::string(str));
  }
  return members;
}

schema::Resource ResourcePDNSRecord() {
  schema::Resource r;
  // Another zone, name or type is another record set: those replace; the rest is one PATCH.
  r.attributes = {
      schema::Declare(kRecordZone, {.required = true, .force_new = true}),
      schema::Declare(kRecordName,
                      {.required = true, .force_new = true, .diff_suppress = sameRecordSet}),
      schema::Declare(kRecordType,
                      {.required = true, .force_new = true, .diff_suppress = sameRecordSet}),
      schema::Declare(kRecordTTL, {.required = true}),
      schema::Declare(kRecordRecords, {.required = true, .set_hash = schema::SetHash::kString}),
      schema::Declare(kRecordDisabledRecords,
                      {.set_hash = schema::SetHash::kString,
                       .description = "Records of the set that the server keeps but does not "
                                      "serve, as contents like those of records."}),
      schema::Declare(
          kRecordComment,
          {.computed = true,
           .description = "The server's comment on the record set, changed in place without "
                          "touching its records; \"\" for none. When not set, the server's "
                          "comments are left as they are; several read as one text, joined by "
                          "newlines, and a change writes one."}),
      schema::Declare(
          kRecordSetPtr,
          {.description = "For A and AAAA records, if true, create corresponding PTR."}),
  };

  r.create = WithClient(ResourcePDNSRecordCreate);
  r.read = WithClient(ResourcePDNSRecordRead);
  r.update = WithClient(ResourcePDNSRecordUpdate);
  r.del = WithClient(ResourcePDNSRecordDelete);
  r.exists = WithClient(ResourcePDNSRecordExists);
  r.importer = WithClient(ResourcePDNSRecordImport);
  r.check_config = ValidateRecordConfig;
  r.check_plan = [](const schema::Value&, const schema::Value& planned, const schema::Meta& meta) {
    // There may be no client at the time of planning. The check then still runs, with an empty
    // version in place of the server's.
    const pdns_api::Client* client = meta.Get<pdns_api::Client>();
    schema::PlanFindings found =
        CheckRecordForServer(planned, client != nullptr ? client->server_version() : "");
    // Added to the findings of the server check, so one plan can show both kinds of warnings.
    for (std::string& warning : InvalidUtf8Warnings(planned)) {
      found.warnings.push_back(std::move(warning));
    }
    return found;
  };
  return r;
}

base::Status ResourcePDNSRecordCreate(schema::ResourceData& d, const pdns_api::Client& client) {
  // A set that cannot be built returns its error here, before anything is sent.
  ASSIGN_OR_RETURN(auto rrset, SetToWrite(plannedFields(d), {}));
  const std::string zone = d.Get(kRecordZone);

  base::Logf("[DEBUG] Creating PowerDNS Record: %s", rrsetLiteral(rrset));

  auto created = CreateRecordSet(client, zone, rrset);
  const std::string* id = created.object();
  // Without an ID there is nothing to keep in the state, so the resource stays uncreated and only
  // the error is returned.
  if (id == nullptr) {
    return base::Fail(
        base::Error::Wrap("Failed to create PowerDNS Record: %s", created.result.error()));
  }
  // Set before the result is checked and before the set is read back: if either step fails, the
  // record set is still tracked under its ID. The read handler also needs the ID to find the set.
  d.SetId(*id);
  if (!created.ok()) {
    // Found on the server after a lost answer: kept, with what the server holds.
    (void)ResourcePDNSRecordRead(d, client);
    return base::Fail(
        base::Error::Wrap("Failed to create PowerDNS Record: %s", created.result.error()));
  }
  base::Logf("[INFO] Created PowerDNS Record with ID: %s", d.Id());
  AfterZoneChange(d, client, zone);

  return ResourcePDNSRecordRead(d, client);
}

base::Status ResourcePDNSRecordUpdate(schema::ResourceData& d, const pdns_api::Client& client) {
  // What did not change is left out, so that the server keeps it as it is: a comment change
  // alone writes no records, a change of records leaves the comments.
  const bool comment = d.HasChange(kRecordComment);
  // A changed comment alone gives records = false and comment = true; a changed TTL alone gives
  // the reverse; both together write both. If the comment did not change, the records are always
  // written, so the request always has something to carry.
  const bool records = !comment || d.HasChange(kRecordTTL) || d.HasChange(kRecordRecords) ||
                       d.HasChange(kRecordDisabledRecords) || d.HasChange(kRecordSetPtr);
  ASSIGN_OR_RETURN(auto rrset,
                   SetToWrite(plannedFields(d), {.records = records, .comment = comment}));
  const std::string zone = d.Get(kRecordZone);

  // Logged before the call below, which moves the set away and leaves nothing dependable to print.
  base::Logf("[DEBUG] Updating PowerDNS Record: %s", rrsetLiteral(rrset));
  // One REPLACE, which the server applies atomically: the name answers throughout.
  if (auto id = ReplaceRecordSet(client, zone, std::move(rrset)); !id) {
    return base::Fail(base::Error::Wrap("Failed to update PowerDNS Record: %s", id.error()));
  }
  base::Logf("[INFO] Updated PowerDNS Record with ID: %s", d.Id());
  AfterZoneChange(d, client, zone);
  // Reads the set back, so that values the server stores in another form, and comments that were
  // left alone, reach the state.
  return ResourcePDNSRecordRead(d, client);
}

base::Status ResourcePDNSRecordRead(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Reading PowerDNS Record: %s", d.Id());

  const std::string zone = d.Get(kRecordZone);
  // The name and type come from the ID and not from the attributes. An ID of the wrong form
  // becomes a failed listing, so it is reported through the same error as a failed request.
  auto parts = ParseID(d.Id());
  auto listing = parts ? pdns_api::ListRecordSet(client, zone, {parts->first, parts->second})
                       : base::Result<pdns_api::Listing>(base::Fail(parts.error()));
  if (!listing) {
    return base::Fail(base::Error::Wrap("Couldn't fetch PowerDNS Record: %s", listing.error()));
  }

  // A vanished set reads as empty; the existence test before every refresh drops it.
  SetFromServer(d, *listing, /*keep_spelling=*/true);
  return base::Ok();
}

base::Status ResourcePDNSRecordDelete(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[INFO] Deleting PowerDNS Record: %s", d.Id());

  const std::string zone = d.Get(kRecordZone);
  // Works from the ID alone; the zone is the one part that must come from the attributes.
  if (auto ok = DeleteRecordSetByID(client, zone, d.Id()); !ok) {
    return base::Fail(base::Error::Wrap("Error deleting PowerDNS Record: %s", ok.error()));
  }
  AfterZoneChange(d, client, zone);
  return base::Ok();
}

base::Result<bool> ResourcePDNSRecordExists(schema::ResourceData& d,
                                            const pdns_api::Client& client) {
  const std::string zone = d.Get(kRecordZone);
  const std::string name = d.Get(kRecordName);
  const std::string type = d.Get(kRecordType);
  base::Logf("[INFO] Checking existence of PowerDNS Record: %s, %s", name, type);

  auto exists = RecordExists(client, zone, name, type);
  // A failed check is returned as an error and not as false, since false would make the set look
  // gone.
  if (!exists) {
    return base::Fail(base::Error::Wrap("Error checking PowerDNS Record: %s", exists.error()));
  }
  return *exists;
}

base::Result<std::vector<schema::ResourceData>> ResourcePDNSRecordImport(
    schema::ResourceData& d, const pdns_api::Client& client) {
  // Every malformed ID is answered with the form it should have.
  const auto malformed = [](std::string_view problem) {
    return base::Fail(absl::StrFormat(
        "%s; the import ID is a JSON object %s", problem,
        R"({"zone": "ZONE", "id": "NAME:::TYPE"}, as {"zone": "example.com.", "id": "www.example.com.:::A"})"));
  };
  auto members = DecodeImportID(d.Id());
  // Errors in the JSON itself are wrapped as well, so the user sees the expected form next to the
  // parser's message.
  if (!members) return malformed(members.error().message());
  const auto zone = members->find("zone");
  if (zone == members->end()) return malformed("missing zone name in input data");
  const auto id = members->find("id");
  if (id == members->end()) return malformed("missing record id in input data");
  // This test is what allows the result of ParseID to be dereferenced without a check further
  // down.
  if (!ParseID(id->second)) {
    return malformed("couldn't fetch PowerDNS Record: Unknown record ID format");
  }

  base::Logf("[INFO] importing PowerDNS Record %s in Zone: %s", id->second, zone->second);

  // The name and type as the ID spells them, like the state of a set created from that spelling
  // (the server's own may differ in letter case).
  const auto [name, type] = *ParseID(id->second);
  auto listing = pdns_api::ListRecordSet(client, zone->second, {name, type});
  if (!listing) {
    return base::Fail(base::Error::Wrap("couldn't fetch PowerDNS Record: %s", listing.error()));
  }
  // An import needs a set that exists, so an empty listing is an error here, unlike in the read
  // handler.
  if (listing->records.empty()) {
    // An empty listing is also what a missing zone answers: say which.
    auto zone_exists = ZoneExists(client, zone->second);
    // Only a definite "no" blames the zone. If the check itself fails, the message below is given,
    // which says just that the set was not found.
    if (zone_exists && !*zone_exists) {
      return base::Fail(
          absl::StrFormat("zone %s does not exist on the server", base::Quote(zone->second)));
    }
    return base::Fail(absl::StrFormat("there is no %s record set %s in the zone %s to import", type,
                                      base::Quote(name), base::Quote(zone->second)));
  }
  // The attributes are filled only once the set is known to exist. The type must be in place
  // before SetFromServer, which reads it from `d`.
  d.Set(kRecordZone, zone->second);
  d.Set(kRecordName, name);
  d.Set(kRecordType, type);
  SetFromServer(d, *listing, /*keep_spelling=*/false);
  // Until here the ID was the JSON text of the import; from now on it is the NAME:::TYPE form that
  // read and delete expect.
  d.SetId(id->second);
  return std::vector<schema::ResourceData>{d};
}

}  // namespace powerdns
