// Plan-time checks of zone and record-set configurations: what PowerDNS would refuse at apply,
// or store otherwise than written so that every plan shows a change. Each message says what to
// write instead; values still unknown at plan time are left to the apply.
//
//   schema::Resource r = ...;
//   r.check_config = ValidateZoneConfig;
//   // {"name", "zone name \"example.com\" lacks the final dot; write \"example.com.\""}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

// A master of a secondary zone, or a target of NOTIFY: "192.0.2.1", "192.0.2.1:5300",
// "2001:db8::1" or "[2001:db8::1]:5300".
struct MasterAddress {
  std::string address;          // as written, without brackets
  std::optional<int64_t> port;  // 1 to 65535 when given
  bool ipv6 = false;
};
// Fails with what is wrong: "more than one colon in <ip>:<port> string", "Error converting port
// value in masters atribute", "Invalid port value in masters atribute", "values in masters list
// attribute must be valid IPs".
base::Result<MasterAddress> ParseMaster(std::string_view master);

// name absolute; kind one the server keeps as written; masters IP addresses with an optional
// port, only with kind Slave or Consumer; nameservers absolute.
std::vector<schema::ConfigError> ValidateZoneConfig(const schema::Value& config);

// name lower-case without the final dot; algorithm one of hmac-md5 ... hmac-sha512; key, when
// given, base64.
std::vector<schema::ConfigError> ValidateTSIGKeyConfig(const schema::Value& config);

// zone absolute; kind one the metadata endpoint sets (upper-case, or X-...), not one with an
// attribute of its own on powerdns_zone; values not empty, ALSO-NOTIFY's addresses.
std::vector<schema::ConfigError> ValidateZoneMetadataConfig(const schema::Value& config);

// name absolute and inside zone; ttl 0 to 2147483647; records by type: A and AAAA addresses,
// TXT and SPF quoted strings, CNAME, MX, NS, PTR and SRV with absolute targets.
std::vector<schema::ConfigError> ValidateRecordConfig(const schema::Value& config);

}  // namespace powerdns
