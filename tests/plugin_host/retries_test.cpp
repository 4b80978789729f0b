// The plugin's retry lines counted per object: which lines count, and which object each names.
#include "engine/retries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plugin_host {
namespace {

using schema::Value;
using ::testing::ElementsAre;

// Builds an object with just the attributes used here to match a line to it. For an empty type the
// attribute is left out altogether, as for a zone, which has none.
Value Named(const std::string& name, const std::string& type = "") {
  Value::Attributes attrs = {{"name", Value::String(name)}};
  if (!type.empty()) attrs.emplace_back("type", Value::String(type));
  return Value::Object(std::move(attrs));
}

// Lines are first taken one by one and the totals asked for afterwards. Lines is called twice on
// the same count, once with the objects and once without, so it must not use up what it has
// gathered.
TEST(RetryCountTest, OneLinePerObjectWithItsMostTries) {
  RetryCount count;
  struct Case {
    const char* line;
    bool retry;
  };
  const Case kCases[] = {
      {"2026/12/20 23:22:44 [WARN] PATCH /servers/localhost/zones/shop.test. (www.shop.test. A, "
       "mail.Shop.test a): the server answered 500; try 2 of 8 in 77 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] PATCH /servers/localhost/zones/shop.test. (www.shop.test. A): "
       "the server answered 500; try 3 of 8 in 140 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] GET /servers/localhost/zones/SHOP.test.: the connection was "
       "refused; try 2 of 8 in 70 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] POST /servers/localhost/zones: the server answered 502; try 2 "
       "of 8 in 70 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] PATCH /servers/localhost/zones/other.test.: the server "
       "answered 500; try 4 of 8 in 300 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] POST /servers/localhost/zones (new.test.): the server "
       "answered 503; try 3 of 8 in 150 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] PATCH /servers/localhost/zones/whole.test.: the server "
       "answered 500; try 2 of 8 in 90 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] PATCH /servers/localhost/zones/whole.test. (a.whole.test. "
       "TXT): the server answered 500; try 3 of 8 in 90 ms",
       true},
      {"2026/12/20 23:22:45 [WARN] One or more values in 'records' contain empty '' value(s)",
       false},
      {"2026/12/20 23:22:45 [INFO] Created PowerDNS Record with ID: www.shop.test.:::A", false},
      {"{\"@level\":\"warn\",\"@message\":\"plugin exited\"}", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // The return value tells the caller whether the line was a retry line and has been counted.
    EXPECT_EQ(count.Take(c.line), c.retry);
  }
  // Names match without regard to case or a final dot, so "mail.Shop.test a" belongs to
  // mail.shop.test. of type A. The MX record of the same name gets no line, because the type must
  // match as well. The object holding whole.test. gets the highest of its zone's 2 and its record
  // set's 3. Requests that fit no object keep their own text, as with other.test. and its 4 tries.
  // The lines come in byte order, upper case before lower.
  EXPECT_THAT(count.Lines({{"powerdns_zone.shop", Named("shop.test.")},
                           {"powerdns_zone.new", Named("New.test.")},
                           {"powerdns_zone_records.whole",
                            Value::Object({{"zone", Value::String("Whole.test.")}})},
                           {"powerdns_record.www", Named("www.shop.test.", "A")},
                           {"powerdns_record.mail", Named("mail.shop.test.", "A")},
                           {"powerdns_record.mail_mx", Named("mail.shop.test.", "MX")}}),
              ElementsAre("PATCH /servers/localhost/zones/other.test.: 4 tries",
                          "POST /servers/localhost/zones: 2 tries", "powerdns_record.mail: 2 tries",
                          "powerdns_record.www: 3 tries", "powerdns_zone.new: 3 tries",
                          "powerdns_zone.shop: 2 tries", "powerdns_zone_records.whole: 3 tries"));
  // Without the objects, the names the lines gave.
  EXPECT_THAT(
      count.Lines({}),
      ElementsAre("PATCH /servers/localhost/zones/other.test.: 4 tries",
                  "PATCH /servers/localhost/zones/whole.test.: 2 tries",
                  "POST /servers/localhost/zones: 2 tries", "record set a.whole.test. TXT: 3 tries",
                  "record set mail.Shop.test a: 2 tries", "record set www.shop.test. A: 3 tries",
                  "zone SHOP.test.: 2 tries", "zone new.test.: 3 tries"));
}

}  // namespace
}  // namespace plugin_host
