/*
 * Keeps the values of one metadata kind of a zone in step with the server. Create and update share
 * Put, which writes the whole set of values and joins zone and kind into the ID. Read, delete and
 * exists go the other way and take both from the ID through ParseMetadataID, so they do not depend
 * on the zone and kind attributes. Read and exists ask the server through ValuesOnServer, which
 * turns a missing zone into an empty list.
 */
#include "powerdns/resource_powerdns_zone_metadata.h"

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/quote.h"
#include "pdns_api/metadata.h"
#include "pdns_api/zones.h"
#include "powerdns/validation.h"
#include "powerdns/with_client.h"
#include "powerdns/zone_change.h"

namespace powerdns {

namespace {

constexpr std::string_view kSeparator = ":::";

// A zone that is gone has no metadata either: both read as no values.
base::Result<std::vector<std::string>> ValuesOnServer(const pdns_api::Client& client,
                                                      std::string_view zone,
                                                      std::string_view kind) {
  // The zone is looked up first so that a missing one gives an empty list, while a failed lookup
  // stays an error and is not taken for absence.
  auto exists = pdns_api::ZoneExists(client, zone);
  if (!exists) return base::Fail(exists.error());
  if (!*exists) return std::vector<std::string>{};
  return pdns_api::GetMetadata(client, zone, kind);
}

base::Status Put(schema::ResourceData& d, const pdns_api::Client& client) {
  const std::string zone = d.Get(kMetadataZone);
  const std::string kind = d.Get(kMetadataKind);
  if (auto ok = pdns_api::PutMetadata(client, zone, kind, d.Get(kMetadataValues)); !ok) return ok;
  // Set only after the write succeeded, so a refused create gets no ID here. On an update the ID
  // comes out the same, since zone and kind are force_new.
  d.SetId(zone + std::string(kSeparator) + kind);
  AfterZoneChange(d, client, zone);
  return base::Ok();
}

base::Result<std::vector<schema::ResourceData>> Import(schema::ResourceData& d,
                                                       const pdns_api::Client&) {
  // Fills in only the two attributes the ID carries; the values are not fetched here.
  auto parts = ParseMetadataID(d.Id());
  if (!parts) return base::Fail(parts.error());
  d.Set(kMetadataZone, parts->first);
  d.Set(kMetadataKind, parts->second);
  return std::vector<schema::ResourceData>{d};
}

}  // namespace

base::Result<std::pair<std::string, std::string>> ParseMetadataID(std::string_view id) {
  // For "example.com.:::ALSO-NOTIFY" the separator is at 12, so the zone is the first 12
  // characters and the kind starts at 15. An ID without a separator, with nothing before it or
  // with nothing after it is refused, so neither part of a result is empty.
  const size_t at = id.rfind(kSeparator);
  if (at == std::string_view::npos || at == 0 || at + kSeparator.size() == id.size()) {
    return base::Fail(base::Error::Format(
        "metadata ID %s is not ZONE:::KIND, as \"example.com.:::ALSO-NOTIFY\"", base::Quote(id)));
  }
  return std::pair<std::string, std::string>(id.substr(0, at), id.substr(at + kSeparator.size()));
}

schema::Resource ResourcePDNSZoneMetadata() {
  using schema::Declare;
  schema::Resource r;
  r.attributes = {
      Declare(kMetadataZone, {.required = true, .force_new = true}),
      Declare(kMetadataKind, {.required = true, .force_new = true}),
      Declare(kMetadataValues, {.required = true}),
  };
  r.create = WithClient(ResourcePDNSZoneMetadataCreate);
  r.read = WithClient(ResourcePDNSZoneMetadataRead);
  r.update = WithClient(ResourcePDNSZoneMetadataUpdate);
  r.del = WithClient(ResourcePDNSZoneMetadataDelete);
  r.exists = WithClient(ResourcePDNSZoneMetadataExists);
  r.importer = WithClient(Import);
  r.check_config = ValidateZoneMetadataConfig;
  return r;
}

base::Status ResourcePDNSZoneMetadataCreate(schema::ResourceData& d,
                                            const pdns_api::Client& client) {
  base::Logf("[DEBUG] Creating PowerDNS zone metadata: %s %s", d.Get(kMetadataZone),
             d.Get(kMetadataKind));
  return Put(d, client);
}

base::Status ResourcePDNSZoneMetadataRead(schema::ResourceData& d, const pdns_api::Client& client) {
  base::Logf("[DEBUG] Reading PowerDNS zone metadata: %s", d.Id());
  auto parts = ParseMetadataID(d.Id());
  if (!parts) return base::Fail(parts.error());
  auto values = ValuesOnServer(client, parts->first, parts->second);
  if (!values) {
    return base::Fail(
        base::Error::Wrap("Couldn't fetch PowerDNS zone metadata: %s", values.error()));
  }
  d.Set(kMetadataZone, parts->first);
  d.Set(kMetadataKind, parts->second);
  d.Set(kMetadataValues, std::move(*values));
  return base::Ok();
}

base::Status ResourcePDNSZoneMetadataUpdate(schema::ResourceData& d,
                                            const pdns_api::Client& client) {
  base::Logf("[DEBUG] Updating PowerDNS zone metadata: %s", d.Id());
  // A refused write puts the prior values back into the object, so that the state does not claim
  // what the server never took. Zone and kind need no such step, as a change of either replaces
  // the object.
  if (auto ok = Put(d, client); !ok) {
    d.Set(kMetadataValues.name, d.state().Get(kMetadataValues.name));
    return ok;
  }
  return base::Ok();
}

base::Status ResourcePDNSZoneMetadataDelete(schema::ResourceData& d,
                                            const pdns_api::Client& client) {
  base::Logf("[INFO] Deleting PowerDNS zone metadata: %s", d.Id());
  auto parts = ParseMetadataID(d.Id());
  if (!parts) return base::Fail(parts.error());
  // With its zone gone, so is the kind.
  auto exists = pdns_api::ZoneExists(client, parts->first);
  if (!exists) return base::Fail(exists.error());
  // Metadata that went with its zone counts as deleted, so a delete after the zone's own succeeds.
  if (!*exists) return base::Ok();
  if (auto ok = pdns_api::DeleteMetadata(client, parts->first, parts->second); !ok) return ok;
  AfterZoneChange(d, client, parts->first);
  return base::Ok();
}

base::Result<bool> ResourcePDNSZoneMetadataExists(schema::ResourceData& d,
                                                  const pdns_api::Client& client) {
  auto parts = ParseMetadataID(d.Id());
  if (!parts) return base::Fail(parts.error());
  auto values = ValuesOnServer(client, parts->first, parts->second);
  if (!values) return base::Fail(values.error());
  // A kind without values is the same as no object, whether the zone is gone or only the kind is
  // empty.
  return !values->empty();
}

}  // namespace powerdns
