/*
 * Brings an existing zone under management by importing it through the plugin session and writing
 * a configuration and a state from the same values. Adopt lists the zone from the server, imports
 * the zone object first, and then takes its record sets either one by one in parallel or as a
 * single object. Both files are written only after every import has succeeded. CheckAdopt is not
 * called from Adopt, so a caller has to run it beforehand to keep existing files from being
 * overwritten.
 */
#include "engine/adopt.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "absl/strings/str_format.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"
#include "console/output.h"
#include "engine/provider.h"
#include "engine/run_control.h"
#include "json/json_value.h"

namespace plugin_host {
namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The owner name relative to the zone, "apex" for the zone's own name.
std::string RelativeName(std::string_view name, std::string_view zone) {
  std::string n = Lower(WithoutFinalDot(name)), z = Lower(WithoutFinalDot(zone));
  if (n == z) return "apex";
  if (n.size() > z.size() + 1 && n.ends_with("." + z)) return n.substr(0, n.size() - z.size() - 1);
  return n;
}

std::string StringOf(const schema::Value& object, std::string_view name) {
  schema::Value v = object.Get(name);
  // Null, unknown and every other kind that is not a string read as "", so callers can compare the
  // result without checking the kind first.
  return v.kind() == schema::Value::Kind::kString ? v.str() : "";
}

std::string RecordImportId(std::string_view zone, std::string_view set_id) {
  std::string id = "{\"zone\": ";
  // AppendJsonString supplies the quotes around each value, which is why the literals here contain
  // none for them.
  base::AppendJsonString(id, zone);
  id += ", \"id\": ";
  base::AppendJsonString(id, set_id);
  id += "}";
  return id;
}

// One object that was imported and read back. WriteAdopted derives both the configuration entry
// and the state entry from `read`.
struct Imported {
  std::string address;
  std::string type;
  ReadResult read;
};

// ImportResourceState, then ReadResource, as the host imports an object.
base::Result<Imported> ImportOne(Session& session, const std::string& address,
                                 const std::string& type, const std::string& id) {
  auto imported = session.Import(address, type, id);
  if (!imported) return base::Fail(imported.error());
  // The front element is used below, so an empty answer has to be stopped here; several objects
  // are refused because one address can stand for only one.
  if (imported->size() != 1) {
    return base::Fail(
        absl::StrFormat("%s: the plugin imported %d objects, not one", address, imported->size()));
  }
  // The value and private data from the import are only the input to this read. What gets adopted
  // is the result of the read.
  auto read = session.Read(address, type, imported->front().value, imported->front().private_data);
  if (!read) return base::Fail(read.error());
  if (read->value.is_null()) {
    return base::Fail(
        absl::StrFormat("%s: the object with ID %s is gone from the server", address, id));
  }
  return Imported{address, type, std::move(*read)};
}

// The configuration file and the state of the objects adopted.
base::Status WriteAdopted(Session& session, const AdoptRequest& request,
                          std::vector<Imported>& objects) {
  // A vector keeps the order of `objects`, so the zone, which both callers put first, also comes
  // first in the written file.
  std::vector<std::pair<std::string, schema::Value>> config;
  StateObjects state;
  for (Imported& object : objects) {
    const BlockInfo& block = *session.schema().Resource(object.type);
    config.emplace_back(object.address, ConfigOf(block, object.read.value));
    // The value is copied, not moved, because the message below still reads the ID from it.
    state.emplace(object.address, StoredObject{object.type, block.version, object.read.private_data,
                                               "", object.read.value});
    PrintOut(
        absl::StrFormat("%s: Imported [id=%s]", object.address, StringOf(object.read.value, "id")));
  }
  // The configuration goes first: if writing it fails, the function returns before the state is
  // saved, so no state is written for a configuration that does not exist.
  if (auto written = WriteFileAtomically(
          request.config_out, ConfigFileText(session.schema().provider, request.provider, config));
      !written) {
    return written;
  }
  StateStore store(request.state_path, std::move(state));
  return store.Save();
}

// adopt --whole-zone: the zone, and its record sets as one powerdns_zone_records. The apex NS
// set stays the zone's `nameservers` (a change there replaces the zone), so the object gets an
// ignore rule for it, and its state is what a refresh with that rule reads.
base::Status AdoptWholeZone(Session& session, const AdoptRequest& request,
                            const pdns_api::ZoneInfo& listed, Imported zone, bool secondary) {
  std::vector<Imported> objects;
  objects.push_back(std::move(zone));
  size_t sets = 0;
  if (!secondary) {
    // Named as the zone is: the type tells the two addresses apart.
    std::set<std::string> names;
    const std::string address =
        "powerdns_zone_records." + UniqueAddressName(WithoutFinalDot(listed.Name), names);
    PrintOut(absl::StrFormat("%s: Importing... [id=%s]", address, listed.Name));
    auto records =
        ImportOne(session, address, std::string(provider::kZoneRecordsType), listed.Name);
    if (!records) return base::Fail(records.error());
    // A reference into `records`, so the assignment further down changes the very object that is
    // then added to `objects`.
    schema::Value& value = records->read.value;
    std::vector<schema::Value> kept;
    for (const schema::Value& set : value.Get("record_set").elements()) {
      if (base::EqualFold(StringOf(set, "type"), "NS") &&
          RelativeName(StringOf(set, "name"), listed.Name) == "apex") {
        continue;
      }
      kept.push_back(set);
    }
    // Counted before `kept` is moved into the new value, because the closing message needs the
    // number afterwards.
    sets = kept.size();
    value = value.With("record_set", schema::Value::Set(std::move(kept)))
                .With("ignore", schema::Value::Set({schema::Value::Object(
                                    {{"name", schema::Value::String(listed.Name)},
                                     {"type", schema::Value::String("NS")}})}));
    objects.push_back(*std::move(records));
  }
  if (auto written = WriteAdopted(session, request, objects); !written) return written;
  PrintOut(absl::StrFormat(
      "\nAdopt complete: the zone %s and %s. Configuration in %s, state in %s.", listed.Name,
      secondary ? "no record sets (a secondary zone: they come from its masters)"
                : absl::StrFormat("its %d record sets as one object", sets),
      request.config_out, request.state_path));
  return base::Ok();
}

}  // namespace

bool Configurable(const AttributeInfo& a) { return (a.required || a.optional) && a.name != "id"; }

// Works recursively: the elements of a nested block go through the same filter as the top-level
// attributes. A state of {name: "a", ttl: null} gives {name: "a"}, provided both attributes may be
// configured. An empty set is not null, so it stays.
schema::Value ConfigOf(const BlockInfo& block, const schema::Value& state) {
  schema::Value::Attributes attributes;
  for (const AttributeInfo& a : block.attributes) {
    if (!Configurable(a)) continue;
    schema::Value v = state.Get(a.name);
    if (v.is_null() || v.is_unknown()) continue;
    // Only sets whose schema describes element attributes are rebuilt; a set of plain values is
    // copied as it stands.
    if (!a.elements.empty() && v.kind() == schema::Value::Kind::kSet) {
      // The elements of a nested block as a configuration writes them: without null members.
      std::vector<schema::Value> elements;
      for (const schema::Value& e : v.elements())
        elements.push_back(ConfigOf({.attributes = a.elements}, e));
      v = schema::Value::Set(std::move(elements));
    }
    attributes.emplace_back(a.name, std::move(v));
  }
  return schema::Value::Object(std::move(attributes));
}

std::string ConfigFileText(const BlockInfo& provider_block, const schema::Value& provider,
                           const std::vector<std::pair<std::string, schema::Value>>& objects) {
  schema::Value::Attributes settings;
  for (const AttributeInfo& a : provider_block.attributes) {
    // The key is excluded by name as well, so it stays out of the file even if the schema does not
    // mark it as sensitive. A provider value that is not an object contributes no settings at all.
    if (a.sensitive || a.name == "api_key" || provider.kind() != schema::Value::Kind::kObject) {
      continue;
    }
    schema::Value v = provider.Get(a.name);
    if (!v.is_null() && !v.is_unknown()) settings.emplace_back(a.name, std::move(v));
  }
  std::string out = "{\n";
  if (!settings.empty()) {
    out += "  \"provider\": ";
    AppendJson(out, schema::Value::Object(std::move(settings)), 2, 1);
    out += ",\n";
  }
  out += "  \"resources\": {";
  for (size_t i = 0; i < objects.size(); ++i) {
    // The comma is written ahead of each object but the first, so none trails after the last,
    // which JSON would not accept.
    out += i == 0 ? "\n    " : ",\n    ";
    base::AppendJsonString(out, objects[i].first);
    out += ": ";
    AppendJson(out, objects[i].second, 2, 2);
  }
  // Without objects the brace opened above is closed on the same line, giving "resources": {}.
  out += objects.empty() ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

// Builds the name one character at a time, then repairs its ends, then makes it unique.
// "*.example.com" becomes "wildcard_example_com". The result depends on what `taken` already
// holds, so calling in a different order can give the same text a different suffix.
std::string UniqueAddressName(std::string_view text, std::set<std::string>& taken) {
  std::string name;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '*') {
      // Separates the word from what precedes it: "a*" becomes "a_wildcard", while "a.*" already
      // ends in "_" and gets no second one.
      if (!name.empty() && name.back() != '_') name += '_';
      name += "wildcard";
    } else if (std::isalnum(u) || c == '-') {
      name += static_cast<char>(std::tolower(u));
    } else if (name.empty() || name.back() != '_') {
      name += '_';  // "." and whatever else an address cannot hold
    }
  }
  while (name.size() > 1 && name.back() == '_') name.pop_back();
  // Gives the name a permitted first character: "10.in-addr.arpa" has become "10_in-addr_arpa" by
  // now and ends up as "n_10_in-addr_arpa". Empty text becomes "n_".
  if (name.empty() || name == "_" || std::isdigit(static_cast<unsigned char>(name[0])) ||
      name[0] == '-') {
    name = "n_" + name;
  }
  std::string unique = name;
  // Counts up until a free name is found, so if "www_2" is already taken as well, the next "www"
  // becomes "www_3".
  for (int n = 2; taken.contains(unique); ++n) unique = absl::StrFormat("%s_%d", name, n);
  taken.insert(unique);
  return unique;
}

base::Status CheckAdopt(const AdoptRequest& request, const StateObjects& stored) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // existing. Only a definite not_found passes; a status that cannot be determined is refused too.
  if (std::filesystem::symlink_status(request.config_out, ec).type() !=
      std::filesystem::file_type::not_found) {
    return base::Fail(
        absl::StrFormat("%s exists; adopt writes a new configuration and never overwrites one",
                        request.config_out));
  }
  if (!stored.empty()) {
    return base::Fail(absl::StrFormat(
        "the state %s holds %d objects; adopt writes a new state (give another --state)",
        request.state_path, stored.size()));
  }
  return base::Ok();
}

namespace {

// A record set to import: its address in the new state and its import ID.
struct Wanted {
  std::string address, id;
};

// The zone's record sets that powerdns_record objects take, in name and type order.
std::vector<Wanted> RecordSetsToAdopt(const pdns_api::ZoneInfo& listed, bool secondary,
                                      std::set<std::string>& taken) {
  // Pointers into `listed`, so sorting moves no record sets; they are used only within this call,
  // while `listed` is alive.
  std::vector<const pdns_api::ResourceRecordSet*> sets;
  for (const auto& set : listed.ResourceRecordSets) {
    // A secondary zone skips every set here, so the result is empty and only the zone itself is
    // imported.
    if (secondary || set.Records.empty() || base::EqualFold(set.Type, "SOA")) continue;
    if (base::EqualFold(set.Type, "NS") && RelativeName(set.Name, listed.Name) == "apex") continue;
    sets.push_back(&set);
  }
  // A fixed order makes the names repeatable: when two sets reduce to the same name, the order
  // decides which one receives the "_2".
  std::sort(sets.begin(), sets.end(), [](const auto* a, const auto* b) {
    return std::pair(a->Name, a->Type) < std::pair(b->Name, b->Type);
  });
  std::vector<Wanted> wanted;
  for (const auto* set : sets) {
    std::string name =
        UniqueAddressName(RelativeName(set->Name, listed.Name) + "_" + Lower(set->Type), taken);
    wanted.push_back({"powerdns_record." + name, RecordImportId(listed.Name, set->ID())});
  }
  return wanted;
}

// Imports every wanted record set, `parallelism` at a time; fails when any import failed, each
// failure reported.
base::Result<std::vector<Imported>> ImportRecords(Session& session,
                                                  const std::vector<Wanted>& wanted,
                                                  int parallelism) {
  // Sized up front so that each parallel call writes only its own slot, which needs no lock and
  // keeps the results in the order of `wanted`.
  std::vector<base::Result<Imported>> records(wanted.size());
  ForEachParallel(wanted.size(), parallelism, [&](size_t i) {
    // An interrupt stores an error in each slot not yet started, so the run as a whole fails
    // instead of passing off a partial import as complete.
    records[i] = Interrupted()
                     ? base::Fail(wanted[i].address + ": not imported: interrupted")
                     : ImportOne(session, wanted[i].address, "powerdns_record", wanted[i].id);
  });
  bool failed = false;
  // Goes through all results before failing, so that one run shows every record set that could not
  // be imported.
  for (auto& record : records) {
    if (!record) {
      Report(record.error());
      failed = true;
    }
  }
  if (failed) return base::Fail("nothing was written: an import failed");
  std::vector<Imported> imported;
  // Every slot holds a value by now, since a single error would have returned above.
  for (auto& record : records) imported.push_back(*std::move(record));
  return imported;
}

}  // namespace

base::Status Adopt(Session& session, const schema::Value& prepared, const AdoptRequest& request,
                   const std::function<void(std::string_view)>& log) {
  const BlockInfo* zone_block = session.schema().Resource(provider::kZoneType);
  const BlockInfo* record_block = session.schema().Resource(provider::kRecordType);
  // Checked before the server is contacted; WriteAdopted later dereferences the block of each
  // object's type without a check of its own.
  if (zone_block == nullptr || record_block == nullptr) {
    return base::Fail("the plugin has no powerdns_zone or no powerdns_record");
  }
  auto listed = provider::ListZone(prepared, request.zone, log);
  if (!listed) {
    return base::Fail(absl::StrFormat("cannot read the zone %s from the server: %s", request.zone,
                                      listed.error().message()));
  }

  // Shared by the zone and its record sets, so a record's name also never equals the zone's name,
  // although their types differ.
  std::set<std::string> taken;
  const std::string zone_address =
      "powerdns_zone." + UniqueAddressName(WithoutFinalDot(listed->Name), taken);
  PrintOut(absl::StrFormat("%s: Importing... [id=%s]", zone_address, listed->ID));
  auto zone = ImportOne(session, zone_address, "powerdns_zone", listed->ID);
  if (!zone) return base::Fail(zone.error());

  // The SOA belongs to the server, the apex NS set is the zone's nameservers, and a secondary
  // zone's sets come from its masters.
  const bool secondary = base::EqualFold(StringOf(zone->read.value, "kind"), "Slave");
  if (request.whole_zone) {
    return AdoptWholeZone(session, request, *listed, *std::move(zone), secondary);
  }
  // On a failed import this returns before anything is written.
  ASSIGN_OR_RETURN(
      std::vector<Imported> records,
      ImportRecords(session, RecordSetsToAdopt(*listed, secondary, taken), request.parallelism));

  std::vector<Imported> objects;
  objects.push_back(*std::move(zone));
  // Moves the elements but not the vector, so records.size() still gives the right count in the
  // closing message.
  for (auto& record : records) objects.push_back(std::move(record));
  if (auto written = WriteAdopted(session, request, objects); !written) return written;
  PrintOut(absl::StrFormat(
      "\nAdopt complete: the zone %s and %d record sets%s. Configuration in %s, state in %s.",
      listed->Name, records.size(),
      secondary ? " (a secondary zone: its record sets come from its masters)" : "",
      request.config_out, request.state_path));
  return base::Ok();
}

}  // namespace plugin_host
