/*
 * Groups the record objects by zone and name, then pairs each CNAME with each object of another
 * type in its group and writes one message for each pair. The groups hold pointers into the
 * caller's vector, so comparing two pointers compares places in the file. Both the wording of a
 * message and the final sort rest on that.
 */
#include "engine/cname_conflicts.h"

#include <algorithm>
#include <map>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "engine/provider.h"
#include "pdns_api/dns_name.h"

namespace plugin_host {

std::vector<std::string> CnameConflicts(const std::vector<ResourceConfig>& resources) {
  // The objects at each name of each zone, in file order.
  std::map<std::pair<std::string, std::string>, std::vector<const ResourceConfig*>> at_name;
  for (const auto& r : resources) {
    if (r.type != provider::kRecordType) continue;
    const schema::Value zone = r.value.Get("zone"), name = r.value.Get("name"),
                        type = r.value.Get("type");
    using Kind = schema::Value::Kind;
    if (zone.kind() != Kind::kString || name.kind() != Kind::kString ||
        type.kind() != Kind::kString) {
      continue;
    }
    at_name[{pdns_api::DnsNameKey(zone.str(), pdns_api::FinalDot::kIgnored),
             pdns_api::DnsNameKey(name.str(), pdns_api::FinalDot::kSignificant)}]
        .push_back(&r);
  }
  auto is_cname = [](const ResourceConfig* r) {
    return absl::AsciiStrToUpper(r->value.Get("type").str()) == "CNAME";
  };
  std::vector<std::pair<const ResourceConfig*, std::string>> found;
  for (const auto& [key, list] : at_name) {
    for (const ResourceConfig* cname : list) {
      // A CNAME beside an A and a TXT gives two messages. Two CNAMEs at one name give none, since
      // neither counts as the other's conflict.
      if (!is_cname(cname)) continue;
      for (const ResourceConfig* other : list) {
        if (is_cname(other)) continue;
        const bool cname_first = cname < other;
        // The earlier object of the pair is stored with the message as its sort key.
        found.emplace_back(
            cname_first ? cname : other,
            absl::StrFormat(
                "%s and %s put a CNAME and %s at the same name %s of zone %s, which PowerDNS "
                "refuses (\"Conflicts with pre-existing RRset\"): a name with a CNAME holds no "
                "other data; move the %s to another name, or write the CNAME target's records "
                "in place of %s",
                (cname_first ? cname : other)->address, (cname_first ? other : cname)->address,
                other->value.Get("type").str(), base::Quote(cname->value.Get("name").str()),
                base::Quote(cname->value.Get("zone").str()), other->value.Get("type").str(),
                cname->address));
      }
    }
  }
  // In file order of the first object named: `resources` is one vector.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> messages;
  for (auto& [_, message] : found) messages.push_back(std::move(message));
  return messages;
}

}  // namespace plugin_host
