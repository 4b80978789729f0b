/*
 * Checks the JSON log lines of the plugin: the timestamp, the layout of a line, and that lines
 * from several threads do not mix. The first two are tested as plain functions of a fixed time,
 * with TZ set for the length of a test because the timestamp is in local time. The last drives a
 * real logger into a pipe, which a reader thread empties while the writers run, and then takes the
 * received bytes apart line by line.
 */
#include "plugin/structured_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plugin {
namespace {

using std::chrono::system_clock;

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied before `setenv` runs, since that call may invalidate the pointer
    // `getenv` returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was unset is removed again and not left empty; `tzset` makes the C library
  // take up the change.
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2021-03-04T05:06:07 UTC plus `micros`.
system_clock::time_point At(int64_t micros) {
  return system_clock::time_point(std::chrono::seconds(1614834367)) +
         std::chrono::microseconds(micros);
}

TEST(FormatTimestampTest, LocalTimeWithMicrosecondsAndOffset) {
  struct Case {
    const char* tz;
    int64_t micros;
    const char* want;
  };
  // POSIX TZ strings count the offset westwards, so "<+0530>-5:30" lies east of UTC: 05:06:07
  // becomes 10:36:07 with suffix +05:30. Microseconds are padded to six digits, and a zero offset
  // is written as Z.
  const Case kCases[] = {
      {"UTC0", 0, "2021-03-04T05:06:07.000000Z"},
      {"UTC0", 7, "2021-03-04T05:06:07.000007Z"},
      {"UTC0", 999999, "2021-03-04T05:06:07.999999Z"},
      {"<+0530>-5:30", 123456, "2021-03-04T10:36:07.123456+05:30"},
      {"<-0330>3:30", 1, "2021-03-04T01:36:07.000001-03:30"},
      {"<-01>1", 0, "2021-03-04T04:06:07.000000-01:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatTimestamp(At(c.micros)), c.want);
  }
}

TEST(FormatLineTest, MembersInByteOrderWithEscapes) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    const char* name;
    Level level;
    std::string message;
    std::vector<LogField> fields;
    std::string want;
  };
  // The time member is the same in each case, as the lines are formatted for `At(0)` under UTC.
  const std::string ts = "\"@timestamp\":\"2021-03-04T05:06:07.000000Z\"";
  const Case kCases[] = {
      {"no members",
       Level::kInfo,
       "configuring server automatic mTLS",
       {},
       "{\"@level\":\"info\",\"@message\":\"configuring server automatic mTLS\"," + ts + "}\n"},
      {"sorted after the three @ members",
       Level::kDebug,
       "plugin address",
       {{"network", std::string("unix")}, {"address", std::string("/tmp/plugin000000001")}},
       "{\"@level\":\"debug\",\"@message\":\"plugin address\"," + ts +
           ",\"address\":\"/tmp/plugin000000001\",\"network\":\"unix\"}\n"},
      {"numbers, errors, escapes",
       Level::kError,
       "a<b>&c",
       {{"count", int64_t{-3}}, {"error", base::Error("open <x>: \"no\" & more\n")}},
       "{\"@level\":\"error\",\"@message\":\"a\\u003cb\\u003e\\u0026c\"," + ts +
           ",\"count\":-3,\"error\":\"open \\u003cx\\u003e: \\\"no\\\" \\u0026 more\\n\"}\n"},
      {"byte order, not case order",
       Level::kTrace,
       "m",
       {{"b", int64_t{2}}, {"B", int64_t{1}}, {"a", int64_t{3}}, {"_", int64_t{4}}},
       "{\"@level\":\"trace\",\"@message\":\"m\"," + ts + ",\"B\":1,\"_\":4,\"a\":3,\"b\":2}\n"},
      {"warn level",
       Level::kWarn,
       "w",
       {},
       "{\"@level\":\"warn\",\"@message\":\"w\"," + ts + "}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StructuredLogger::FormatLine(c.level, c.message, c.fields, At(0)), c.want);
  }
}

// Lines longer than a pipe's atomic write size would interleave without the logger's lock.
TEST(StructuredLoggerTest, ConcurrentLinesStayWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  // The writers send over 4 MB (4 threads, 50 lines, 20000 letters), more than a pipe holds by
  // default, so without a reader at work they would block.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  {
    StructuredLogger log(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        // Each thread fills its lines with its own letter, so a piece of another thread's line
        // shows up inside a run.
        const std::string filler(20000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          log.Log(Level::kDebug, "line", {{"filler", filler}, {"i", int64_t{i}}});
        }
      });
    }
    // The threads use `log` by reference and must end before it goes out of scope.
    for (auto& w : writers) w.join();
  }
  // With the write end closed, the reader drains what is left, sees EOF and can be joined.
  close(fds[1]);
  reader.join();
  close(fds[0]);

  int lines = 0;
  size_t start = 0;
  for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(received.data() + start, end - start);
    ++lines;
    const size_t filler = line.find("\"filler\":\"");
    ASSERT_NE(filler, line.npos) << "line " << lines;
    // The searched text `"filler":"` is 10 characters long, so this is the first letter of the
    // value.
    const char letter = line[filler + 10];
    // 20001 characters are the 20000 letters and the closing quote, which also catches a run that
    // is too long.
    EXPECT_EQ(line.substr(filler + 10, 20001), std::string(20000, letter) + "\"")
        << "line " << lines;
  }
  // Nothing may follow the last newline, which would be a line cut short.
  EXPECT_EQ(start, received.size());
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace plugin
