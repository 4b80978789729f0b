// The real PowerDNS server for integration tests: started with scripts/pdns in a fresh temporary
// directory on first use, one per backend and version, shared by every test of the binary, stopped
// by its PID (with its database server) when the test process ends (normally or not: a watcher
// process holds a pipe to this one).
//
//   auto pdns = support::PdnsServer::Shared();   // 4.7 on sqlite3
//   auto pg51 = support::PdnsServer::Shared({.backend = support::Backend::kPostgresql,
//                                            .version = support::Version::k5_1});
//   auto signing = support::PdnsServer::Shared({.dnssec = support::Dnssec::kOn});
//   ASSERT_TRUE(pdns) << pdns.error().message();
//   auto client = powerdns::NewClient((*pdns)->url(), (*pdns)->api_key(), {});
//
// Never print api_key(): the test output is kept.
#pragma once

#include <sys/types.h>

#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace support {

enum class Backend { kSqlite3, kPostgresql };

// "sqlite3" or "postgresql", as scripts/pdns names them.
const char* BackendName(Backend backend);

// Whether the backend keeps keys and signs zones (scripts/pdns --dnssec).
enum class Dnssec { kOff, kOn };

// The PowerDNS releases tested: 4.7 is this machine's package, the others run from Debian roots.
enum class Version { k4_7, k4_9, k5_1 };

// "4.7", "4.9" or "5.1", as scripts/pdns names them.
const char* VersionName(Version version);

// What a server is started with; servers of equal options are one shared server.
struct ServerOptions {
  Backend backend = Backend::kSqlite3;
  Version version = Version::k4_7;
  Dnssec dnssec = Dnssec::kOff;

  auto operator<=>(const ServerOptions&) const = default;
};

// A name for test parameters, such as "sqlite3_4_7".
std::string ServerName(const ServerOptions& options);

// Every release tested, and the two every real-server suite runs on (the oldest and the newest;
// the record-set suites add 4.9).
inline const std::vector<Version> kEveryVersion = {Version::k4_7, Version::k4_9, Version::k5_1};
inline const std::vector<Version> kOldestAndNewest = {Version::k4_7, Version::k5_1};

// Each of `backends` on each of `versions`, as parameters of a suite:
//   INSTANTIATE_TEST_SUITE_P(Servers, Suite, ::testing::ValuesIn(support::Servers(...)),
//                            support::ServerParamName());
std::vector<ServerOptions> Servers(const std::vector<Backend>& backends,
                                   const std::vector<Version>& versions);

// How gtest prints a parameter: "sqlite3_4_7".
void PrintTo(const ServerOptions& options, std::ostream* out);

struct ServerParamName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return ServerName(info.param);
  }
};

// The same for a suite whose parameter is a Backend: "sqlite3".
struct BackendParamName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return BackendName(info.param);
  }
};

class PdnsServer;

// How a server of a test's own is started (see PdnsServer::Start).
struct StartOptions {
  ServerOptions server{};
  const char* role = nullptr;               // "primary", "secondary" or none
  const PdnsServer* database_of = nullptr;  // the server whose database it shares (4.7 only)
};

class PdnsServer {
 public:
  // The server of this process with `options`, started on the first call (thread-safe). A failed
  // start is remembered and returned to every later caller.
  static base::Result<const PdnsServer*> Shared(const ServerOptions& options = {});
  static base::Result<const PdnsServer*> Shared(Backend backend, Dnssec dnssec = Dnssec::kOff) {
    return Shared(ServerOptions{.backend = backend, .dnssec = dnssec});
  }

  // A server for the calling test alone (a primary, a secondary, a second server on one
  // database), stopped by its PID (with its database server) when destroyed, or by the
  // watcher when the process ends first. `database_of` must outlive it.
  static base::Result<std::unique_ptr<PdnsServer>> Start(const StartOptions& options);

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
  const std::string& api_key() const { return api_key_; }
  pid_t pid() const { return pid_; }
  int dns_port() const { return dns_port_; }  // on 127.0.0.1, UDP and TCP
  const ServerOptions& options() const { return options_; }
  const std::string& dir() const { return dir_; }  // its configuration, log and database

 private:
  PdnsServer() = default;
  // Starts it in a fresh directory under a watcher of its own.
  static base::Status Launch(const StartOptions& options, PdnsServer& server);

  ServerOptions options_;
  std::string url_;
  std::string api_key_;
  pid_t pid_ = 0;
  int dns_port_ = 0;
  pid_t db_pid_ = 0;  // the database server's, if it has one
  std::string dir_;
  std::shared_ptr<void> stopper_;  // the watcher, which stops the servers when released
};

}  // namespace support
