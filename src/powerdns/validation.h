// Plan-time checks of zone and record-set configurations: what PowerDNS would refuse at apply,
// or store otherwise than written so that every plan shows a change. Each message says what to
// write instead; values still unknown at plan time are left to the apply.
//
//   schema::Resource r = ...;
//   r.check_config = ValidateZoneConfig;
//   // {"name", "zone name \"example.com\" lacks the final dot; write \"example.com.\""}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace powerdns {

// A domain name split into labels, as written and decoded ("\065" and "\." read as bytes).
struct DnsName {
  std::vector<std::string> raw;      // the labels as written
  std::vector<std::string> decoded;  // lower-cased, for comparison
  bool absolute = false;             // ends with an unescaped dot
  bool empty_label = false;          // ".." or a leading dot
};

DnsName ParseDnsName(std::string_view text);

// Whether `name` equals `zone` or lies below it, label by label and without letter case.
bool InsideZone(const DnsName& name, const DnsName& zone);

// The message for a record set's `name` outside `zone`, with what to write instead; nullopt
// when it is inside (or either name has an empty label, a fault of its own).
std::optional<std::string> OutsideZoneProblem(std::string_view name, std::string_view zone);

// name absolute; kind one the server keeps as written; masters IPv4 addresses with an optional
// port, only with kind Slave; nameservers absolute.
std::vector<schema::ConfigError> ValidateZoneConfig(const schema::Value& config);

// name absolute and inside zone; ttl 0 to 2147483647; records by type: A and AAAA addresses,
// TXT and SPF quoted strings, CNAME, MX, NS, PTR and SRV with absolute targets.
std::vector<schema::ConfigError> ValidateRecordConfig(const schema::Value& config);

}  // namespace powerdns
