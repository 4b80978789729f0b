#include "powerdns/server_release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "schema/value.h"

namespace powerdns {
namespace {

using schema::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParseRelease, ReadsMajorAndMinor) {
  struct Case {
    const char* text;
    std::optional<Release> release;
  };
  const Case kCases[] = {
      {"4.7.3", Release{4, 7}},
      {"4.9.18", Release{4, 9}},
      {"5.1.5", Release{5, 1}},
      {"5.1", Release{5, 1}},
      {"4.7.3-2+deb12u1", Release{4, 7}},
      {"10.12.0", Release{10, 12}},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"v5.1.5", std::nullopt},
      {"5.x", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRelease(c.text), c.release);
  }
}

// Measured: 4.9.18 keeps these TXT contents as sent; 5.1.5 refuses \" and raw UTF-8 ("Not in
// expected format", "Invalid character") and stores \\ as a lone backslash the answer drops.
TEST(RefusedByRelease, TxtEscapesFiveOneReadsTwice) {
  struct Case {
    const char* type;
    const char* content;
    const char* refusal;  // on 5.1, nullptr when kept
  };
  const Case kCases[] = {
      {"TXT", R"("Hello World")", nullptr},
      {"TXT", R"("k=rsa\; p=one")", nullptr},
      {"TXT", R"("caf\195\169")", nullptr},
      {"TXT", R"("x\120y" "tab\009")", nullptr},
      {"SPF", R"("v=spf1 -all")", nullptr},
      {"TXT", R"("a\"b")",
       "refuses TXT content \"\\\"a\\\\\\\"b\\\"\": it reads the "
       "escaped double quote as the end of the string; write the text "
       "without double quotes inside"},
      {"TXT", R"("a\034b")", "it reads the escaped double quote as the end of the string"},
      {"SPF", R"("v=spf1 \"x\"")", "refuses SPF content"},
      {"TXT", R"("back\\slash")",
       "stores TXT content \"\\\"back\\\\\\\\slash\\\"\" "
       "with a lone backslash, which the answer then drops; write the "
       "text without backslashes"},
      {"TXT", R"("back\092slash")", "with a lone backslash"},
      {"TXT", "\"en \xe2\x80\x93 dash\"",
       "refuses TXT content \"\\\"en \xe2\x80\x93 dash\\\"\": it takes only ASCII "
       "characters; write each other byte as \\DDD, as \"\\\"en \\\\226\\\\128\\\\147 dash\\\"\""},
      // Outside a quoted string a backslash is no escape; the plan-time check refuses it.
      {"CNAME", R"("a\"b")", nullptr},
      {"HINFO", R"("a\\b" "c")", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrCat(c.type, " ", c.content));
    for (Release kept : {Release{4, 7}, Release{4, 9}, Release{5, 0}}) {
      EXPECT_EQ(RefusedByRelease(kept, c.type, c.content), std::nullopt);
    }
    for (Release later : {Release{5, 1}, Release{5, 2}}) {
      const auto refused = RefusedByRelease(later, c.type, c.content);
      if (c.refusal == nullptr) {
        EXPECT_EQ(refused, std::nullopt);
        continue;
      }
      ASSERT_TRUE(refused);
      EXPECT_THAT(*refused, HasSubstr(c.refusal));
      EXPECT_THAT(*refused, HasSubstr(absl::StrFormat("PowerDNS %d.%d", later.major, later.minor)));
    }
  }
}

Value Planned(const char* type, std::vector<const char*> records, Value set_ptr) {
  std::vector<Value> elements;
  for (const char* r : records) elements.push_back(Value::String(r));
  return Value::Object({{"type", Value::String(type)},
                        {"records", Value::Set(std::move(elements))},
                        {"set_ptr", std::move(set_ptr)}});
}

TEST(CheckRecordForServer, WarnsOfSetPtrAndRefusesByRelease) {
  const char kWarning[] =
      "set_ptr = true makes no PTR record: PowerDNS removed set-ptr in 4.4 and ignores it; write "
      "the PTR record as a powerdns_record of its own";
  for (const char* version : {"4.7.3", "4.9.18", "5.1.5"}) {
    SCOPED_TRACE(version);
    auto found = CheckRecordForServer(Planned("A", {"192.0.2.1"}, Value::Bool(true)), version);
    EXPECT_THAT(found.warnings, ElementsAre(kWarning));
    EXPECT_TRUE(found.errors.empty());
    for (Value off : {Value::Bool(false), Value::Null()}) {
      found = CheckRecordForServer(Planned("A", {"192.0.2.1"}, off), version);
      EXPECT_TRUE(found.warnings.empty());
    }
  }
  // The type in any letter case; each refused content once, the others passed.
  auto found = CheckRecordForServer(
      Planned("txt", {R"("ok")", R"("a\"b")", R"("c\\d")"}, Value::Null()), "5.1.5");
  ASSERT_EQ(found.errors.size(), 2u);
  for (const auto& e : found.errors) {
    EXPECT_EQ(e.attribute, "records");
    EXPECT_THAT(e.message, HasSubstr("PowerDNS 5.1 "));
  }
  EXPECT_TRUE(
      CheckRecordForServer(Planned("TXT", {R"("a\"b")"}, Value::Null()), "4.9.18").errors.empty());
  // An unreadable version, an unknown type or records: nothing to say.
  EXPECT_TRUE(
      CheckRecordForServer(Planned("TXT", {R"("a\"b")"}, Value::Null()), "").errors.empty());
  Value unknown_type = Planned("TXT", {R"("a\"b")"}, Value::Null()).With("type", Value::Unknown());
  EXPECT_TRUE(CheckRecordForServer(unknown_type, "5.1.5").errors.empty());
}

}  // namespace
}  // namespace powerdns
