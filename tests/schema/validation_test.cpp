#include "schema/validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/schema/fixtures.h"

namespace schema {
namespace {

TEST(ValidateTest, ResourceConfigFindings) {
  const Resource zone = zoneResource();
  const Resource record = recordResource();
  const Value full_record = object(record.ObjectType(), {{"zone", str("z.")},
                                                         {"name", str("www.z.")},
                                                         {"type", str("A")},
                                                         {"ttl", Value::Int(300)},
                                                         {"records", strSet({"1.2.3.4"})}});
  struct Case {
    const char* name;
    const Resource* resource;
    Value config;
    bool whole_numbers;
    Strings want;
  };
  const Case kCases[] = {
      {"complete", &record, full_record, true, {}},
      {"fraction",
       &record,
       full_record.With("ttl", Value::Num(Number(300.5))),
       true,
       {"E: ttl: must be a whole number, got 300.5"}},
      {"large fraction",
       &record,
       full_record.With("ttl", Value::Num(Number(1234567.5))),
       true,
       {"E: ttl: must be a whole number, got 1.2345675e+06"}},
      {"small fraction",
       &record,
       full_record.With("ttl", Value::Num(Number(0.00001))),
       true,
       {"E: ttl: must be a whole number, got 1e-05"}},
      {"fraction before GetSchema",
       &record,
       full_record.With("ttl", Value::Num(Number(0.5))),
       false,
       {}},
      {"required null",
       &record,
       full_record.With("zone", Value::Null()),
       true,
       {"E: \"zone\": required field is not set"}},
      {"unknown is not validated",
       &record,
       full_record.With("zone", Value::Unknown()).With("ttl", Value::Unknown()),
       true,
       {}},
      {"configured id",
       &record,
       full_record.With("id", str("x")),
       true,
       {"E: : invalid or unknown key: id"}},
      {"validator error",
       &zone,
       object(zone.ObjectType(), {{"name", str("z.")},
                                  {"kind", str("Native")},
                                  {"account", str(std::string(41, 'a').c_str())}}),
       true,
       {"E: account too long"}},
      {"validator warning",
       &zone,
       object(zone.ObjectType(),
              {{"name", str("z.")}, {"kind", str("Native")}, {"account", str("warn")}}),
       true,
       {"W: account warns"}},
      {"validator skips unknown",
       &zone,
       object(zone.ObjectType(),
              {{"name", str("z.")}, {"kind", str("Native")}, {"account", Value::Unknown()}}),
       true,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaries(ValidateResourceConfig(*c.resource, c.config, c.whole_numbers)), c.want);
  }
}

TEST(NullElementsTest, OneDiagnosticPerNullWithTheCollectionPath) {
  const Value v = Value::Object({{"records", Value::Set({str("a"), Value::Null()})},
                                 {"names", Value::List({Value::Null(), str("b")})},
                                 {"name", Value::Null()}});
  auto diags = CheckNullElements(v);
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].path, schema::AttributePath{}.Attr("names").Index(0));
  EXPECT_EQ(diags[1].path, schema::AttributePath{}.Attr("records"));
  for (const auto& d : diags) {
    EXPECT_EQ(d.summary, "Null value found in list");
    EXPECT_EQ(d.detail, "Null values are not allowed for this attribute value.");
  }
}

}  // namespace
}  // namespace schema
