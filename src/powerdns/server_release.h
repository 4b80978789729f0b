// What a PowerDNS release does with record contents that others keep: 5.1 reads the backslash
// escapes of quoted strings once more as it stores them, so some it refuses and some it changes.
//
//   auto release = powerdns::ParseRelease(client.server_version());   // "5.1.5" -> {5, 1}
//   powerdns::RefusedByRelease(release, "TXT", "\"a\\\"b\"")
//       // -> "PowerDNS 5.1 refuses TXT content ...; write ..."
//   resource.check_plan = ... CheckRecordForServer(planned, client->server_version()) ...
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "schema/declarations.h"
#include "schema/value.h"

namespace powerdns {

struct Release {
  int major = 0;
  int minor = 0;
  auto operator<=>(const Release&) const = default;
};

// The release of a version text such as "5.1.5" or "4.7.3-2"; nullopt when it starts otherwise.
std::optional<Release> ParseRelease(std::string_view server_version);

// Why `release` would refuse `content` of a set of `type` (upper case), or store other data
// than it says, with what to write instead; nullopt when it keeps the content's meaning.
std::optional<std::string> RefusedByRelease(const Release& release, std::string_view type,
                                            std::string_view content);

// What the server of `server_version` makes of a planned powerdns_record: a warning for
// set_ptr = true, which no release since 4.4 acts on, and an error per content it refuses.
schema::PlanFindings CheckRecordForServer(const schema::Value& planned,
                                          std::string_view server_version);

}  // namespace powerdns
