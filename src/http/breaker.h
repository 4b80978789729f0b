// Whether a server is taken as reachable. After `trips` connections in a row were refused or
// timed out, each begun within `gap` of the end of the one before, requests fail at once; one
// every `probe_interval` goes out all the same, and any that reaches the server closes the
// breaker again. Safe to use from many threads at once.
//
//   Breaker breaker;
//   if (auto why = breaker.Admit(now)) return Fail(*why);   // the last failure's reason
//   ... send ...
//   breaker.Record(Breaker::Outcome::kReached, started, ended, "");
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace http {

struct BreakerSettings {
  int trips = 3;
  std::chrono::steady_clock::duration gap = std::chrono::seconds(10);
  std::chrono::steady_clock::duration probe_interval = std::chrono::seconds(1);
};

class Breaker {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    kReached,      // the connection was made: the server is there
    kUnreachable,  // refused, or no connection within the connect time-out
    kOther,        // ended before it told either (a cancel, a name that does not resolve)
  };

  explicit Breaker(BreakerSettings settings = {}) : settings_(settings) {}
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // nullopt when a request beginning at `now` may go out (as a probe while open); otherwise
  // the reason the last connection failed.
  std::optional<std::string> Admit(Clock::time_point now);

  // What a request that `Admit` let out met; `reason` says why it could not connect.
  void Record(Outcome outcome, Clock::time_point started, Clock::time_point ended,
              std::string reason);

 private:
  const BreakerSettings settings_;
  base::Mutex mu_;
  int run_ ABSL_GUARDED_BY(mu_) = 0;  // unreachable connections in a row
  Clock::time_point last_failure_ ABSL_GUARDED_BY(mu_);
  std::string reason_ ABSL_GUARDED_BY(mu_);
  bool open_ ABSL_GUARDED_BY(mu_) = false;
  bool probing_ ABSL_GUARDED_BY(mu_) = false;
  Clock::time_point next_probe_ ABSL_GUARDED_BY(mu_);
};

}  // namespace http
