// Asks the test server over DNS with dig (bind9-dnsutils): one query to 127.0.0.1 on the
// server's DNS port, with the DNSSEC OK bit, two seconds at most, no other server ever asked.
//
//   auto answer = support::DnsQuery((*pdns)->dns_port(), "example.com.", "DNSKEY");
//   // each answer record as "NAME TTL CLASS TYPE DATA", blanks folded to one space
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace support {

struct DnsAnswer {
  std::string status;                // "NOERROR", "NXDOMAIN", ...
  std::vector<std::string> records;  // the answer and authority sections

  // The records of `type` ("RRSIG"), and of those the ones covering `covered` when given.
  std::vector<std::string> OfType(std::string_view type, std::string_view covered = "") const;
};

base::Result<DnsAnswer> DnsQuery(int port, std::string_view name, std::string_view type);

}  // namespace support
