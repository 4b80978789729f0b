#include "engine/shared_record_sets.h"

#include <map>
#include <tuple>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "engine/provider.h"
#include "pdns_api/dns_name.h"
#include "powerdns/resource_powerdns_zone_records.h"

namespace plugin_host {

namespace {

// (zone, name, type) of a record set, each as the server compares it.
using Key = std::tuple<std::string, std::string, std::string>;

// Which objects declare each record set.
struct Owners {
  std::map<Key, std::vector<const ResourceConfig*>> of;
  std::map<Key, schema::Value> shown;  // the name and type as the first owner writes them
  std::vector<Key> order;              // keys by first appearance, so messages follow the file
};

Owners OwnersOf(const std::vector<ResourceConfig>& resources) {
  Owners owners;
  auto own = [&](const ResourceConfig& r, const schema::Value& zone, const schema::Value& set) {
    const schema::Value name = set.Get("name"), type = set.Get("type");
    using Kind = schema::Value::Kind;
    if (zone.kind() != Kind::kString || name.kind() != Kind::kString ||
        type.kind() != Kind::kString) {
      return;
    }
    // Addressed as the server reads them: "m.test" and "m.test." are one zone.
    Key key{pdns_api::DnsNameKey(zone.str(), pdns_api::FinalDot::kIgnored),
            pdns_api::DnsNameKey(name.str(), pdns_api::FinalDot::kSignificant),
            absl::AsciiStrToUpper(type.str())};
    auto& list = owners.of[key];
    if (list.empty()) owners.order.push_back(key);
    // A set a powerdns_zone_records declares twice is its own check's.
    if (list.empty() || list.back() != &r) list.push_back(&r);
    if (list.size() == 1) owners.shown.emplace(key, set);
  };
  for (const auto& r : resources) {
    if (r.type == provider::kRecordType) own(r, r.value.Get("zone"), r.value);
    if (r.type != provider::kZoneRecordsType) continue;
    const schema::Value sets = r.value.Get("record_set");
    if (sets.kind() != schema::Value::Kind::kSet) continue;
    for (const schema::Value& set : sets.elements()) own(r, r.value.Get("zone"), set);
  }
  return owners;
}

void AddSetsOfSeveralOwners(const Owners& owners, std::vector<std::string>& messages) {
  for (const Key& key : owners.order) {
    const auto& list = owners.of.at(key);
    if (list.size() < 2) continue;
    std::string names;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) names += i + 1 == list.size() ? " and " : ", ";
      names += list[i]->address;
    }
    const schema::Value& set = owners.shown.at(key);
    messages.push_back(absl::StrFormat(
        "%s manage the same record set (zone %s, name %s, type %s) and would overwrite each "
        "other on every apply; keep one of them",
        names, base::Quote(list.front()->value.Get("zone").str()),
        base::Quote(set.Get("name").str()), base::Quote(set.Get("type").str())));
  }
}

// A powerdns_zone_records deletes every set of its zone that it neither declares nor leaves
// alone: a powerdns_record of such a set would be deleted and made again on every apply.
void AddRecordsInWholeZones(const std::vector<ResourceConfig>& resources, const Owners& owners,
                            std::vector<std::string>& messages) {
  for (const auto& whole : resources) {
    if (whole.type != provider::kZoneRecordsType) continue;
    const schema::Value zone = whole.value.Get("zone");
    if (zone.kind() != schema::Value::Kind::kString) continue;
    const std::string zone_key = pdns_api::DnsNameKey(zone.str(), pdns_api::FinalDot::kIgnored);
    for (const Key& key : owners.order) {
      const auto& list = owners.of.at(key);
      if (std::get<0>(key) != zone_key || list.size() != 1 ||
          list.front()->type != provider::kRecordType) {
        continue;
      }
      const schema::Value& set = owners.shown.at(key);
      if (powerdns::ZoneRecordsLeavesAlone(whole.value, set.Get("name").str(),
                                           set.Get("type").str())) {
        continue;
      }
      messages.push_back(absl::StrFormat(
          "%s manages a record set (zone %s, name %s, type %s) of the zone that %s holds whole, "
          "which would delete it on every apply; declare it in that object's record_set instead, "
          "or leave it alone there with an ignore rule",
          list.front()->address, base::Quote(list.front()->value.Get("zone").str()),
          base::Quote(set.Get("name").str()), base::Quote(set.Get("type").str()), whole.address));
    }
  }
}

}  // namespace

std::vector<std::string> SharedRecordSets(const std::vector<ResourceConfig>& resources) {
  const Owners owners = OwnersOf(resources);
  std::vector<std::string> messages;
  AddSetsOfSeveralOwners(owners, messages);
  AddRecordsInWholeZones(resources, owners, messages);
  return messages;
}

}  // namespace plugin_host
