// What Report prints of an error: everything but a failure already shown.
#include "console/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugin_host {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The last two cases print nothing: Shown marks an error whose details the user has already seen,
// and that mark survives Wrap. If wrapping lost it, the same failure would appear twice.
TEST(ReportTest, PrintsEveryErrorButOneAlreadyShown) {
  struct Case {
    const char* name;
    base::Error error;
    std::string printed;
  };
  const Case kCases[] = {
      {"a failure", base::Error("the state is locked"), "Error: the state is locked\n"},
      {"a failure of another kind", base::Error("refused", base::ErrorKind::kRefusedCredentials),
       "Error: refused\n"},
      {"one already shown", Shown("powerdns_zone.z: the plugin's ReadResource call reported"), ""},
      {"one shown, wrapped", base::Error::Wrap("while planning: %s", Shown("a plan failed")), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // gtest allows one stderr capture at a time, so each one is ended by GetCapturedStderr before
    // the next begins.
    CaptureStderr();
    Report(c.error);
    EXPECT_EQ(GetCapturedStderr(), c.printed);
  }
}

// Of four results, the two plain failures are printed in their order; the success and the failure
// already shown add no line.
TEST(ReportTest, EachFailedResultOnceThenAShownFailure) {
  const std::vector<base::Status> results = {base::Ok(), base::Fail("a is refused"),
                                             base::Fail(Shown("b: diagnostics printed")),
                                             base::Fail("c is refused")};
  CaptureStderr();
  base::Status all = ReportEach(results);
  EXPECT_EQ(GetCapturedStderr(), "Error: a is refused\nError: c is refused\n");
  ASSERT_FALSE(all);
  // The combined status fails with the kind kShown, so a caller that passes it on to Report
  // doesn't print the failures again.
  EXPECT_EQ(all.error().kind(), base::ErrorKind::kShown);

  CaptureStderr();
  EXPECT_TRUE(ReportEach({base::Ok(), base::Ok()}));
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace plugin_host
