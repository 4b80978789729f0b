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
#include "powerdns/record_contents.h"
#include "powerdns/validation.h"
#include "powerdns/with_client.h"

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

// The whole record set the planned attributes describe, as create and update send it.
base::Result<ResourceRecordSet> plannedRecordSet(const schema::ResourceData& d) {
  ResourceRecordSet rrset;
  rrset.Name = d.Get(kRecordName);
  rrset.Type = d.Get(kRecordType);
  rrset.TTL = d.Get(kRecordTTL);
  const std::vector<std::string> records = d.Get(kRecordRecords);
  const bool set_ptr = d.Get(kRecordSetPtr);

  for (const auto& value : records) {
    if (base::TrimSpaces(value).empty()) {
      base::Log("[WARN] One or more values in 'records' contain empty '' value(s)");
    }
  }
  if (records.empty()) return base::Fail("'records' must not be empty");

  rrset.Records.reserve(records.size());
  for (const auto& value : records) {
    rrset.Records.push_back(Record{.Name = rrset.Name,
                                   .Type = rrset.Type,
                                   .Content = value,
                                   .TTL = rrset.TTL,
                                   .Disabled = false,
                                   .SetPtr = set_ptr});
  }
  return rrset;
}

std::string recordLiteral(const Record& r) {
  return absl::StrFormat(
      "powerdns.Record{Name:%s, Type:%s, Content:%s, TTL:%d, Disabled:%s, SetPtr:%s}",
      base::Quote(r.Name), base::Quote(r.Type), base::Quote(r.Content), r.TTL,
      r.Disabled ? "true" : "false", r.SetPtr ? "true" : "false");
}

// The %#v form of a record set, every member in declaration order.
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
  return absl::StrFormat(
      "powerdns.ResourceRecordSet{Name:%s, Type:%s, ChangeType:%s, TTL:%d, Records:%s}",
      base::Quote(rrset.Name), base::Quote(rrset.Type), base::Quote(rrset.ChangeType), rrset.TTL,
      records);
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
  return "a value";
}

}  // namespace

base::Result<std::map<std::string, std::string>> DecodeImportID(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root); error) {
    return base::Fail(absl::StrFormat("invalid JSON in import ID: %s", base::JsonErrorText(error)));
  }
  std::map<std::string, std::string> members;
  if (root.type() == simdjson::dom::element_type::NULL_VALUE) return members;
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return base::Fail(absl::StrFormat(
        "cannot decode import ID: %s given, a JSON object is required", jsonTypeName(root.type())));
  }
  for (auto [key, value] : object) {
    std::string_view str;
    if (value.get(str) != simdjson::SUCCESS) {
      return base::Fail(
          absl::StrFormat("cannot decode import ID: member %s is %s, a string is required",
                          base::Quote(key), jsonTypeName(value.type())));
    }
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
      schema::Declare(kRecordSetPtr,
                      {.description = "For A and AAAA records, if true, create corresponding PTR."}),
  };

  r.create = WithClient(ResourcePDNSRecordCreate);
  r.read = WithClient(ResourcePDNSRecordRead);
  r.update = WithClient(ResourcePDNSRecordUpdate);
  r.del = WithClient(ResourcePDNSRecordDelete);
  r.exists = WithClient(ResourcePDNSRecordExists);
  r.importer = WithClient(ResourcePDNSRecordImport);
  r.check_config = ValidateRecordConfig;
  return r;
}

base::Status ResourcePDNSRecordCreate(schema::ResourceData& d, const pdns_api::Client& client) {
  auto rrset = plannedRecordSet(d);
  if (!rrset) return base::Fail(rrset.error());
  const std::string zone = d.Get(kRecordZone);

  base::Logf("[DEBUG] Creating PowerDNS Record: %s", rrsetLiteral(*rrset));

  auto created = CreateRecordSet(client, zone, *rrset);
  if (!created.value) {
    return base::Fail(base::Error::Wrap("Failed to create PowerDNS Record: %s", *created.error));
  }
  d.SetId(*std::move(created.value));
  if (created.error) {
    // Found on the server after a lost answer: kept, with what the server holds.
    (void)ResourcePDNSRecordRead(d, client);
    return base::Fail(base::Error::Wrap("Failed to create PowerDNS Record: %s", *created.error));
  }
  base::Logf("[INFO] Created PowerDNS Record with ID: %s", d.Id());

  return ResourcePDNSRecordRead(d, client);
}

base::Status ResourcePDNSRecordUpdate(schema::ResourceData& d, const pdns_api::Client& client) {
  auto rrset = plannedRecordSet(d);
  if (!rrset) return base::Fail(rrset.error());
  const std::string zone = d.Get(kRecordZone);

  base::Logf("[DEBUG] Updating PowerDNS Record: %s", rrsetLiteral(*rrset));
  // One REPLACE, which the server applies atomically: the name answers throughout.
  if (auto id = ReplaceRecordSet(client, zone, *std::move(rrset)); !id) {
    return base::Fail(base::Error::Wrap("Failed to update PowerDNS Record: %s", id.error()));
  }
  base::Logf("[INFO] Updated PowerDNS Record with ID: %s", d.Id());
  return ResourcePDNSRecordRead(d, client);
}

base::Status ResourcePDNSRecordRead(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Reading PowerDNS Record: %s", d.Id());

  const std::string zone = d.Get(kRecordZone);
  auto records = ListRecordsByID(client, zone, d.Id());
  if (!records) {
    return base::Fail(base::Error::Wrap("Couldn't fetch PowerDNS Record: %s", records.error()));
  }

  std::vector<std::string> contents;
  contents.reserve(records->size());
  for (const auto& record : *records) contents.push_back(record.Content);
  contents = InOurSpelling(d.Get(kRecordType), std::move(contents), d.Get(kRecordRecords));
  // A vanished set reads as empty; the existence test before every refresh drops it.
  d.Set(kRecordRecords, std::move(contents));
  if (!records->empty()) d.Set(kRecordTTL, records->front().TTL);
  return base::Ok();
}

base::Status ResourcePDNSRecordDelete(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[INFO] Deleting PowerDNS Record: %s", d.Id());

  const std::string zone = d.Get(kRecordZone);
  if (auto ok = DeleteRecordSetByID(client, zone, d.Id()); !ok) {
    return base::Fail(base::Error::Wrap("Error deleting PowerDNS Record: %s", ok.error()));
  }
  return base::Ok();
}

base::Result<bool> ResourcePDNSRecordExists(schema::ResourceData& d,
                                            const pdns_api::Client& client) {
  const std::string zone = d.Get(kRecordZone);
  const std::string name = d.Get(kRecordName);
  const std::string type = d.Get(kRecordType);
  base::Logf("[INFO] Checking existence of PowerDNS Record: %s, %s", name, type);

  auto exists = RecordExists(client, zone, name, type);
  if (!exists) {
    return base::Fail(base::Error::Wrap("Error checking PowerDNS Record: %s", exists.error()));
  }
  return *exists;
}

base::Result<std::vector<schema::ResourceData>> ResourcePDNSRecordImport(
    schema::ResourceData& d, const pdns_api::Client& client) {
  auto members = DecodeImportID(d.Id());
  if (!members) return base::Fail(members.error());
  const auto zone = members->find("zone");
  if (zone == members->end()) return base::Fail("missing zone name in input data");
  const auto id = members->find("id");
  if (id == members->end()) return base::Fail("missing record id in input data");

  base::Logf("[INFO] importing PowerDNS Record %s in Zone: %s", id->second, zone->second);

  auto records = ListRecordsByID(client, zone->second, id->second);
  if (!records) {
    return base::Fail(base::Error::Wrap("couldn't fetch PowerDNS Record: %s", records.error()));
  }
  if (records->empty()) return base::Fail("rrset has no records to import");

  // The name and type as the ID spells them, like the state of a set created from that spelling
  // (the server's own may differ in letter case); the listing above parsed the ID.
  const auto [name, type] = *ParseID(id->second);
  std::vector<std::string> contents;
  contents.reserve(records->size());
  for (const auto& record : *records) contents.push_back(record.Content);
  d.Set(kRecordZone, zone->second);
  d.Set(kRecordName, name);
  d.Set(kRecordTTL, records->front().TTL);
  d.Set(kRecordType, type);
  d.Set(kRecordRecords, std::move(contents));
  d.SetId(id->second);
  return std::vector<schema::ResourceData>{d};
}

}  // namespace powerdns
