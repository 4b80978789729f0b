// The real PowerDNS server for integration tests: started with scripts/pdns in a fresh temporary
// directory on first use, one per backend, shared by every test of the binary, stopped by its
// PID (with its database server) when the test process ends (normally or not: a watcher process
// holds a pipe to this one).
//
//   auto pdns = support::PdnsServer::Shared();   // or Shared(support::Backend::kPostgresql)
//   auto signing = support::PdnsServer::Shared(support::Backend::kSqlite3, support::Dnssec::kOn);
//   ASSERT_TRUE(pdns) << pdns.error().message();
//   auto client = powerdns::NewClient((*pdns)->url(), (*pdns)->api_key(), {});
//
// Never print api_key(): the test output is kept.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace support {

enum class Backend { kSqlite3, kPostgresql };

// Whether the backend keeps keys and signs zones (scripts/pdns --dnssec).
enum class Dnssec { kOff, kOn };

// "sqlite3" or "postgresql", as scripts/pdns names them.
const char* BackendName(Backend backend);

class PdnsServer {
 public:
  // The server of this process on `backend` (and `dnssec`), started on the first call
  // (thread-safe). A failed start is remembered and returned to every later caller.
  static base::Result<const PdnsServer*> Shared(Backend backend = Backend::kSqlite3,
                                                Dnssec dnssec = Dnssec::kOff);

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
  const std::string& api_key() const { return api_key_; }
  pid_t pid() const { return pid_; }
  int dns_port() const { return dns_port_; }  // on 127.0.0.1, UDP and TCP

 private:
  PdnsServer() = default;

  std::string url_;
  std::string api_key_;
  pid_t pid_ = 0;
  int dns_port_ = 0;
  pid_t db_pid_ = 0;  // the database server's, if it has one
};

}  // namespace support
