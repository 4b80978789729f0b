#include "engine/shared_record_sets.h"

#include <map>
#include <tuple>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "engine/provider.h"
#include "pdns_api/dns_name.h"

namespace plugin_host {

std::vector<std::string> SharedRecordSets(const std::vector<ResourceConfig>& resources) {
  using Key = std::tuple<std::string, std::string, std::string>;
  std::map<Key, std::vector<const ResourceConfig*>> owners;
  std::vector<Key> order;  // keys by first appearance, so messages follow the file
  for (const auto& r : resources) {
    if (r.type != provider::kRecordType) continue;
    schema::Value zone = r.value.Get("zone"), name = r.value.Get("name"),
                  type = r.value.Get("type");
    using Kind = schema::Value::Kind;
    if (zone.kind() != Kind::kString || name.kind() != Kind::kString ||
        type.kind() != Kind::kString) {
      continue;
    }
    // Addressed as the server reads them: "m.test" and "m.test." are one zone.
    Key key{pdns_api::DnsNameKey(zone.str(), pdns_api::FinalDot::kIgnored),
            pdns_api::DnsNameKey(name.str(), pdns_api::FinalDot::kSignificant),
            absl::AsciiStrToUpper(type.str())};
    auto& list = owners[key];
    if (list.empty()) order.push_back(key);
    list.push_back(&r);
  }
  std::vector<std::string> messages;
  for (const Key& key : order) {
    const auto& list = owners[key];
    if (list.size() < 2) continue;
    std::string names;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) names += i + 1 == list.size() ? " and " : ", ";
      names += list[i]->address;
    }
    const schema::Value& first = list.front()->value;
    messages.push_back(absl::StrFormat(
        "%s manage the same record set (zone %s, name %s, type %s) and would overwrite each "
        "other on every apply; keep one of them",
        names, base::Quote(first.Get("zone").str()), base::Quote(first.Get("name").str()),
        base::Quote(first.Get("type").str())));
  }
  return messages;
}

}  // namespace plugin_host
