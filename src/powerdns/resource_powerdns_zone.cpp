#include "powerdns/resource_powerdns_zone.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "pdns_api/client.h"
#include "pdns_api/cryptokeys.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "powerdns/invalid_utf8.h"
#include "powerdns/validation.h"
#include "powerdns/with_client.h"
#include "powerdns/zone_change.h"

namespace powerdns {

using pdns_api::Record;
using pdns_api::ZoneInfo;

namespace {

constexpr size_t kMaxAccountBytes = 40;

// Counts bytes, not characters: the server's column is 40 bytes wide.
schema::ValidationResult validateZoneAccount(const schema::Value& value, std::string_view key) {
  schema::ValidationResult result;
  if (value.kind() != schema::Value::Kind::kString) {
    result.errors.push_back(base::Error::Format("expected type of %s to be string", key));
    return result;
  }
  const std::string& text = value.str();
  if (text.size() > kMaxAccountBytes) {
    result.errors.push_back(
        base::Error::Format("expected length of %s to be in the range (%d - %d), got %s", key, 0,
                            static_cast<int>(kMaxAccountBytes), text));
  }
  return result;
}

// The texts name neither the value nor the zone.
base::Status checkMaster(std::string_view master) {
  if (auto parsed = ParseMaster(master); !parsed) return base::Fail(parsed.error());
  return base::Ok();
}

// A member zone names a Producer of this server: the server itself takes any name, and a
// zone left out of every catalog would go unnoticed until a secondary lacks it.
base::Status checkCatalog(const pdns_api::Client& client, std::string_view kind,
                          const std::string& catalog) {
  if (catalog.empty() || base::EqualFold(kind, "Slave")) return base::Ok();
  auto found = LookUpZone(client, catalog);
  if (!found) return base::Fail(found.error());
  if (!*found) {
    return base::Fail(base::Error::Format(
        "catalog %s is no zone on this server; create it as a zone of kind Producer first",
        catalog));
  }
  if (!base::EqualFold((*found)->Kind, "Producer")) {
    return base::Fail(
        base::Error::Format("catalog %s is a zone of kind %s; a catalog is a zone of kind Producer",
                            catalog, (*found)->Kind));
  }
  return base::Ok();
}

// The configured value of a bool attribute; nullopt when the configuration leaves it out.
std::optional<bool> plannedBool(const schema::ResourceData& d, schema::Key<bool> key) {
  const schema::Value v = d.Raw(key.name);
  if (v.kind() != schema::Value::Kind::kBool) return std::nullopt;
  return v.boolean();
}

std::optional<std::string> plannedString(const schema::ResourceData& d,
                                         schema::Key<std::string> key) {
  const schema::Value v = d.Raw(key.name);
  if (v.kind() != schema::Value::Kind::kString) return std::nullopt;
  return v.str();
}

// The signing members as the server answered them; presigned only for a signed zone, which a
// presigned one always is.
base::Status setSigning(schema::ResourceData& d, const ZoneInfo& zone,
                        const pdns_api::Client& client) {
  const bool dnssec = zone.DNSSec.value_or(false);
  d.Set(kZoneDNSSec, dnssec);
  d.Set(kZoneNsec3Param, zone.Nsec3Param.value_or(""));
  d.Set(kZoneNsec3Narrow, zone.Nsec3Narrow.value_or(false));
  bool presigned = false;
  if (dnssec) {
    auto read = IsPresigned(client, zone.Name.empty() ? d.Id() : zone.Name);
    if (!read) return base::Fail(read.error());
    presigned = *read;
  }
  d.Set(kZonePresigned, presigned);
  return base::Ok();
}

// After a change of signing: PowerDNS 4.7 writes the SOA after its own rectify when the serial
// moves, which leaves the SOA without its NSEC3 order; a rectify of a signed zone mends that.
// A presigned zone holds the order of its signer.
base::Status rectifyWhenSigned(const schema::ResourceData& d, const pdns_api::Client& client,
                               std::string_view zone) {
  if (!d.Get(kZoneDNSSec) || d.Get(kZonePresigned)) return base::Ok();
  return RectifyZone(client, zone);
}

// A signed create the server refused (a backend without DNSSEC answers 422) still leaves an
// empty zone, without SOA or NS, behind (PowerDNS 4.7.3): it is deleted, or named.
base::Status removeLeftZone(const pdns_api::Client& client, const std::string& name,
                            const base::Error& error) {
  auto left = LookUpZone(client, name);
  if (!left) {
    return base::Fail(base::Error::Format(
        "%s; whether the server left an empty zone %s behind is unknown, looking it up failed: %s",
        error.message(), name, left.error().message()));
  }
  if (!*left) return base::Fail(error);
  if (auto deleted = DeleteZone(client, (*left)->ID.empty() ? name : (*left)->ID); !deleted) {
    return base::Fail(base::Error::Format(
        "%s; the server left an empty zone %s behind, and deleting it failed: %s; delete it "
        "before trying again",
        error.message(), name, deleted.error().message()));
  }
  return base::Fail(base::Error::Format(
      "%s; the empty zone %s that the server left behind was deleted", error.message(), name));
}
// The replication settings of the plan, each only when it is to be sent: on create when
// given, on update when changed.
void setReplication(ZoneInfo& zone, const schema::ResourceData& d, bool update) {
  auto wanted = [&](std::string_view key) {
    if (update) return d.HasChange(key);
    const schema::Value planned = d.Raw(key);
    return !planned.is_null() && !planned.is_unknown();
  };
  if (wanted(kZoneCatalog.name)) zone.Catalog = d.Get(kZoneCatalog);
  if (wanted(kZoneMasterTSIGKeyIDs.name)) zone.MasterTSIGKeyIDs = d.Get(kZoneMasterTSIGKeyIDs);
  if (wanted(kZoneSlaveTSIGKeyIDs.name)) zone.SlaveTSIGKeyIDs = d.Get(kZoneSlaveTSIGKeyIDs);
  if (wanted(kZoneAPIRectify.name)) zone.APIRectify = d.Get(kZoneAPIRectify);
}

constexpr std::string_view kReplicationKeys[] = {kZoneCatalog.name, kZoneMasterTSIGKeyIDs.name,
                                                 kZoneSlaveTSIGKeyIDs.name, kZoneAPIRectify.name};

}  // namespace

schema::Resource ResourcePDNSZone() {
  schema::Resource r;
  r.attributes = {
      schema::Declare(kZoneName, {.required = true, .force_new = true}),
      schema::Declare(kZoneKind, {.required = true,
                                  .diff_suppress =
                                      [](std::string_view, std::string_view old_value,
                                         std::string_view new_value, const schema::ResourceData&) {
                                        return base::EqualFold(old_value, new_value);
                                      }}),
      schema::Declare(kZoneAccount, {.fixed_default = schema::Value::String("admin"),
                                     .validator = validateZoneAccount}),
      schema::Declare(kZoneNameservers, {.force_new = true}),
      schema::Declare(kZoneMasters, {.force_new = true}),
      schema::Declare(
          kZoneSoaEditAPI,
          {.computed = true,
           .description =
               "How the server changes the SOA serial on each change through the API; when not "
               "set, the server's default (DEFAULT on PowerDNS 4.7 to 5.1), and EPOCH for a "
               "Producer, whose serial the server raises to the epoch at each member change. "
               "\"\" leaves the serial as it is."}),
      // Computed: a consumer sets the catalog of the zones it makes on a secondary.
      schema::Declare(kZoneCatalog, {.computed = true}),
      schema::Declare(kZoneMasterTSIGKeyIDs),
      schema::Declare(kZoneSlaveTSIGKeyIDs),
      schema::Declare(kZoneAPIRectify, {.computed = true}),
      // Left out of the configuration, the zone's signing stays as the server has it.
      schema::Declare(kZoneDNSSec, {.computed = true}),
      schema::Declare(kZoneNsec3Param, {.computed = true}),
      schema::Declare(kZoneNsec3Narrow, {.computed = true}),
      schema::Declare(kZonePresigned, {.optional = false, .computed = true}),
  };

  r.create = WithClient(ResourcePDNSZoneCreate);
  r.read = WithClient(ResourcePDNSZoneRead);
  r.update = WithClient(ResourcePDNSZoneUpdate);
  r.del = WithClient(ResourcePDNSZoneDelete);
  r.exists = WithClient(ResourcePDNSZoneExists);
  r.importer = schema::ImportPassthrough();
  r.check_config = ValidateZoneConfig;
  r.check_plan = [](const schema::Value&, const schema::Value& planned, const schema::Meta&) {
    return schema::PlanFindings{.errors = {}, .warnings = InvalidUtf8Warnings(planned)};
  };
  return r;
}

base::Status ResourcePDNSZoneCreate(schema::ResourceData& d, const pdns_api::Client& client) {
  std::vector<std::string> nameservers = d.Get(kZoneNameservers);

  std::vector<std::string> masters = d.Get(kZoneMasters);
  for (const auto& master : masters) {
    if (auto ok = checkMaster(master); !ok) return ok;
  }

  ZoneInfo zone;
  zone.Name = d.Get(kZoneName);
  zone.Kind = d.Get(kZoneKind);
  zone.Account = d.Get(kZoneAccount);
  zone.Nameservers = std::move(nameservers);
  // Left out when not configured, so the zone gets the server's default; but a producer's
  // serial is raised to the epoch at each member change, and DEFAULT starts it above that
  // (YYYYMMDD01): the serial would fall, and a consumer holding the first would never read again.
  zone.SoaEditAPI = plannedString(d, kZoneSoaEditAPI);
  const bool soa_edit_api_planned = zone.SoaEditAPI.has_value();
  if (!soa_edit_api_planned && base::EqualFold(zone.Kind, "Producer")) zone.SoaEditAPI = "EPOCH";
  zone.DNSSec = plannedBool(d, kZoneDNSSec);
  zone.Nsec3Param = plannedString(d, kZoneNsec3Param);
  zone.Nsec3Narrow = plannedBool(d, kZoneNsec3Narrow);

  // Only after every value passed, so a bad value reports its own text first. A Consumer
  // transfers its catalog from masters too.
  if (!masters.empty()) {
    if (!base::EqualFold(zone.Kind, "Slave") && !base::EqualFold(zone.Kind, "Consumer")) {
      return base::Fail("masters attribute is supported only for Slave kind");
    }
    zone.Masters = std::move(masters);
  }
  setReplication(zone, d, false);
  if (auto ok = checkCatalog(client, zone.Kind, d.Get(kZoneCatalog)); !ok) return ok;

  auto created = CreateZone(client, zone);
  // A zone found on the server after a lost or unusable answer stays in the state all the same.
  if (const ZoneInfo* made = created.object()) {
    d.SetId(made->ID);
    if (!soa_edit_api_planned) d.Set(kZoneSoaEditAPI, made->SoaEditAPI.value_or(""));
    d.Set(kZoneDNSSec, made->DNSSec.value_or(false));
    d.Set(kZoneNsec3Param, made->Nsec3Param.value_or(""));
    d.Set(kZoneNsec3Narrow, made->Nsec3Narrow.value_or(false));
    d.Set(kZonePresigned, false);
    if (!zone.Catalog) d.Set(kZoneCatalog, made->Catalog.value_or(""));
    if (!zone.APIRectify) d.Set(kZoneAPIRectify, made->APIRectify.value_or(false));
  }
  if (!created.ok()) {
    if (created.object() == nullptr && zone.DNSSec == true) {
      return removeLeftZone(client, zone.Name, created.result.error());
    }
    return created.status();
  }
  auto rectified = rectifyWhenSigned(d, client, created.result->ID);
  AfterZoneChange(d, client, zone.Name);
  return rectified;
}

base::Status ResourcePDNSZoneRead(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Reading PowerDNS Zone: %s", d.Id());

  auto read = GetZoneAndApexNS(client, d.Id());
  if (!read) return base::Fail(base::Error::Wrap("Couldn't fetch PowerDNS Zone: %s", read.error()));
  const ZoneInfo* zone = &read->zone;

  d.Set(kZoneName, zone->Name);
  d.Set(kZoneKind, zone->Kind);
  d.Set(kZoneAccount, zone->Account);
  d.Set(kZoneSoaEditAPI, zone->SoaEditAPI.value_or(""));
  if (auto signing = setSigning(d, *zone, client); !signing) {
    return base::Fail(base::Error::Wrap("Couldn't fetch PowerDNS Zone: %s", signing.error()));
  }
  d.Set(kZoneCatalog, zone->Catalog.value_or(""));
  // No keys read as the null a configuration without them leaves, unless the state has a set.
  for (const auto& [key, ids] : {std::pair{kZoneMasterTSIGKeyIDs, &zone->MasterTSIGKeyIDs},
                                 std::pair{kZoneSlaveTSIGKeyIDs, &zone->SlaveTSIGKeyIDs}}) {
    schema::StringSet held = ids->value_or(schema::StringSet{});
    if (!held.empty() || !d.Raw(key.name).is_null()) d.Set(key, std::move(held));
  }
  d.Set(kZoneAPIRectify, zone->APIRectify.value_or(false));

  // Exactly "Slave" skips the lookup, while any letter case refreshes masters: a secondary
  // written "slave" gets both.
  if (zone->Kind != "Slave") {
    auto records = read->apex_ns ? base::Result<std::vector<Record>>(std::move(*read->apex_ns))
                                 : ListRecordsInRRSet(client, zone->Name, zone->Name, "NS");
    if (!records) {
      return base::Fail(base::Error::Format("couldn't fetch zone %s nameservers from PowerDNS: %s",
                                            zone->Name, records.error().message()));
    }
    std::vector<std::string> nameservers;
    nameservers.reserve(records->size());
    for (const auto& record : *records) {
      if (!record.Disabled) nameservers.push_back(record.Content);
    }
    d.Set(kZoneNameservers, std::move(nameservers));
  }
  if (base::EqualFold(zone->Kind, "Slave") || base::EqualFold(zone->Kind, "Consumer")) {
    d.Set(kZoneMasters, zone->Masters);
  }
  return base::Ok();
}

base::Status ResourcePDNSZoneUpdate(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Updating PowerDNS Zone: %s", d.Id());

  const std::string kind = d.Get(kZoneKind);
  const schema::Value prior_kind = d.state().Get(kZoneKind.name);
  const bool kind_changed =
      d.HasChange(kZoneKind) && !(prior_kind.kind() == schema::Value::Kind::kString &&
                                  base::EqualFold(prior_kind.str(), kind));
  // Signing members go only when configured and changed; nsec3 ones also when signing starts,
  // since the server drops NSEC3 settings with the keys.
  const std::optional<bool> dnssec = plannedBool(d, kZoneDNSSec);
  const bool signing_starts = dnssec == true && d.HasChange(kZoneDNSSec);
  auto changed = [&](std::string_view key) {
    return !d.Raw(key).is_null() && (d.HasChange(key) || signing_starts);
  };
  const bool signing_changed = (dnssec && d.HasChange(kZoneDNSSec)) ||
                               changed(kZoneNsec3Param.name) || changed(kZoneNsec3Narrow.name);
  bool replication_changed = false;
  for (std::string_view key : kReplicationKeys) replication_changed |= d.HasChange(key);
  if (!kind_changed && !d.HasChange(kZoneAccount) && !d.HasChange(kZoneSoaEditAPI) &&
      !signing_changed && !replication_changed) {
    return base::Ok();
  }
  if (d.HasChange(kZoneCatalog)) {
    if (auto ok = checkCatalog(client, kind, d.Get(kZoneCatalog)); !ok) return ok;
  }

  // The server applies every member it is given, so all three go with their planned values:
  // an empty account or SOA-EDIT-API would clear what the zone holds.
  ZoneInfo zone;
  zone.Kind = kind;
  zone.Account = d.Get(kZoneAccount);
  zone.SoaEditAPI = d.Get(kZoneSoaEditAPI);
  if (dnssec && d.HasChange(kZoneDNSSec)) zone.DNSSec = dnssec;
  if (changed(kZoneNsec3Param.name)) zone.Nsec3Param = plannedString(d, kZoneNsec3Param);
  if (changed(kZoneNsec3Narrow.name)) zone.Nsec3Narrow = plannedBool(d, kZoneNsec3Narrow);
  setReplication(zone, d, true);
  auto updated = UpdateZone(client, d.Id(), zone);
  if (!updated) {
    // The state must not claim a change the server refused; the next refresh reads what it holds.
    for (std::string_view key : {kZoneKind.name, kZoneAccount.name, kZoneSoaEditAPI.name,
                                 kZoneDNSSec.name, kZoneNsec3Param.name, kZoneNsec3Narrow.name}) {
      d.Set(key, d.state().Get(key));
    }
    for (std::string_view key : kReplicationKeys) d.Set(key, d.state().Get(key));
    return updated;
  }
  AfterZoneChange(d, client, d.Get(kZoneName));
  if (!signing_changed) return base::Ok();
  // What the server made of it: turning signing off drops NSEC3 too.
  auto read = LookUpZone(client, d.Id());
  if (!read) return base::Fail(read.error());
  if (*read) {
    if (auto signing = setSigning(d, **read, client); !signing) return signing;
  }
  return rectifyWhenSigned(d, client, d.Id());
}

base::Status ResourcePDNSZoneDelete(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[INFO] Deleting PowerDNS Zone: %s", d.Id());
  if (auto ok = DeleteZone(client, d.Id()); !ok) {
    return base::Fail(base::Error::Wrap("Error deleting PowerDNS Zone: %s", ok.error()));
  }
  AfterZoneChange(d, client, d.Get(kZoneName));
  return base::Ok();
}

base::Result<bool> ResourcePDNSZoneExists(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[INFO] Checking existence of PowerDNS Zone: %s", d.Id());
  auto exists = ZoneExists(client, d.Id());
  if (!exists)
    return base::Fail(base::Error::Wrap("Error checking PowerDNS Zone: %s", exists.error()));
  return *exists;
}

}  // namespace powerdns
