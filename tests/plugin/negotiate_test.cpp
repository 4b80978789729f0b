/*
 * Checks the two decisions made at the start of a plugin's run: whether the magic cookie is
 * exactly right, and which protocol version answers the host's list. Both tables feed plain
 * strings to the functions, with no process or environment involved.
 */
#include "plugin/negotiate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "plugin/serve.h"

namespace plugin {
namespace {

TEST(CookieMatchesTest, OnlyTheExactValue) {
  const std::string cookie(kMagicCookieValue);
  std::string one_off = cookie;
  // Swaps the last digit for one that is sure to differ: '0' becomes '1', any other becomes '0'.
  one_off.back() = one_off.back() == '0' ? '1' : '0';
  std::string upper = cookie;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool matches;
  };
  const Case kCases[] = {
      {"unset", std::nullopt, false},  {"empty", "", false},
      {"exact", cookie, true},         {"one character off", one_off, false},
      {"longer", cookie + "0", false}, {"shorter", cookie.substr(1), false},
      {"upper case", upper, false},    {"with a line feed", cookie + "\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An unset value is passed as a null pointer, the way getenv reports one.
    EXPECT_EQ(CookieMatches(c.value ? c.value->c_str() : nullptr), c.matches);
  }
}

TEST(CookieMatchesTest, CookieIsSixtyFourLowerHexDigits) {
  ASSERT_EQ(kMagicCookieValue.size(), 64u);
  for (char c : kMagicCookieValue) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(NegotiateVersionTest, EveryHostGetsFiveAndInvalidEntriesAreReported) {
  struct Case {
    std::string host;
    std::vector<std::string> invalid;
  };
  // Entries are split at commas and not trimmed: "x,5, 4," gives "x", "5", " 4" and "", of which
  // only "5" is valid. A leading plus is accepted, and a number too large for 64 bits is reported
  // like any other bad entry.
  const Case kCases[] = {
      {"", {}},        {"4", {}},      {"5", {}},
      {"4,5", {}},     {"5,4", {}},    {"6", {}},
      {"+5", {}},      {"5,x", {"x"}}, {"x,5, 4,", {"x", " 4", ""}},
      {",", {"", ""}}, {"5 ", {"5 "}}, {"99999999999999999999", {"99999999999999999999"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("host versions \"" + c.host + "\"");
    const Negotiated n = NegotiateVersion(c.host);
    EXPECT_EQ(n.version, 5);
    EXPECT_EQ(n.protocol, "grpc");
    EXPECT_EQ(n.invalid, c.invalid);
  }
}

}  // namespace
}  // namespace plugin
