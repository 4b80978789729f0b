// The real PowerDNS server for integration tests: started with scripts/pdns in a fresh temporary
// directory on first use, shared by every test of the binary, stopped by its PID when the test
// process ends (normally or not: a watcher process holds a pipe to this one).
//
//   auto pdns = support::PdnsServer::Shared();
//   ASSERT_TRUE(pdns) << pdns.error().message();
//   auto client = powerdns::NewClient((*pdns)->url(), (*pdns)->api_key(), {});
//
// Never print api_key(): the test output is kept.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace support {

class PdnsServer {
 public:
  // The server of this process, started on the first call (thread-safe). A failed start is
  // remembered and returned to every later caller.
  static base::Result<const PdnsServer*> Shared();

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
  const std::string& api_key() const { return api_key_; }
  pid_t pid() const { return pid_; }

 private:
  PdnsServer() = default;

  std::string url_;
  std::string api_key_;
  pid_t pid_ = 0;
};

}  // namespace support
