/*
 * Manages one DNSSEC key of a zone as a resource: it declares the attributes and binds the
 * handlers that create, read, update, delete and import the key. The handlers take the zone from
 * the attributes and, once the key exists, its number from the resource ID through keyID. What the
 * server reports goes into the state through setKey. A change of a key ends in afterKeyChange,
 * which on older servers also rewrites the zone's SOA so that the serial moves. Import fills in
 * the zone and the ID and leaves the rest to the read handler.
 */
#include "powerdns/resource_powerdns_cryptokey.h"

#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/text.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "powerdns/dnssec_rules.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/with_client.h"

namespace powerdns {

using pdns_api::Cryptokey;
using pdns_api::kKeySigningFlags;
using pdns_api::kZoneKeyFlags;
using pdns_api::NewCryptokey;
using pdns_api::Record;
using pdns_api::ResourceRecordSet;

namespace {

// Roles of one flags value are one key on the server (it reports "csk" for all of them).
bool sameFlags(std::string_view, std::string_view old_value, std::string_view new_value,
               const schema::ResourceData&) {
  // The test of `before` keeps two roles without known flags from counting as equal: two empty
  // results would compare the same and hide a real difference.
  const auto before = RoleFlags(old_value), after = RoleFlags(new_value);
  return before && before == after;
}

// The resource ID is the key's number as text. "0", "-3" and "abc" all fail here, before a request
// is made with them.
base::Result<int64_t> keyID(const schema::ResourceData& d) {
  auto id = base::ParseInt64(d.Id());
  if (!id || *id <= 0) return base::Fail(base::Error::Format("invalid key ID %s", d.Id()));
  return *id;
}

// The state of `key`, with the role kept where the configuration's role has the key's flags.
void setKey(schema::ResourceData& d, const Cryptokey& key, bool has_zone_signing_key) {
  const std::string role = d.Get(kCryptokeyRole);
  // A role without known flags also compares unequal to the key's, so it is replaced by one
  // derived from the flags. A role that does match stays as it is, since several role names can
  // share one flags value.
  if (RoleFlags(role) != key.Flags) {
    d.Set(kCryptokeyRole, RoleOfFlags(key.Flags, has_zone_signing_key));
  }
  d.Set(kCryptokeyAlgorithm, key.Algorithm);
  d.Set(kCryptokeyBits, key.Bits);
  d.Set(kCryptokeyActive, key.Active);
  d.Set(kCryptokeyPublished, key.Published);
  d.Set(kCryptokeyDNSKey, key.DNSKey);
  d.Set(kCryptokeyDS, key.DS);
  d.Set(kCryptokeyCDS, key.CDS);
}

// All three conditions count: a key-signing key that is inactive or unpublished does not keep the
// zone valid for resolvers.
bool signsKeys(const Cryptokey& key) {
  return key.Flags == kKeySigningFlags && key.Active && key.Published;
}

// Refused when key `id` is the zone's last active, published key-signing key: without one the
// DNSKEY set is signed by no key the parent's DS names, and validating resolvers fail the zone.
base::Status keepsAKeySigningKey(const pdns_api::Client& client, std::string_view zone, int64_t id,
                                 std::string_view change) {
  auto keys = ListCryptokeys(client, zone);
  if (!keys) return base::Fail(keys.error());
  bool this_one = false, another = false;
  // With keys 1 and 2 both signing, a change to key 1 sets both marks and passes. With key 2
  // unpublished only `this_one` is set, and the change is refused. When key `id` does not sign
  // now, `this_one` stays false and the change passes, as it cannot take the last one away.
  for (const Cryptokey& key : *keys) {
    if (!signsKeys(key)) continue;
    (key.ID == id ? this_one : another) = true;
  }
  if (!this_one || another) return base::Ok();
  return base::Fail(base::Error::Format(
      "refusing to %s key %d of zone %s: it is the zone's last active, published key-signing "
      "key, and validating resolvers would fail the zone. Add the new KSK or CSK first (and its "
      "DS at the parent), or turn DNSSEC off with the zone's dnssec = false",
      change, id, zone));
}

// After a key change on servers that leave the serial alone, so secondaries fetch the change.
base::Status afterKeyChange(const pdns_api::Client& client, std::string_view zone) {
  if (!KeyChangesLeaveSerial(client.server_version())) return base::Ok();
  // The key has already changed when this runs, and a failure here does not undo it; the error
  // text says so.
  if (auto moved = MoveSerial(client, zone); !moved) {
    return base::Fail(base::Error::Wrap(
        "the key changed, but the zone's serial could not be moved, so secondaries may keep the "
        "old keys: %s",
        moved.error()));
  }
  return base::Ok();
}

}  // namespace

bool KeyChangesLeaveSerial(std::string_view version) {
  size_t digits = 0;
  // Takes the whole run of leading digits, so "10.2" reads as 10 and "4.7.3" as 4. A text that
  // starts with another character leaves nothing to parse and counts as an old server.
  while (digits < version.size() &&
         absl::ascii_isdigit(static_cast<unsigned char>(version[digits])))
    ++digits;
  const auto major = base::ParseInt64(version.substr(0, digits));
  return !major || *major < 5;
}

base::Status MoveSerial(const pdns_api::Client& client, std::string_view zone) {
  auto info = LookUpZone(client, zone);
  if (!info) return base::Fail(info.error());
  // The outer result fails when the lookup itself failed; an empty value inside it means that the
  // server has no such zone.
  if (!*info) return base::Fail(base::Error::Format("zone %s is gone", zone));
  // A secondary takes its serial from its primary.
  if ((*info)->Kind == "Slave") return base::Ok();
  // From here on the zone's name is the one the server gave, not the caller's spelling.
  const std::string name = (*info)->Name;
  auto soa = ListRecordsInRRSet(client, name, name, "SOA");
  if (!soa) return base::Fail(soa.error());
  // The REPLACE below writes the whole SOA set, so there must be exactly one record to copy from.
  if (soa->size() != 1) return base::Fail(base::Error::Format("zone %s has no single SOA", name));
  Record record = soa->front();
  if ((*info)->SoaEditAPI.value_or("").empty()) {
    // MNAME RNAME SERIAL REFRESH RETRY EXPIRE MINIMUM; the serial counts modulo 2^32 (RFC 1982).
    std::vector<std::string> fields = base::Split(record.Content, " ");
    // Content without exactly seven fields, or with a third field that is not a number, is
    // refused, so that no wrong field is raised and written back.
    const auto serial = fields.size() == 7 ? base::ParseInt64(fields[2]) : std::nullopt;
    if (!serial) return base::Fail(base::Error::Format("zone %s has an SOA of another form", name));
    // 2024010101 becomes 2024010102, and the highest serial, 4294967295, wraps to 0. The sum is
    // made in 64 bits, so it does not overflow before the modulo.
    fields[2] = std::to_string((*serial + 1) % (int64_t{1} << 32));
    record.Content.clear();
    // The content was cleared above, so the first field gets no space before it and the later ones
    // are joined by one space each.
    for (const std::string& field : fields)
      record.Content.append(record.Content.empty() ? "" : " ").append(field);
  }
  // The set takes its TTL from the record read above, so the rewrite does not change it.
  ResourceRecordSet rrset{
      .Name = name, .Type = "SOA", .ChangeType = "REPLACE", .TTL = record.TTL, .Records = {record}};
  auto replaced = ReplaceRecordSet(client, name, std::move(rrset));
  if (!replaced) return base::Fail(replaced.error());
  return base::Ok();
}

schema::Resource ResourcePDNSCryptokey() {
  using schema::Declare;
  schema::Resource r;
  // A changed zone, algorithm or size makes a new key, and so does a role with other flags. The
  // `bits` attribute may be left out and then holds the server's value, while dnskey, ds and cds
  // cannot be configured at all.
  r.attributes = {
      Declare(kCryptokeyZone, {.required = true, .force_new = true}),
      Declare(kCryptokeyRole, {.required = true, .force_new = true, .diff_suppress = sameFlags}),
      Declare(kCryptokeyAlgorithm, {.required = true, .force_new = true}),
      // The server's size for the algorithms of one size.
      Declare(kCryptokeyBits, {.force_new = true, .computed = true}),
      Declare(kCryptokeyActive, {.fixed_default = schema::Value::Bool(true)}),
      Declare(kCryptokeyPublished, {.fixed_default = schema::Value::Bool(true)}),
      Declare(kCryptokeyDNSKey, {.optional = false, .computed = true}),
      Declare(kCryptokeyDS, {.optional = false, .computed = true}),
      Declare(kCryptokeyCDS, {.optional = false, .computed = true}),
  };

  r.create = WithClient(ResourcePDNSCryptokeyCreate);
  r.read = WithClient(ResourcePDNSCryptokeyRead);
  r.update = WithClient(ResourcePDNSCryptokeyUpdate);
  r.del = WithClient(ResourcePDNSCryptokeyDelete);
  r.exists = WithClient(ResourcePDNSCryptokeyExists);
  r.importer = WithClient(ResourcePDNSCryptokeyImport);
  r.check_config = ValidateCryptokeyConfig;
  return r;
}

base::Status ResourcePDNSCryptokeyCreate(schema::ResourceData& d, const pdns_api::Client& client) {
  const std::string zone = d.Get(kCryptokeyZone);
  NewCryptokey asked{.KeyType = d.Get(kCryptokeyRole),
                     .Active = d.Get(kCryptokeyActive),
                     .Published = d.Get(kCryptokeyPublished),
                     .Algorithm = d.Get(kCryptokeyAlgorithm),
                     .Bits = 0};
  // Read raw because `bits` may hold no number yet, when it is not configured. Anything but a
  // number, or a number that is no integer, leaves the size at 0.
  if (const schema::Value bits = d.Raw("bits"); bits.kind() == schema::Value::Kind::kNumber) {
    asked.Bits = bits.number().AsInt().value_or(0);
  }
  // A key makes the server sign an unsigned zone by itself, behind the zone's dnssec = false.
  auto info = LookUpZone(client, zone);
  if (!info)
    return base::Fail(base::Error::Wrap("Failed to create PowerDNS Cryptokey: %s", info.error()));
  if (!*info) {
    return base::Fail(
        base::Error::Format("Failed to create PowerDNS Cryptokey: zone %s not found", zone));
  }
  if ((*info)->DNSSec != true) {
    return base::Fail(base::Error::Format(
        "Failed to create PowerDNS Cryptokey: zone %s is not signed; set dnssec = true on its "
        "powerdns_zone first",
        zone));
  }
  auto created = CreateCryptokey(client, zone, asked);
  // The key can be present although the call reports a failure. Its ID and attributes are
  // therefore stored before the result is checked; otherwise a key that exists on the server would
  // be missing from the state.
  if (const pdns_api::Cryptokey* made = created.object()) {
    d.SetId(std::to_string(made->ID));
    // The role stays as planned: its flags are the key's.
    setKey(d, *made, false);
    base::Logf("[INFO] Created PowerDNS Cryptokey %d in zone %s", made->ID, zone);
  }
  if (!created.ok()) {
    return base::Fail(
        base::Error::Wrap("Failed to create PowerDNS Cryptokey: %s", created.result.error()));
  }
  return afterKeyChange(client, zone);
}

base::Status ResourcePDNSCryptokeyRead(schema::ResourceData& d, const pdns_api::Client& client) {
  auto id = keyID(d);
  if (!id) return base::Fail(id.error());
  const std::string zone = d.Get(kCryptokeyZone);
  auto keys = ListCryptokeys(client, zone);
  if (!keys) {
    // A failed listing alone does not say that the key is gone. The ID is cleared only when a
    // second request confirms that the zone does not exist; if that request fails too, the
    // listing's error is reported and the state keeps the key.
    if (auto exists = ZoneExists(client, zone); exists && !*exists) {
      d.SetId("");
      return base::Ok();
    }
    return base::Fail(base::Error::Wrap("Couldn't fetch PowerDNS Cryptokey: %s", keys.error()));
  }
  // Points into `keys`, which must therefore stay alive and unchanged until setKey has run.
  const Cryptokey* found = nullptr;
  bool has_zsk = false;
  // Runs through the whole list even after the key is found, since a zone-signing key may come
  // later, and its presence helps to choose the role name for the found key.
  for (const Cryptokey& key : *keys) {
    if (key.ID == *id) found = &key;
    if (key.Flags == kZoneKeyFlags) has_zsk = true;
  }
  if (found == nullptr) {
    d.SetId("");
    return base::Ok();
  }
  setKey(d, *found, has_zsk);
  return base::Ok();
}

base::Status ResourcePDNSCryptokeyUpdate(schema::ResourceData& d, const pdns_api::Client& client) {
  // These two are the attributes that change in place, so without a change in either there is
  // nothing to send.
  if (!d.HasChange(kCryptokeyActive) && !d.HasChange(kCryptokeyPublished)) return base::Ok();
  auto id = keyID(d);
  if (!id) return base::Fail(id.error());
  const std::string zone = d.Get(kCryptokeyZone);
  const bool active = d.Get(kCryptokeyActive), published = d.Get(kCryptokeyPublished);
  // Puts the earlier values of both attributes back, so that a change that was refused or failed
  // is not recorded as made.
  auto restore = [&] {
    for (std::string_view key : {kCryptokeyActive.name, kCryptokeyPublished.name}) {
      d.Set(key, d.state().Get(key));
    }
  };
  // Only switching something off can take away the last key-signing key, so the extra listing is
  // skipped when both values are true. When both are off, the message says "deactivate".
  if (!active || !published) {
    if (auto kept = keepsAKeySigningKey(client, zone, *id, active ? "unpublish" : "deactivate");
        !kept) {
      restore();
      return kept;
    }
  }
  if (auto set = SetCryptokeyState(client, zone, *id, active, published); !set) {
    restore();
    return base::Fail(base::Error::Wrap("Failed to update PowerDNS Cryptokey: %s", set.error()));
  }
  base::Logf("[INFO] Updated PowerDNS Cryptokey %d in zone %s", *id, zone);
  // No restore from here on: the server has taken the new values, so they stay even if moving the
  // serial fails.
  return afterKeyChange(client, zone);
}

base::Status ResourcePDNSCryptokeyDelete(schema::ResourceData& d, const pdns_api::Client& client) {
  auto id = keyID(d);
  if (!id) return base::Fail(id.error());
  const std::string zone = d.Get(kCryptokeyZone);
  // Not refused here when it is the last key-signing key: a destroy of the zone deletes its
  // keys first. A plan that removes it from a zone that stays is refused by the host's plan.
  if (auto deleted = DeleteCryptokey(client, zone, *id); !deleted) {
    return base::Fail(base::Error::Wrap("Error deleting PowerDNS Cryptokey: %s", deleted.error()));
  }
  base::Logf("[INFO] Deleted PowerDNS Cryptokey %d in zone %s", *id, zone);
  return afterKeyChange(client, zone);
}

base::Result<bool> ResourcePDNSCryptokeyExists(schema::ResourceData& d,
                                               const pdns_api::Client& client) {
  auto id = keyID(d);
  if (!id) return base::Fail(id.error());
  // A failed request is an error, not "does not exist"; only an answer without a key gives false.
  auto key = GetCryptokey(client, d.Get(kCryptokeyZone), *id);
  if (!key)
    return base::Fail(base::Error::Wrap("Error checking PowerDNS Cryptokey: %s", key.error()));
  return key->has_value();
}

base::Result<std::vector<schema::ResourceData>> ResourcePDNSCryptokeyImport(
    schema::ResourceData& d, const pdns_api::Client& client) {
  auto members = DecodeImportID(d.Id());
  if (!members) return base::Fail(members.error());
  const auto zone = members->find("zone");
  if (zone == members->end()) return base::Fail("missing zone name in input data");
  // Must be set before the read below, which takes the zone from the attributes.
  d.Set(kCryptokeyZone, zone->second);
  if (const auto id = members->find("id"); id != members->end()) {
    // Not checked here: a text that is no positive number is refused by keyID during the read.
    d.SetId(id->second);
  } else {
    // A zone of one key (the one the server made when DNSSEC was turned on) names it.
    auto keys = pdns_api::ListCryptokeys(client, zone->second);
    if (!keys)
      return base::Fail(base::Error::Wrap("couldn't fetch PowerDNS Cryptokey: %s", keys.error()));
    // Without an ID the choice must be clear. A zone with keys 3 and 7 fails with "has 2 keys (3,
    // 7)", and one without keys lists "none".
    if (keys->size() != 1) {
      std::string ids;
      for (const Cryptokey& key : *keys) ids += (ids.empty() ? "" : ", ") + std::to_string(key.ID);
      return base::Fail(base::Error::Format(
          "zone %s has %d keys (%s): give the id of the one to import", zone->second,
          static_cast<int>(keys->size()), ids.empty() ? "none" : ids));
    }
    d.SetId(std::to_string(keys->front().ID));
  }
  // Copied because the read clears the ID when the key is not found, and the error below still has
  // to name it.
  const std::string id = d.Id();
  if (auto read = ResourcePDNSCryptokeyRead(d, client); !read) return base::Fail(read.error());
  // A cleared ID is a normal outcome for a refresh, but an import has nothing to bring in, so it
  // becomes an error here.
  if (d.Id().empty()) {
    return base::Fail(base::Error::Format("zone %s has no key %s to import", zone->second, id));
  }
  return std::vector<schema::ResourceData>{d};
}

}  // namespace powerdns
