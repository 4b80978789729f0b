/*
 * Keeps a console status line that counts finished steps and is cleared by the destructor.
 */
#include "engine/progress.h"

#include "absl/strings/str_format.h"
#include "console/output.h"

namespace plugin_host {

Progress::Progress(std::string what, size_t total) : what_(std::move(what)), total_(total) {
  if (total_ > 0) SetStatus(absl::StrFormat("%s [0/%d]", what_, total_));
}

Progress::~Progress() { SetStatus(""); }

void Progress::Step() {
  // Held across SetStatus too, so the count shown never runs backwards.
  base::MutexLock lock(mu_);
  ++done_;
  SetStatus(absl::StrFormat("%s [%d/%d]", what_, done_, total_));
}

}  // namespace plugin_host
