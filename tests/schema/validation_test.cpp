/*
 * Runs configurations through ValidateResourceConfig and CheckNullElements and compares the
 * diagnostics they return. Cases start from a complete object and change one or two attributes, so
 * a finding can be traced to that change. The first function covers required fields, whole
 * numbers, a configured id and the validators of the resource; the second reports nulls inside
 * collections. Unknown values produce no findings, since nothing can be judged until they are
 * known.
 */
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
  // The baseline for the record cases. It leaves id out, because a configured id is itself an
  // error.
  const Value full_record = object(record.ObjectType(), {{"zone", str("z.")},
                                                         {"name", str("www.z.")},
                                                         {"type", str("A")},
                                                         {"ttl", Value::Int(300)},
                                                         {"records", strSet({"1.2.3.4"})}});
  struct Case {
    const char* name;
    const Resource* resource;
    Value config;
    // Passed on as the last argument. When false, a ttl of 0.5 draws no finding; when true, a
    // fraction is an error.
    bool whole_numbers;
    // Expected findings as text, with E for an error and W for a warning in front of the summary.
    Strings want;
  };
  // Fractions in messages may use an exponent: 1234567.5 is shown as 1.2345675e+06 and 0.00001 as
  // 1e-05, unlike the plain decimals of Number::Text. An unknown zone counts as set, whereas a
  // null one breaks the required rule.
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
    // Whole lists are compared, so an additional finding fails a case just as an absent one does.
    EXPECT_EQ(summaries(ValidateResourceConfig(*c.resource, c.config, c.whole_numbers)), c.want);
  }
}

TEST(NullElementsTest, OneDiagnosticPerNullWithTheCollectionPath) {
  // Of the three nulls only two are reported, since the attribute name is null itself and not an
  // element of a collection.
  const Value v = Value::Object({{"records", Value::Set({str("a"), Value::Null()})},
                                 {"names", Value::List({Value::Null(), str("b")})},
                                 {"name", Value::Null()}});
  auto diags = CheckNullElements(v);
  ASSERT_EQ(diags.size(), 2u);
  // names comes before records because objects keep their attributes sorted. A list element has a
  // position, so its path ends in index 0; a set element has none, so its path ends at the
  // attribute.
  EXPECT_EQ(diags[0].path, schema::AttributePath{}.Attr("names").Index(0));
  EXPECT_EQ(diags[1].path, schema::AttributePath{}.Attr("records"));
  for (const auto& d : diags) {
    EXPECT_EQ(d.summary, "Null value found in list");
    EXPECT_EQ(d.detail, "Null values are not allowed for this attribute value.");
  }
}

// Each element of a set of nested objects is checked as an object of its own; messages name
// the attribute inside the set, and null findings point at the set.
TEST(ValidateTest, ElementsOfNestedSets) {
  const Resource r = zoneContentResource();
  const Value www = recordSet(r, {{"name", str("www.")}, {"type", str("A")}});
  struct Case {
    const char* name;
    Value sets;
    Strings want;
  };
  // Two elements lacking one field each give two findings, not one for the whole set. An empty set
  // is accepted, as is a set holding an unknown element.
  const Case kCases[] = {
      {"complete", Value::Set({www}), {}},
      {"no elements", Value::Set({}), {}},
      {"required inside",
       Value::Set({www.With("name", Value::Null()), www.With("type", Value::Null())}),
       {"E: \"record_set.name\": required field is not set",
        "E: \"record_set.type\": required field is not set"}},
      {"fraction inside",
       Value::Set({www.With("ttl", Value::Num(Number(0.5)))}),
       {"E: record_set.ttl: must be a whole number, got 0.5"}},
      {"unknown elements are left to the apply", Value::Set({Value::Unknown()}), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // zone is filled in so that the findings can only come from record_set.
    const Value config = object(r.ObjectType(), {{"zone", str("z.")}, {"record_set", c.sets}});
    EXPECT_EQ(summaries(ValidateResourceConfig(r, config, true)), c.want);
  }

  // One null sits in the records of an element and the other is an element itself. Both are
  // reported at record_set, without a step into the inner set.
  const Value nulls =
      object(r.ObjectType(),
             {{"record_set",
               Value::Set({www.With("records", Value::Set({Value::Null()})), Value::Null()})}});
  const Diagnostics diags = CheckNullElements(nulls);
  ASSERT_EQ(diags.size(), 2u);
  for (const auto& d : diags) EXPECT_EQ(d.path, schema::AttributePath{}.Attr("record_set"));
}

}  // namespace
}  // namespace schema
