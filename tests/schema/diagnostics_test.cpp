/*
 * Checks that a list of diagnostics counts as failed once it holds an error, and that warnings
 * alone or an empty list do not.
 */
#include "schema/diagnostics.h"

#include <gtest/gtest.h>

namespace schema {
namespace {

TEST(DiagnosticsTest, HasErrorIgnoresWarnings) {
  EXPECT_FALSE(HasError({}));
  EXPECT_FALSE(HasError({Diagnostic::Warning("a"), Diagnostic::Warning("b")}));
  EXPECT_TRUE(HasError({Diagnostic::Warning("a"), Diagnostic::Error("b")}));
}

}  // namespace
}  // namespace schema
