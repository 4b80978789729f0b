/*
 * Exercises reading stored state back into typed values, from JSON text and from a flat map of
 * strings, and the check on private data. The resource handed to an upgrade supplies the object
 * type that decides which members are kept and how their values convert. A failed upgrade carries
 * a summary, and for a value of the wrong type also the path of the attribute. Results are
 * asserted to hold a value or an error before they are read.
 */
#include "schema/state_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/schema/fixtures.h"

namespace schema {
namespace {

TEST(PrivateTest, OnlyJsonObjects) {
  // Empty text and a JSON null pass as well as objects. Members are not judged: a schema_version
  // holding a string is accepted.
  for (const char* ok :
       {"", "null", "{}", R"({"_new_extra_shim":{}})", R"({"schema_version":"0"})"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(CheckPrivate(ok));
  }
  // Refused are other kinds of JSON value, an object cut short, and text that goes on after a
  // complete object.
  for (const char* bad : {"[]", "1", "\"x\"", "{", "true", "{} x"}) {
    SCOPED_TRACE(bad);
    auto st = CheckPrivate(bad);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("Error decoding private data: "));
  }
}

TEST(UpgradeTest, JsonStateDropsUnknownMembers) {
  const Resource record = recordResource();
  std::vector<std::string> lines;
  // The capture must exist before the upgrade runs, as the dropped member is reported during that
  // call. It refers to lines, which is declared first and so outlives it.
  base::ScopedLogCapture capture([&](std::string_view l) { lines.emplace_back(l); });
  // records lists "b" twice and out of order, yet compares equal to the set of "a" and "b".
  auto state = UpgradeJsonState(
      record, R"({"id":"www.z.:::A","zone":"z.","ttl":300,"records":["b","a","b"],)"
              R"("set_ptr":false,"legacy":"x"})");
  ASSERT_TRUE(state) << state.error().summary;
  EXPECT_EQ(*state, object(record.ObjectType(), {{"id", str("www.z.:::A")},
                                                 {"zone", str("z.")},
                                                 {"ttl", Value::Int(300)},
                                                 {"records", strSet({"a", "b"})},
                                                 {"set_ptr", Value::Bool(false)}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[DEBUG] attribute \"legacy\" no longer present in schema\n") ||
              lines[0].ends_with("[DEBUG] attribute \"legacy\" no longer present in schema"))
      << lines[0];
}

TEST(UpgradeTest, JsonStateErrors) {
  const Resource record = recordResource();
  auto bad_json = UpgradeJsonState(record, "{");
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().summary.starts_with("Error decoding stored state: "));
  // This text is valid JSON, so the failure comes from converting ttl: the summary lacks the
  // decoding prefix, and the path names the attribute.
  auto bad_type = UpgradeJsonState(record, R"({"ttl":"many"})");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().summary, "a number is required");
  EXPECT_EQ(bad_type.error().path, schema::AttributePath{}.Attr("ttl"));
}

// Stored state and private data nested past the reader's bound are refused, not walked.
TEST(UpgradeTest, DeepNestingIsAnError) {
  const Resource record = recordResource();
  const std::string deep =
      R"({"records":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // The object and 100,000 arrays make 100,001 levels, far over the limit of 1024, so the reader
  // gives up before types matter.
  auto state = UpgradeJsonState(record, deep);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().summary,
            "Error decoding stored state: nested too deeply (more than 1024 levels)");
  auto priv = CheckPrivate(deep);
  ASSERT_FALSE(priv);
  EXPECT_EQ(priv.error().message(),
            "Error decoding private data: nested too deeply (more than 1024 levels)");
  // Below the bound the state reads, and the too-deep member is judged against its type.
  const std::string within =
      R"({"records":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  // One object and 1,000 arrays make 1,001 levels, which the reader accepts; the error is then
  // about the type of records.
  auto read = UpgradeJsonState(record, within);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().path, schema::AttributePath{}.Attr("records"));
}

TEST(UpgradeTest, FlatmapState) {
  const Resource record = recordResource();
  // The flat form holds text throughout: "300" becomes a number and "true" a bool. "records.#"
  // gives the element count, and the suffixes 1234 and 5678 leave no trace in the resulting set.
  auto state = UpgradeFlatmapState(record, {{"id", "www.z.:::A"},
                                            {"zone", "z."},
                                            {"ttl", "300"},
                                            {"set_ptr", "true"},
                                            {"records.#", "2"},
                                            {"records.1234", "a"},
                                            {"records.5678", "b"}});
  ASSERT_TRUE(state) << state.error().summary;
  EXPECT_EQ(*state, object(record.ObjectType(), {{"id", str("www.z.:::A")},
                                                 {"zone", str("z.")},
                                                 {"ttl", Value::Int(300)},
                                                 {"records", strSet({"a", "b"})},
                                                 {"set_ptr", Value::Bool(true)}}));
  // A count of 0 yields an empty set rather than null, while zone, which has no key at all, reads
  // as null.
  auto empty_set = UpgradeFlatmapState(record, {{"id", "x"}, {"records.#", "0"}});
  ASSERT_TRUE(empty_set);
  EXPECT_EQ(empty_set->Get("records"), Value::Set({}));
  EXPECT_TRUE(empty_set->Get("zone").is_null());
}

TEST(UpgradeTest, JsonStateWithNestedObjects) {
  const Resource r = zoneContentResource();
  // The two elements differ in the spelling of ttl, the order of records and the extra member
  // legacy. Once converted they are equal, so the set holds one.
  auto state = UpgradeJsonState(
      r, R"({"id":"z.","zone":"z.","record_set":[)"
         R"({"name":"www.","type":"A","ttl":"300","records":["b","a"],"legacy":1},)"
         R"({"name":"www.","type":"A","ttl":300,"records":["a","b"]}]})");
  ASSERT_TRUE(state) << state.error().summary;
  EXPECT_EQ(state->Get("record_set"),
            Value::Set({recordSet(r, {{"name", str("www.")},
                                      {"type", str("A")},
                                      {"ttl", Value::Int(300)},
                                      {"records", strSet({"a", "b"})}})}));

  struct Case {
    const char* json;
    const char* want;
  };
  const Case kCases[] = {
      {R"({"record_set":"www."})", "a set of objects is required"},
      {R"({"record_set":["www."]})", "a set of objects is required"},
      {R"({"record_set":[null]})", "Null value found in list"},
      {R"({"record_set":[{"ttl":"many"}]})", "ttl: a number is required"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto bad = UpgradeJsonState(r, c.json);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().summary, c.want);
    // The path stops at the set even when the fault lies inside an element; there the summary
    // names the inner attribute, as in "ttl: a number is required".
    EXPECT_EQ(bad.error().path, schema::AttributePath{}.Attr("record_set"));
  }
}

}  // namespace
}  // namespace schema
