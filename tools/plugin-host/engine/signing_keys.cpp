/*
 * Judges the DNSSEC keys of each zone by comparing how they stand before and after a plan.
 * KeysByZone groups the key changes by zone into pairs of KeySide; KeyPlanProblems turns them into
 * refusals, while RolloverNotes passes them through KeysOfKind to ZskStep and KskStep, which
 * recognise a rollover step. No progress is stored: a step is inferred from the two sides alone.
 * The changes passed in must therefore include the unchanged keys, or a zone would seem to lack a
 * key that still signs.
 */
#include "engine/signing_keys.h"

#include <map>

#include "absl/strings/str_format.h"
#include "base/text.h"
#include "engine/links.h"
#include "engine/provider.h"

namespace plugin_host {
namespace {

using provider::kCryptokeyType;
using provider::kZoneType;

// A key's side of the plan: before (the state) and after (the plan); absent when null.
struct KeySide {
  // A default KeySide stands for a key that does not exist: with this false, Signs() and
  // KeysOfKind::Of() both reject it.
  bool present = false;
  bool signing_keys = false;  // role ksk or csk
  bool active = false, published = false;
  std::string ds;  // the SHA-256 DS, when known
};

// `before` is absent for a key being made, `after` for one being destroyed.
struct Key {
  std::string address;
  KeySide before, after;
};

// A flag as planned: the configuration leaves active and published true when not set.
bool FlagOf(const schema::Value& object, std::string_view name) {
  // Only an explicit false counts as false; an unset or still unknown flag reads as true.
  const schema::Value v = object.Get(name);
  return v.kind() != schema::Value::Kind::kBool || v.boolean();
}

KeySide SideOf(const schema::Value& object) {
  KeySide side;
  // A null value, such as the prior of a new key, is no object and gives the absent side.
  if (object.kind() != schema::Value::Kind::kObject) return side;
  side.present = true;
  const schema::Value role = object.Get("role");
  // A role that is unset or unknown leaves this false, so such a key is grouped with the ZSKs and
  // does not count as a zone's KSK.
  side.signing_keys = role.kind() == schema::Value::Kind::kString && role.str() != "zsk";
  side.active = FlagOf(object, "active");
  side.published = FlagOf(object, "published");
  const schema::Value ds = object.Get("ds");
  if (ds.kind() == schema::Value::Kind::kSet || ds.kind() == schema::Value::Kind::kList) {
    for (const schema::Value& e : ds.elements()) {
      if (e.kind() != schema::Value::Kind::kString) continue;
      const std::vector<std::string> fields = base::Split(e.str(), " ");
      // A DS is written as key tag, algorithm, digest type and digest, and type 2 is SHA-256:
      // "12345 13 2 ab12" is taken, "12345 13 4 ab12" is passed over.
      if (fields.size() == 4 && fields[2] == "2") side.ds = e.str();
    }
  }
  return side;
}

// An active key that is not published does not count, since resolvers could not find the DNSKEY to
// check its signatures with.
bool Signs(const KeySide& side) { return side.present && side.active && side.published; }

// The keys of each zone (by link key) with their two sides.
std::map<std::string, std::vector<Key>> KeysByZone(const std::vector<Change>& changes) {
  std::map<std::string, std::vector<Key>> zones;
  for (const Change& c : changes) {
    if (c.type != kCryptokeyType) continue;
    // An existing key is filed under the zone in its state, which also covers a key being
    // destroyed; a new key has no prior, so its configuration names the zone.
    const schema::Value& named = c.prior.is_null() ? c.config : c.prior;
    const std::string zone = LinkKey(named, "zone");
    if (zone.empty()) continue;
    // A destroyed key gets an empty after side whatever its planned value holds.
    zones[zone].push_back(
        {c.address, SideOf(c.prior), c.action == Action::kDestroy ? KeySide{} : SideOf(c.planned)});
  }
  return zones;
}

std::string DsText(const KeySide& side) {
  return side.ds.empty() ? "(its ds, shown by plugin-host show once applied)" : side.ds;
}

}  // namespace

std::vector<std::string> KeyPlanProblems(const std::vector<Change>& changes) {
  // Zones that stay or are made, by link key. Destroyed ones are left out, so the lookups below
  // miss them and their keys are not judged.
  std::map<std::string, const Change*> zones;
  for (const Change& c : changes) {
    if (c.type == kZoneType && c.action != Action::kDestroy) {
      zones.emplace(LinkKey(c.config, "name"), &c);
    }
  }
  std::vector<std::string> problems;
  for (const Change& c : changes) {
    if (c.type != kCryptokeyType || c.action == Action::kDestroy) continue;
    const auto zone = zones.find(LinkKey(c.config, "zone"));
    if (zone == zones.end()) continue;
    const schema::Value dnssec = zone->second->config.Get("dnssec");
    // An unknown value passes because it may still turn out true; an unset one counts as unsigned
    // and is refused.
    if (dnssec.is_unknown() || (dnssec.kind() == schema::Value::Kind::kBool && dnssec.boolean())) {
      continue;
    }
    problems.push_back(absl::StrFormat(
        "%s is a key of zone %s, which %s does not sign: write \"dnssec\": true there (a key "
        "would sign the zone behind the configuration's back)",
        c.address, c.config.Get("zone").str(), zone->second->address));
  }
  for (const auto& [zone, keys] : KeysByZone(changes)) {
    const auto configured = zones.find(zone);
    // A zone that goes (or stops signing) takes its keys with it.
    if (configured == zones.end()) continue;
    const schema::Value dnssec = configured->second->planned.Get("dnssec");
    // Here only an explicit false skips the zone; an unset or unknown value still has its keys
    // checked.
    if (dnssec.kind() == schema::Value::Kind::kBool && !dnssec.boolean()) continue;
    bool before = false, after = false;
    std::string losing;
    for (const Key& k : keys) {
      const bool was = k.before.signing_keys && Signs(k.before);
      const bool is = k.after.signing_keys && Signs(k.after);
      before |= was;
      after |= is;
      if (was && !is) losing += (losing.empty() ? "" : ", ") + k.address;
    }
    // Only the loss is refused, so a zone that had no signing KSK or CSK before passes. If `k1`
    // goes while `k2` becomes active and published in the same plan, both flags are true and
    // nothing is reported; without `k2`, `k1` is named.
    if (before && !after) {
      problems.push_back(absl::StrFormat(
          "this plan leaves zone %s without an active, published KSK or CSK (%s): validating "
          "resolvers would fail the zone. Add the new key, and its DS at the parent, in an "
          "apply before this one",
          configured->second->config.Get("name").str(), losing));
    }
  }
  return problems;
}

namespace {

// The keys of one zone and one kind (KSK or ZSK), with those that sign before and after the plan.
struct KeysOfKind {
  // Held by reference, and the two pointers lead into the same vector. The step functions compare
  // keys by address, so `k` must be an element of it, not a copy.
  const std::vector<Key>& keys;
  bool ksk;
  const Key* signing_before = nullptr;
  const Key* signing_after = nullptr;

  KeysOfKind(const std::vector<Key>& zone_keys, bool ksk) : keys(zone_keys), ksk(ksk) {
    // When several keys of the kind sign, the last one in the vector is kept.
    for (const Key& k : keys) {
      if (Of(k.before) && Signs(k.before)) signing_before = &k;
      if (Of(k.after) && Signs(k.after)) signing_after = &k;
    }
  }
  // `present` must be tested, as an absent side has signing_keys false and would otherwise pass
  // for a ZSK.
  bool Of(const KeySide& s) const { return s.present && s.signing_keys == ksk; }
};

// The step of a ZSK rollover that `k` takes, or "" when it takes none.
std::string ZskStep(const KeysOfKind& kind, const Key& k) {
  // A new ZSK is published ahead of use, so that resolvers know it before its first signature.
  // With no ZSK signing before the plan this is a first key, not a rollover.
  if (!k.before.present && kind.Of(k.after) && !k.after.active && k.after.published &&
      kind.signing_before != nullptr) {
    return absl::StrFormat(
        "step 1 of 3: %s is published and does not sign yet. Next, once the DNSKEY TTL "
        "has passed: set it active and %s inactive.",
        k.address, kind.signing_before->address);
  }
  // The key turns active while another turns inactive but stays in the zone, so signatures still
  // cached can be checked. Without such a partner it is a plain activation and gets no note.
  if (kind.Of(k.before) && !k.before.active && kind.Of(k.after) && k.after.active) {
    std::string old;
    for (const Key& o : kind.keys) {
      if (&o != &k && kind.Of(o.after) && !o.after.active && o.before.active) old = o.address;
    }
    if (old.empty()) return "";
    return absl::StrFormat(
        "step 2 of 3: %s signs; %s stays published. Next, once the zone's largest TTL has "
        "passed: remove %s.",
        k.address, old, old);
  }
  // Removing an inactive ZSK ends the rollover only if another one signs afterwards;
  // `signing_after` cannot be `k`, which is absent by then.
  if (kind.Of(k.before) && !k.before.active && !k.after.present && kind.signing_after != nullptr) {
    return absl::StrFormat("step 3 of 3: %s goes; %s signs alone. The rollover is done.", k.address,
                           kind.signing_after->address);
  }
  return "";
}

// The step of a KSK rollover that `k` takes, or "" when it takes none.
std::string KskStep(const KeysOfKind& kind, const Key& k) {
  const Key* before = kind.signing_before;
  const Key* after = kind.signing_after;
  // Unlike a new ZSK, a new KSK starts unpublished: its DS has to reach the parent first. That DS
  // may be unknown until the apply, and DsText then says where to find it.
  if (!k.before.present && kind.Of(k.after) && !k.after.active && !k.after.published &&
      before != nullptr) {
    return absl::StrFormat(
        "step 1 of 3: %s is made, neither published nor signing. The parent must hold the "
        "DS of both keys: add %s, keep %s. Next, once the parent's DS TTL has passed: set "
        "it active and published.",
        k.address, DsText(k.after), DsText(before->before));
  }
  // Both keys must sign after the plan. With `a` active and published throughout and `b` getting
  // both flags now, `b` takes this step; its DS comes from the before side, since an earlier apply
  // made the key.
  if (kind.Of(k.before) && !Signs(k.before) && kind.Of(k.after) && Signs(k.after) &&
      before != nullptr && before != &k && Signs(before->after)) {
    return absl::StrFormat(
        "step 2 of 3: %s and %s both sign the DNSKEY set; the parent must hold %s. Next, "
        "once the DNSKEY TTL has passed: remove %s.",
        k.address, before->address, DsText(k.before), before->address);
  }
  // The old key may go only while another KSK or CSK signs; when none is left there is no note.
  if (kind.Of(k.before) && !k.after.present && after != nullptr && after != &k) {
    return absl::StrFormat(
        "step 3 of 3: %s goes; its DS may go from the parent once this is applied: %s. The "
        "parent keeps %s. The rollover is done.",
        k.address, DsText(k.before), DsText(after->after));
  }
  return "";
}

}  // namespace

std::vector<std::string> RolloverNotes(const std::vector<Change>& changes) {
  std::vector<std::string> notes;
  for (const auto& [zone, keys] : KeysByZone(changes)) {
    // ZSK notes come before KSK notes within a zone. A CSK counts as a KSK here.
    for (const bool ksk : {false, true}) {
      const KeysOfKind kind(keys, ksk);
      for (const Key& k : keys) {
        std::string note = ksk ? KskStep(kind, k) : ZskStep(kind, k);
        if (!note.empty()) {
          notes.push_back(
              absl::StrFormat("%s rollover in zone %s, %s", ksk ? "KSK" : "ZSK", zone + ".", note));
        }
      }
    }
  }
  return notes;
}

}  // namespace plugin_host
