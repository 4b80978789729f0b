// The verdict of a resource's plan-time check of a whole configuration, as table tests state
// it: accepted (`attribute` null), or refused by exactly one error at `attribute` whose message
// holds `says`.
//
//   EXPECT_TRUE(support::RefusedAt(ValidateTSIGKeyConfig(config), c.attribute, c.says));
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "schema/declarations.h"

namespace support {

inline testing::AssertionResult RefusedAt(const std::vector<schema::ConfigError>& errors,
                                          const char* attribute, std::string_view says) {
  auto listed = [&] {
    testing::AssertionResult failure = testing::AssertionFailure();
    for (const auto& e : errors) failure << "\n  at " << e.attribute << ": " << e.message;
    return failure;
  };
  if (attribute == nullptr) {
    if (errors.empty()) return testing::AssertionSuccess();
    return listed() << "\nrefused, though it should be accepted";
  }
  if (errors.size() != 1 || errors[0].attribute != attribute ||
      errors[0].message.find(says) == std::string_view::npos) {
    return listed() << "\nnot one error at " << attribute << " saying \"" << says << "\"";
  }
  return testing::AssertionSuccess();
}

}  // namespace support
