// The rules a plan can check over one zone's record sets together: what PowerDNS refuses at
// apply (a CNAME beside other data or at the apex, a name outside the zone, a DS at the apex),
// and what it keeps but never serves as written (data below a delegation other than glue, a
// DS where no NS set delegates). Each finding names the set and the attribute, and says what
// to write instead.
//
//   std::vector<ZoneRuleFinding> found = CheckZoneRules("example.com.", sets);
//   // {.set = 2, .attribute = "type", .message = "record set \"www.example.com.\" CNAME: ..."}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace powerdns {

// One record set of the zone as configured.
struct ZoneRecordSet {
  std::string name;  // absolute owner name
  std::string type;
  std::vector<std::string> records;  // contents: an NS set's name its servers, which makes glue
};

struct ZoneRuleFinding {
  size_t set;             // index into the checked list
  std::string attribute;  // "name" or "type" of that set
  std::string message;
};

// The findings over `sets` of `zone`, ordered by set. Names and types compare as the server
// compares them (ASCII letter case ignored, escapes read); a name with an empty label, or a
// zone with one, is another check's to refuse and is passed over here.
std::vector<ZoneRuleFinding> CheckZoneRules(std::string_view zone,
                                            const std::vector<ZoneRecordSet>& sets);

}  // namespace powerdns
