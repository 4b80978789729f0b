// The serving layer's own event log: one JSON object per line, members in ascending byte order
// ("@level", "@message", "@timestamp" first), local RFC 3339 time with microseconds.
//
//   plugin::StructuredLogger log(fd);
//   log.Log(plugin::Level::kDebug, "plugin address", {{"network", "unix"}, {"address", path}});
//   -> {"@level":"debug","@message":"plugin
//   address","@timestamp":"2024-05-01T10:00:00.123456+02:00","address":"/tmp/pluginR4nd0m/plugin.sock","network":"unix"}
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace plugin {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// A member of an event. An error is written as its message.
struct LogField {
  std::string key;
  std::variant<std::string, int64_t, base::Error> value;
};

class StructuredLogger {
 public:
  // Writes to `fd`, which the logger does not own.
  explicit StructuredLogger(int fd) : fd_(fd) {}
  StructuredLogger(const StructuredLogger&) = delete;
  StructuredLogger& operator=(const StructuredLogger&) = delete;

  // Writes one whole line; lines of concurrent callers never interleave.
  void Log(Level level, std::string_view message, std::vector<LogField> fields = {}) const;

  // The line Log writes at `now`, line feed included.
  static std::string FormatLine(Level level, std::string_view message, std::vector<LogField> fields,
                                std::chrono::system_clock::time_point now);

 private:
  const int fd_;
  mutable std::mutex mu_;  // serialises whole-line writes to fd_
};

// `now` in local time as RFC 3339 with exactly six fractional digits and +hh:mm, or Z at UTC.
std::string FormatTimestamp(std::chrono::system_clock::time_point now);

}  // namespace plugin
