// simdjson's error codes as this program's messages show them: a document nested deeper than
// the parser's bound (simdjson::DEFAULT_MAX_DEPTH levels, checked without recursion) reads
// "nested too deeply", so every JSON reader names that fault alike.
//
//   if (auto err = parser.parse(padded).get(root)) return base::Fail(base::JsonErrorText(err));
#pragma once

#include <simdjson.h>

#include <string>

#include "absl/strings/str_format.h"

namespace base {

inline std::string JsonErrorText(simdjson::error_code code) {
  if (code == simdjson::DEPTH_ERROR) {
    return absl::StrFormat("nested too deeply (more than %d levels)", simdjson::DEFAULT_MAX_DEPTH);
  }
  return simdjson::error_message(code);
}

}  // namespace base
