/*
 * Checks that a logged message becomes one line with a local time stamp and a final newline, that
 * nested captures hand lines over and back, and that lines from several threads stay whole. Where
 * a line goes is state shared by the process: the lifetime of a capture and the calls to SetLogFd
 * decide it, so each test puts back what it changed.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace base {
namespace {

std::string LocalStamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  // strftime returns the number of characters it wrote, which sizes the string: 19 for the stamp
  // and one for the space after it.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local));
}

TEST(LogTest, PrefixesLocalTimeAndEndsEachLine) {
  // An offset far from UTC shows that the stamp is local time. Declared first, the re-read
  // of TZ runs after the old value is back, even when an assertion ends the test early.
  struct ReadTzOnExit {
    ~ReadTzOnExit() { tzset(); }
  } read_tz_on_exit;
  // POSIX counts offsets west of Greenwich as positive, so -5:30 lies five and a half hours ahead
  // of UTC.
  support::ScopedEnv tz("TZ", "XST-5:30");
  // localtime_r is not required to read TZ again by itself, so the new value is applied here.
  tzset();

  struct Case {
    std::string_view message, text;  // text: the line after its time stamp
  };
  const Case kCases[] = {
      {"[INFO] hello", "[INFO] hello\n"},
      {"[DEBUG] ends\n", "[DEBUG] ends\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
      {"\n", "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.message)));
    std::vector<std::string> lines;
    // The clock may pass into the next second around the call, so the stamp from just before and
    // the one from just after are both accepted.
    const std::time_t before = std::time(nullptr);
    {
      ScopedLogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
      Log(c.message);
    }
    const std::time_t after = std::time(nullptr);
    // A message with a newline inside still arrives as one line with one stamp, not as two.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::AnyOf(LocalStamp(before) + std::string(c.text),
                                         LocalStamp(after) + std::string(c.text)));
  }
}

TEST(LogTest, LogfFormatsAndCapturesNest) {
  std::vector<std::string> outer, inner;
  ScopedLogCapture outer_capture([&](std::string_view line) { outer.emplace_back(line); });
  {
    // While it lives, the inner capture takes lines alone; when its scope ends, the outer one
    // receives them again. Hence each vector ends with exactly one entry.
    ScopedLogCapture inner_capture([&](std::string_view line) { inner.emplace_back(line); });
    Logf("[DEBUG] Reading PowerDNS Zone: %s (%d)", "example.com.", 3);
  }
  Log("[INFO] after");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_THAT(inner[0], testing::EndsWith(" [DEBUG] Reading PowerDNS Zone: example.com. (3)\n"));
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_THAT(outer[0], testing::EndsWith(" [INFO] after\n"));
}

// Reads the whole of a file descriptor from its start.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // pread carries its own offset, so the file position left behind by the writes does not
    // matter. End of file and errors both end the loop.
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return data;
}

TEST(LogTest, ConcurrentLinesNeverInterleave) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  SetLogFd(fileno(file));

  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 300;
  // Long lines make a torn write likely if lines were written in pieces.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thread t fills its message with its own letter, a to h, so a line holding two different
      // letters betrays an interleaved write.
      const std::string message = "[INFO] " + std::string(2000, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) Log(message);
    });
  }
  for (auto& thread : threads) thread.join();
  // Logging returns to standard error before the file is closed, since later lines would otherwise
  // go to a closed descriptor.
  SetLogFd(2);

  const std::string data = ReadAll(fileno(file));
  std::fclose(file);
  int counts[kThreads] = {};
  size_t start = 0;
  int lines = 0;
  while (start < data.size()) {
    const size_t end = data.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = data.substr(start, end - start);
    start = end + 1;
    ++lines;
    // 20 bytes of stamp, 7 of "[INFO] " and 2000 letters make 2027; the newline is already cut
    // off.
    ASSERT_EQ(line.size(), 20u + 7u + 2000u) << "line " << lines;
    ASSERT_EQ(line.substr(19, 8), " [INFO] ");
    const char letter = line.back();
    // The letter becomes an index into counts below, so it must lie in range first.
    ASSERT_GE(letter, 'a');
    ASSERT_LT(letter, 'a' + kThreads);
    // The letters begin at offset 27, after stamp and level, and must all equal the last one.
    ASSERT_EQ(line.find_first_not_of(letter, 27), std::string::npos) << "line " << lines;
    ++counts[letter - 'a'];
  }
  EXPECT_EQ(lines, kThreads * kLinesPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLinesPerThread) << "thread " << t;
}

}  // namespace
}  // namespace base
