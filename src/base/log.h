// The process-wide line logger: "YYYY/MM/DD HH:MM:SS message\n" in local time, whole lines
// under a lock, to the standard error the process had at start (captured before the plugin
// layer redirects file descriptor 2).
//
//   base::Log("[INFO] Deleting PowerDNS Zone: " + id);
//   base::Logf("[DEBUG] Reading PowerDNS Zone: %s", id);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"

namespace base {

// Writes one line; a line feed is added when `message` does not end with one.
void Log(std::string_view message);

template <typename... Args>
void Logf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Log(absl::StrFormat(format, args...));
}

// Points the logger at `fd` (the plugin layer passes its duplicate of the original stderr).
// Until called, the logger writes to file descriptor 2.
void SetLogFd(int fd);

// For tests: while a capture lives, every finished line (date and time and line feed
// included) is handed to `sink` instead of being written, one line at a time under the
// logger's lock. Captures nest; destroy them in reverse order of creation.
// REQUIRES: `sink` does not log.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(std::function<void(std::string_view line)> sink);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

 private:
  std::function<void(std::string_view line)> sink_;
  std::function<void(std::string_view line)>* previous_;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR; false on any other failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace base
