/*
 * Checks when a Breaker opens, probes and closes, using made-up time points instead of a real
 * clock, so nothing has to wait. Admit yields a refusal reason or nothing, so a false result means
 * the request may go out. The table test replays steps with default settings, while the probe test
 * sets its own to make the arithmetic visible.
 */
#include "http/breaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Outcome = Breaker::Outcome;
using namespace std::chrono_literals;

// One request: begun at `start`, ended `took` later with `outcome`.
struct Step {
  milliseconds start;
  milliseconds took;
  Outcome outcome;
};

// Whether a request at `at` is let out after `steps`.
bool AdmitsAfter(const std::vector<Step>& steps, milliseconds at) {
  const Breaker::Clock::time_point t0{};
  Breaker breaker;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // Each step must itself be admitted, so a script may not go on past the point where the
    // breaker opens.
    EXPECT_FALSE(breaker.Admit(t0 + s.start)) << "step " << i << " was refused";
    breaker.Record(s.outcome, t0 + s.start, t0 + s.start + s.took, "refused " + std::to_string(i));
  }
  return !breaker.Admit(t0 + at);
}

TEST(BreakerTest, OpensAfterThreeUnreachableInARowWithinSeconds) {
  constexpr auto kUn = Outcome::kUnreachable;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    milliseconds at;
    bool admitted;
  };
  // The pause between attempts matters, not how long they take: time-outs ending at 30, 60 and 90
  // s still count as a row because each starts as the last ends, while almost 60 s of quiet
  // between quick failures keeps the breaker closed.
  const Case kCases[] = {
      {"two refused", {{0ms, 1ms, kUn}, {100ms, 1ms, kUn}}, 200ms, true},
      {"three refused", {{0ms, 1ms, kUn}, {100ms, 1ms, kUn}, {300ms, 1ms, kUn}}, 400ms, false},
      {"three side by side", {{0ms, 30s, kUn}, {1ms, 30s, kUn}, {2ms, 30s, kUn}}, 30500ms, false},
      {"connect time-outs one after the other",
       {{0ms, 30s, kUn}, {30s, 30s, kUn}, {60s, 30s, kUn}},
       90500ms,
       false},
      {"an answer between",
       {{0ms, 1ms, kUn}, {10ms, 1ms, kUn}, {20ms, 1ms, Outcome::kReached}, {30ms, 1ms, kUn}},
       40ms,
       true},
      {"a cancel between counts for nothing",
       {{0ms, 1ms, kUn}, {10ms, 1ms, Outcome::kOther}, {20ms, 1ms, kUn}, {30ms, 1ms, kUn}},
       40ms,
       false},
      {"a minute apart", {{0ms, 1ms, kUn}, {60s, 1ms, kUn}, {120s, 1ms, kUn}}, 121s, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AdmitsAfter(c.steps, c.at), c.admitted);
  }
}

TEST(BreakerTest, OneProbeAtATimeAndAnAnswerCloses) {
  const Breaker::Clock::time_point t0{};
  Breaker breaker(BreakerSettings{.trips = 3, .gap = seconds(10), .probe_interval = seconds(1)});
  // The failures end at 0, 1 and 2 ms, so the first probe is due at 1002 ms: 500 ms is refused,
  // 1100 ms admitted.
  for (int i = 0; i < 3; ++i) {
    breaker.Record(Outcome::kUnreachable, t0, t0 + milliseconds(i), "connection refused");
  }
  auto refused = breaker.Admit(t0 + milliseconds(500));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "connection refused") << "the last failure's reason";

  // After the interval one request goes out; the others meanwhile still fail at once.
  EXPECT_FALSE(breaker.Admit(t0 + milliseconds(1100)));
  EXPECT_TRUE(breaker.Admit(t0 + milliseconds(1200)));
  breaker.Record(Outcome::kUnreachable, t0 + milliseconds(1100), t0 + milliseconds(1300),
                 "still refused");
  auto again = breaker.Admit(t0 + milliseconds(1400));
  ASSERT_TRUE(again) << "a failed probe keeps it open";
  EXPECT_EQ(*again, "still refused");

  // A full second after the failed probe ended at 1300 ms, the next one is due.
  EXPECT_FALSE(breaker.Admit(t0 + milliseconds(2300)));
  breaker.Record(Outcome::kReached, t0 + milliseconds(2300), t0 + milliseconds(2310), "");
  EXPECT_FALSE(breaker.Admit(t0 + milliseconds(2320)));
  EXPECT_FALSE(breaker.Admit(t0 + milliseconds(2330))) << "closed: every request goes out";
}

}  // namespace
}  // namespace http
