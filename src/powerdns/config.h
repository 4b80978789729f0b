// The connection settings a configure call collects, and the client they build.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"

namespace powerdns {

struct Config {
  std::string ServerURL;
  std::string APIKey;
  bool InsecureHTTPS = false;
  std::string CACertificate;  // PEM text or a path to it; empty for the system's roots
  std::string ServerID{pdns_api::kDefaultServerID};
  // API URLs of other servers on this one's database, whose caches each change to a zone
  // flushes, all reached with FlushAPIKey (APIKey when empty) and the same TLS settings.
  std::vector<std::string> FlushServers{};
  std::string FlushAPIKey{};

  // Resolves the CA, builds the TLS settings and calls NewClient; logs
  // "[INFO] PowerDNS Client configured for server %s" with ServerURL as configured, less any
  // query, fragment and password. A CACertificate that yields no certificate adds a warning
  // to `warnings` (when given), also when the client then fails. The flush servers are asked
  // nothing until a zone changes.
  base::Result<std::unique_ptr<pdns_api::Client>> Client(
      std::vector<std::string>* warnings = nullptr) const;
};

// Files larger than any CA bundle are refused, so that a path like /dev/zero cannot fill the
// memory; the system's whole bundle is about 200 KB.
inline constexpr size_t kMaxCACertificateBytes = 16 << 20;

// ca_certificate as a path ("~" expanded) or, when no file is there, as the text itself.
base::Result<std::string> ReadCACertificate(const std::string& value);

}  // namespace powerdns
