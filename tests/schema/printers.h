// Readable attribute paths in test failure messages. Every test file of this folder that
// compares paths includes it, so all of them print paths the same way.
#pragma once

#include <ostream>

#include "schema/diagnostics.h"

namespace schema {

inline void PrintTo(const AttributePath& path, std::ostream* os) {
  *os << "[";
  for (const PathStep& s : path.steps) {
    switch (s.kind) {
      case PathStep::Kind::kAttribute:
        *os << "." << s.name;
        break;
      case PathStep::Kind::kElementKeyString:
        *os << "[\"" << s.name << "\"]";
        break;
      case PathStep::Kind::kElementKeyInt:
        *os << "[" << s.index << "]";
        break;
    }
  }
  *os << "]";
}

}  // namespace schema
