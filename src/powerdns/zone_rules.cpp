/*
 * Checks one zone's record sets against each other in two passes. The first parses each owner
 * name, reports names outside the zone, and files the rest under their decoded labels, noting
 * which names below the apex carry NS sets and which servers those sets name. The second judges
 * each filed set by its neighbours at the same name and by the delegation above it. It relies on
 * the finished index, so a conflict is found whichever of the sets is listed first.
 */
#include "powerdns/zone_rules.h"

#include <optional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/quote.h"
#include "powerdns/validation.h"

namespace powerdns {
namespace {

// A name by its decoded labels, root last: one key for every spelling the server takes as one.
using NameKey = std::vector<std::string>;

// What the first pass learns about one owner name. `sets` holds indices into the caller's list;
// `ns` is set only below the apex, so the zone's own NS set never counts as a delegation.
struct AtName {
  std::vector<size_t> sets;
  bool cname = false, ns = false;
};

std::string SetLabel(const ZoneRecordSet& set) {
  return absl::StrFormat("record set %s %s", base::Quote(set.name), set.type);
}

}  // namespace

std::vector<ZoneRuleFinding> CheckZoneRules(std::string_view zone,
                                            const std::vector<ZoneRecordSet>& sets) {
  std::vector<ZoneRuleFinding> found;
  const DnsName zone_name = ParseDnsName(zone);
  if (zone_name.empty_label) return found;
  const size_t apex_labels = zone_name.decoded.size();

  // The sets inside the zone by name, and the names NS sets give their servers (glue).
  std::vector<std::optional<NameKey>> keys(sets.size());
  // Upper-cased types for comparison; messages still quote the type as written. An entry stays
  // empty when its set is skipped, as does its key, and the second pass passes over it.
  std::vector<std::string> types(sets.size());
  absl::flat_hash_map<NameKey, AtName> names;
  absl::flat_hash_set<NameKey> servers;
  for (size_t i = 0; i < sets.size(); ++i) {
    const DnsName name = ParseDnsName(sets[i].name);
    if (name.empty_label) continue;
    if (auto outside = OutsideZoneProblem(sets[i].name, zone)) {
      found.push_back({i, "name", *outside});
      continue;
    }
    types[i] = absl::AsciiStrToUpper(sets[i].type);
    keys[i] = name.decoded;
    AtName& at = names[name.decoded];
    at.sets.push_back(i);
    at.cname |= types[i] == "CNAME";
    // Only delegations contribute glue names: the servers of an apex NS set are not collected
    // here.
    if (types[i] == "NS" && name.decoded.size() > apex_labels) {
      at.ns = true;
      for (const std::string& server : sets[i].records) {
        const DnsName parsed = ParseDnsName(server);
        if (!parsed.empty_label) servers.insert(parsed.decoded);
      }
    }
  }

  // The delegation nearest the apex that holds `key` at or below it, if any.
  auto delegation_of = [&](const NameKey& key) -> const NameKey* {
    // Tries suffixes of the key from short to long. With zone example.com. and key
    // a.b.example.com. it looks up b.example.com. first, then the key itself, so an outer
    // delegation hides an inner one. The returned pointer refers into `names`, which must not grow
    // after this point, because a rehash moves its keys.
    for (size_t labels = apex_labels + 1; labels <= key.size(); ++labels) {
      NameKey ancestor(key.end() - static_cast<std::ptrdiff_t>(labels), key.end());
      auto at = names.find(ancestor);
      if (at != names.end() && at->second.ns) return &at->first;
    }
    return nullptr;
  };

  for (size_t i = 0; i < sets.size(); ++i) {
    if (!keys[i]) continue;
    const ZoneRecordSet& set = sets[i];
    const std::string& type = types[i];
    const bool apex = keys[i]->size() == apex_labels;
    const AtName& at = names.at(*keys[i]);

    if (type == "CNAME" && apex) {
      found.push_back(
          {i, "type",
           absl::StrFormat("%s: a CNAME at the zone's apex, which PowerDNS refuses (the apex "
                           "holds the zone's SOA and NS sets); write the addresses of its target "
                           "as A and AAAA sets at the apex instead",
                           SetLabel(set))});
    } else if (type == "CNAME" && at.sets.size() > 1) {
      std::vector<std::string> others;
      for (size_t j : at.sets) {
        // Two CNAME sets at one name leave this list empty and yield no finding; only other types
        // count as a conflict.
        if (types[j] != "CNAME") others.push_back(types[j]);
      }
      if (!others.empty()) {
        found.push_back(
            {i, "type",
             absl::StrFormat("%s: a name with a CNAME holds no other data, and %s also holds %s, "
                             "which PowerDNS refuses (\"Conflicts with pre-existing RRset\"); "
                             "move the other sets to another name, or write the target's "
                             "records at this name in place of the CNAME",
                             SetLabel(set), base::Quote(set.name), absl::StrJoin(others, ", "))});
      }
    }

    // `ns` is never set at the apex, so an apex DS always lands here and `apex` merely picks the
    // message.
    if (type == "DS" && !at.ns) {
      found.push_back(
          {i, "type",
           apex ? absl::StrFormat("%s: a DS at the zone's apex, which PowerDNS refuses; the DS "
                                  "of a zone belongs in its parent zone: remove it here",
                                  SetLabel(set))
                : absl::StrFormat("%s: no NS set at %s delegates it, so the DS points at no child "
                                  "zone (PowerDNS keeps and serves it as written); add the child "
                                  "zone's NS set at %s, or remove the DS",
                                  SetLabel(set), base::Quote(set.name), base::Quote(set.name))});
    }

    if (apex) continue;
    const NameKey* cut = delegation_of(*keys[i]);
    if (cut == nullptr) continue;
    // The cut is a suffix of this key, so equal label counts mean the same name.
    const bool at_cut = cut->size() == keys[i]->size();
    if (at_cut && (type == "NS" || type == "DS")) continue;
    // Glue example: an A set at ns1.sub.example.com. passes when a delegation's NS set, such as
    // the one at sub.example.com., lists that name as a server.
    const bool glue = !at_cut && (type == "A" || type == "AAAA") && servers.contains(*keys[i]);
    if (glue) continue;
    // The key holds decoded, lower-cased labels, so the name to show is taken from a set filed
    // there, as the user wrote it.
    const std::string cut_name = sets[names.at(*cut).sets.front()].name;
    // This adds to earlier findings instead of replacing them: a DS at a.sub.example.com. with an
    // NS set only at sub.example.com. is reported both as delegating nothing and as lying below
    // the cut.
    found.push_back(
        {i, "name",
         absl::StrFormat(
             "%s: %s the delegation %s (an NS set), where PowerDNS keeps it but answers with a "
             "referral instead; put it in the child zone's own content%s",
             SetLabel(set), at_cut ? "at" : "below", base::Quote(cut_name),
             at_cut ? ", or keep only NS and DS sets at the delegation"
                    : absl::StrFormat(", or, if it is the address of one of the delegation's "
                                      "name servers, name that server in the NS set %s (glue)",
                                      base::Quote(cut_name)))});
  }
  return found;
}

}  // namespace powerdns
