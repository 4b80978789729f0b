#include "http/breaker.h"

#include <algorithm>
#include <utility>

namespace http {

std::optional<std::string> Breaker::Admit(Clock::time_point now) {
  base::MutexLock lock(mu_);
  if (!open_) return std::nullopt;
  if (!probing_ && now >= next_probe_) {
    probing_ = true;
    return std::nullopt;
  }
  return reason_;
}

void Breaker::Record(Outcome outcome, Clock::time_point started, Clock::time_point ended,
                     std::string reason) {
  base::MutexLock lock(mu_);
  switch (outcome) {
    case Outcome::kReached:
      run_ = 0;
      open_ = probing_ = false;
      return;
    case Outcome::kOther:
      probing_ = false;
      return;
    case Outcome::kUnreachable:
      break;
  }
  // Requests side by side all count; one begun long after the last failure starts a new run.
  run_ = run_ > 0 && started - last_failure_ <= settings_.gap ? run_ + 1 : 1;
  last_failure_ = std::max(last_failure_, ended);
  reason_ = std::move(reason);
  // A probe that fails keeps it open.
  if (open_ || run_ >= settings_.trips) {
    open_ = true;
    probing_ = false;
    next_probe_ = ended + settings_.probe_interval;
  }
}

}  // namespace http
