// The DNSSEC rules shared by the zone and key resources: key roles and their DNSKEY flags, the
// signing algorithms PowerDNS creates keys for and their sizes, NSEC3 parameters, and the
// plan-time checks built on them. Tried on PowerDNS 4.7.3, which refuses or rewrites every
// value these checks turn away.
//
//   std::optional<int64_t> flags = RoleFlags("ksk");   // 257
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace powerdns {

// ksk and csk are key-signing keys (257), zsk a zone-signing key (256); nullopt for others.
std::optional<int64_t> RoleFlags(std::string_view role);

// The role a key of `flags` plays in a zone, where `has_zone_signing_key` says whether the zone
// holds a key of flags 256 beside it (then a 257 key is a KSK, else a CSK).
std::string RoleOfFlags(int64_t flags, bool has_zone_signing_key);

// What is wrong with `nsec3param` ("" for NSEC, else "1 FLAGS ITERATIONS SALT" as the server
// keeps it), or nullopt.
std::optional<std::string> Nsec3ParamProblem(std::string_view nsec3param);

// dnssec, nsec3param and nsec3narrow of a zone's configuration, together.
void CheckZoneSigning(const schema::Value& config, std::vector<schema::ConfigError>& errors);

// role, algorithm and bits of a key's configuration.
std::vector<schema::ConfigError> ValidateCryptokeyConfig(const schema::Value& config);

}  // namespace powerdns
