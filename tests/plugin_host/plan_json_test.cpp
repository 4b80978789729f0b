// plan -json and show -json: valid JSON in the documented shape, secrets masked.
#include "engine/plan_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

#include "support/host_plans.h"

namespace plugin_host {
namespace {

using schema::Value;
using support::Changed;
using support::Record;
using support::RecordSchema;
using support::Strings;
using ::testing::HasSubstr;
using ::testing::Not;

// Minified text lets whole subtrees be compared as strings. Looking up a missing key yields an
// error result, and converting that to an element throws, so an absent member fails the test
// instead of passing as null.
std::string Text(simdjson::dom::element e) { return simdjson::minify(e); }

TEST(PlanJsonTest, EveryChangeWithItsValuesAndTheSecretsMasked) {
  // Both secrets share the prefix "hunter", so a single search of the output further down covers
  // the old and the new value.
  Value secret_before = Record("r.", Strings({"a"})).With("secrets", Strings({"hunter2"}));
  Value secret_after = Record("r.", Strings({"b"})).With("secrets", Strings({"hunter3"}));
  // An id that the server will assign is unknown while planning, and JSON has no way to write
  // that.
  Value created = Record("n.", Strings({"c"})).With("id", Value::Unknown());
  std::vector<Change> changes = {
      Changed(Action::kUpdate, "powerdns_record.r", secret_before, secret_after),
      Changed(Action::kCreate, "powerdns_record.n", Value::Null(), created),
      Changed(Action::kDestroy, "powerdns_record.d", Record("d.", Strings({"d"})), Value::Null()),
      Changed(Action::kNoChange, "powerdns_record.s", Record("s.", Strings({"s"})),
              Record("s.", Strings({"s"}))),
  };
  // Set by hand on an update, to show that replace_paths is filled from this list and not from the
  // action.
  changes[0].forces_replacement = {"name"};
  const std::vector<Drift> drift = {{"powerdns_record.d", "powerdns_record",
                                     Record("d.", Strings({"x"})), Record("d.", Strings({"d"}))}};
  const std::string text = PlanJson(RecordSchema(), changes, drift, false);
  // Searches the whole text rather than one member, so a secret that leaked through any other part
  // of the document would be caught as well.
  EXPECT_THAT(text, Not(HasSubstr("hunter")));

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(text).get(doc), simdjson::SUCCESS) << text;
  EXPECT_EQ(Text(doc["format_version"]), "\"1.0\"");
  EXPECT_EQ(Text(doc["refresh_only"]), "false");
  // Four changes go in and three are counted: the unchanged object appears in the list as "no-op"
  // but in none of the totals.
  EXPECT_EQ(Text(doc["summary"]), R"({"add":1,"change":1,"replace":0,"destroy":1})");
  simdjson::dom::array list;
  ASSERT_EQ(doc["changes"].get(list), simdjson::SUCCESS);
  ASSERT_EQ(list.size(), 4u);
  simdjson::dom::element update = list.at(0), create = list.at(1), destroy = list.at(2);
  EXPECT_EQ(Text(update["action"]), "\"update\"");
  // A secret is written as null, which alone would look like an unset value. The sensitive list
  // names the attribute, so a reader can tell the two apart.
  EXPECT_EQ(Text(update["before"]["secrets"]), "null");
  EXPECT_EQ(Text(update["after"]["records"]), R"(["b"])");
  EXPECT_EQ(Text(update["sensitive"]), R"(["secrets"])");
  EXPECT_EQ(Text(update["replace_paths"]), R"(["name"])");
  EXPECT_EQ(Text(create["action"]), "\"create\"");
  EXPECT_EQ(Text(create["before"]), "null");
  // An unknown value is also written as null, and its name in after_unknown sets it apart from a
  // real null. The id of the new record is such a case.
  EXPECT_EQ(Text(create["after"]["id"]), "null");
  EXPECT_EQ(Text(create["after_unknown"]), R"(["id"])");
  EXPECT_EQ(Text(destroy["after"]), "null");
  EXPECT_EQ(Text(list.at(3)["action"]), "\"no-op\"");
  // The object still exists on the server with other records, so gone is false. The before side
  // holds what the state had, here "x".
  EXPECT_EQ(Text(doc["drift"].at(0)["gone"]), "false");
  EXPECT_EQ(Text(doc["drift"].at(0)["before"]["records"]), R"(["x"])");

  // Parsing again with the same parser invalidates the elements of the first document, so this
  // comes after the last use of them. With nothing to report, both lists are still present as
  // empty arrays and the totals as zeros, so consumers need no special case.
  ASSERT_EQ(parser.parse(PlanJson(RecordSchema(), {}, {}, true)).get(doc), simdjson::SUCCESS);
  EXPECT_EQ(Text(doc), R"({"format_version":"1.0","refresh_only":true,"changes":[],"drift":[],)"
                       R"("summary":{"add":0,"change":0,"replace":0,"destroy":0}})");
}

// The comparison covers the complete document, so a member added, renamed or moved in the output
// will fail here.
TEST(StateViewJsonTest, EveryObjectWithItsValuesAndTheSecretsMasked) {
  StateObjects state;
  state["powerdns_record.r"] = {"powerdns_record", 1, "", "",
                                Record("r.", Strings({"a"})).With("secrets", Strings({"hunter2"}))};
  const std::string text = StateViewJson(RecordSchema(), state);
  EXPECT_THAT(text, Not(HasSubstr("hunter")));
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(text).get(doc), simdjson::SUCCESS);
  // The id, the ttl of 300 and the zone were not given above; they are what the Record helper
  // fills in. The masked secret stays in values as null and is named in sensitive, the same
  // convention as in the plan.
  EXPECT_EQ(Text(doc), R"({"format_version":"1.0","resources":[{"address":"powerdns_record.r",)"
                       R"("type":"powerdns_record","schema_version":1,"values":{"id":"r.:::A",)"
                       R"("name":"r.","records":["a"],"secrets":null,"ttl":300,)"
                       R"("zone":"example.com."},"sensitive":["secrets"]}]})");
  // An empty state gives an empty array, not a missing member.
  ASSERT_EQ(parser.parse(StateViewJson(RecordSchema(), {})).get(doc), simdjson::SUCCESS);
  EXPECT_EQ(Text(doc), R"({"format_version":"1.0","resources":[]})");
}

}  // namespace
}  // namespace plugin_host
