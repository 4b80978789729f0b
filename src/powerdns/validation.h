// Plan-time checks of zone and record-set configurations: what PowerDNS would refuse at apply,
// or store otherwise than written so that every plan shows a change. Each message says what to
// write instead; values still unknown at plan time are left to the apply.
//
//   schema::Resource r = ...;
//   r.check_config = ValidateZoneConfig;
//   // {"name", "zone name \"example.com\" lacks the final dot; write \"example.com.\""}
#pragma once

#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace powerdns {

// name absolute; kind one the server keeps as written; masters IPv4 addresses with an optional
// port, only with kind Slave; nameservers absolute.
std::vector<schema::ConfigError> ValidateZoneConfig(const schema::Value& config);

// name absolute and inside zone; ttl 0 to 2147483647; records by type: A and AAAA addresses,
// TXT and SPF quoted strings, CNAME, MX, NS, PTR and SRV with absolute targets.
std::vector<schema::ConfigError> ValidateRecordConfig(const schema::Value& config);

}  // namespace powerdns
