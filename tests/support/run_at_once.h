// Runs fn(0..count-1) on that many threads at once and expects each to answer "" (else what went
// wrong) within `timeout`.
//
//   support::RunAtOnce(16, [&](int i) { return lifeOf(i); }, std::chrono::minutes(2));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace support {

inline void RunAtOnce(int count, const std::function<std::string(int)>& fn,
                      std::chrono::seconds timeout) {
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < count; ++i) running.push_back(std::async(std::launch::async, fn, i));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(running[i].wait_for(timeout), std::future_status::ready);
    EXPECT_EQ(running[i].get(), "");
  }
}

}  // namespace support
