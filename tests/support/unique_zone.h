// Zone names for tests on the real server, unique to each call in the process: a test that
// fails before its clean-up leaves nothing that a repeat or another test could trip over.
//
//   const std::string zone = support::UniqueZone("life");  // "life-4711-0.example."
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"

namespace support {

inline std::string UniqueZone(std::string_view label) {
  static std::atomic<int> n{0};
  return absl::StrFormat("%s-%d-%d.example.", label, getpid(), n++);
}

}  // namespace support
