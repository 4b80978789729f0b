// How far a run over many objects has come, shown on a terminal as a status line below the
// output ("Refreshing [37/500]") and removed when the run ends; off a terminal, nothing.
//
//   Progress progress("Refreshing", objects.size());
//   ForEachParallel(..., [&](size_t i) { ...; progress.Step(); });
#pragma once

#include <cstddef>
#include <string>

#include "base/mutex.h"

namespace plugin_host {

class Progress {
 public:
  Progress(std::string what, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more step finished. Safe to call from several threads.
  void Step();

 private:
  const std::string what_;
  const size_t total_;
  base::Mutex mu_;
  size_t done_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace plugin_host
