/*
 * Turns an event into one line of JSON and writes it to a file descriptor. Log takes the clock
 * reading and has FormatLine build the complete text, which merges the caller's fields with level,
 * message and timestamp. The mutex is the only state that concurrent calls change, and it is held
 * just for the write.
 */
#include "plugin/structured_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "absl/strings/str_format.h"
#include "base/json_write.h"
#include "base/log.h"

namespace plugin {
namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "error";
}

void AppendValue(std::string& out, const LogField& field) {
  if (const auto* text = std::get_if<std::string>(&field.value)) {
    base::AppendJsonString(out, *text);
  } else if (const auto* number = std::get_if<int64_t>(&field.value)) {
    absl::StrAppendFormat(&out, "%d", *number);
  } else {
    base::AppendJsonString(out, std::get<base::Error>(field.value).message());
  }
}

}  // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point now) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives 0 s
  // and -1, which becomes -1 s and 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string out =
      absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02d.%06d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction);
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is taken before the offset is made positive, so that it prints once: -12600 gives
    // "-03:30".
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    absl::StrAppendFormat(&out, "%c%02d:%02d", sign, offset / 3600, offset / 60 % 60);
  }
  return out;
}

std::string StructuredLogger::FormatLine(Level level, std::string_view message,
                                         std::vector<LogField> fields,
                                         std::chrono::system_clock::time_point now) {
  fields.push_back({"@level", std::string(LevelName(level))});
  fields.push_back({"@message", std::string(message)});
  fields.push_back({"@timestamp", FormatTimestamp(now)});
  // Duplicate keys are all written; being stable, the sort puts a caller's own "@level" ahead of
  // the one added here.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LogField& a, const LogField& b) { return a.key < b.key; });
  std::string line = "{";
  for (const LogField& field : fields) {
    if (line.size() > 1) line += ',';
    base::AppendJsonString(line, field.key);
    line += ':';
    AppendValue(line, field);
  }
  line += "}\n";
  return line;
}

void StructuredLogger::Log(Level level, std::string_view message,
                           std::vector<LogField> fields) const {
  // Formatted before locking, so concurrent lines can land slightly out of timestamp order.
  const std::string line =
      FormatLine(level, message, std::move(fields), std::chrono::system_clock::now());
  std::lock_guard lock(mu_);
  base::WriteAll(fd_, line);
}

}  // namespace plugin
