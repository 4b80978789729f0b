// A reference page joins the schema with the words kept beside the generator; where the two
// disagree, no page is written.
#include "cli/docs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace plugin_host {
namespace {

using schema::Type;
using ::testing::HasSubstr;

// Optional is the opposite of required here, so `id` below is both optional and computed.
AttributeInfo Attribute(std::string name, Type type, bool required, bool computed = false) {
  AttributeInfo a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = required;
  a.optional = !required;
  a.computed = computed;
  return a;
}

BlockInfo Block() {
  BlockInfo block;
  block.attributes = {Attribute("id", Type::String(), false, true),
                      Attribute("name", Type::String(), true),
                      Attribute("records", Type::Set(Type::String()), true),
                      Attribute("ttl", Type::Number(), false)};
  Type::Attributes types;
  // The object type is built from the same list that the rows come from, so the two cannot differ.
  for (const auto& a : block.attributes) types.emplace_back(a.name, a.type);
  block.type = Type::Object(std::move(types));
  return block;
}

// These notes fit `Block()` exactly, with one sentence for each of its four attributes. The tests
// of refusals start from a copy and spoil one thing.
ResourceNotes Notes() {
  return {.type = "powerdns_thing",
          .summary = "A thing.",
          .example_name = "www",
          .example = R"({"name": "www.example.", "records": ["b", "a"]})",
          .import_text = "By name.\n",
          .attributes = {{"id", "Its ID."},
                         {"name", "Its name."},
                         {"records", "Its records."},
                         {"ttl", "Its TTL."}}};
}

// `id` has no entry and the page is still written, whereas a missing `ttl` is refused further
// down.
const std::map<std::string, ChangeEffect> kEffects = {{"name", ChangeEffect::kReplaces},
                                                      {"records", ChangeEffect::kInPlace},
                                                      {"ttl", ChangeEffect::kInPlace}};

TEST(RenderResourcePageTest, RowsComeFromTheSchemaAndThePlannedEffects) {
  auto page = RenderResourcePage(Block(), Notes(), kEffects);
  ASSERT_TRUE(page) << page.error().message();
  // For `id` the effect column says that the plugin sets it, and the kind reads computed although
  // the attribute is optional as well.
  EXPECT_THAT(*page, HasSubstr("| `id` | string | computed | set by the plugin | Its ID. |"));
  EXPECT_THAT(*page, HasSubstr("| `name` | string | required | replaces the object | Its name. |"));
  EXPECT_THAT(*page, HasSubstr("| `records` | set of strings | required | is made in place |"));
  EXPECT_THAT(*page, HasSubstr("| `ttl` | number | optional | is made in place | Its TTL. |"));
  // The example is written with "b" before "a", but its attribute is a set, so the page shows the
  // members sorted. The key joins the type and the example's name.
  EXPECT_THAT(*page, HasSubstr("\"powerdns_thing.www\": {\n      \"name\": \"www.example.\",\n"
                               "      \"records\": [\n        \"a\",\n        \"b\"\n      ]\n"));
  EXPECT_THAT(*page, HasSubstr("## Import\n\nBy name.\n"));
}

// Each case breaks one agreement between notes, effects and schema, and expects an error in place
// of a page.
TEST(RenderResourcePageTest, RefusesWhenTheWordsAndTheSchemaDisagree) {
  struct Case {
    const char* name;
    ResourceNotes notes;
    std::map<std::string, ChangeEffect> effects;
    const char* message;
  };
  ResourceNotes missing = Notes();
  // `ttl` is the last entry in `Notes()`, so this removes its sentence; the expected message
  // depends on that order.
  missing.attributes.pop_back();
  ResourceNotes extra = Notes();
  extra.attributes.push_back({"weight", "Gone from the schema."});
  ResourceNotes unfit = Notes();
  // The number is given as a string, which is not converted. The required `records` is absent too,
  // but the message expected is the one about `ttl`.
  unfit.example = R"({"name": "www.example.", "ttl": "300"})";
  ResourceNotes unknown = Notes();
  // The misspelt name is intended: the error must point at "nmae" and not at the required
  // attributes that are absent.
  unknown.example = R"({"nmae": "www.example."})";
  auto no_ttl = kEffects;
  // `no_ttl` is a copy, so the shared table keeps its entry for the other cases.
  no_ttl.erase("ttl");
  const Case kCases[] = {
      {"attribute without a sentence", missing, kEffects,
       "powerdns_thing.ttl has no sentence in docs_text.cpp"},
      {"sentence without an attribute", extra, kEffects,
       "docs_text.cpp has a sentence for powerdns_thing.weight, which the schema does not have"},
      {"no planned effect", Notes(), no_ttl, "no change effect is known for powerdns_thing.ttl"},
      {"example of the wrong type", unfit, kEffects,
       "the example of powerdns_thing does not fit the schema: ttl: a number is required"},
      {"example with an unknown attribute", unknown, kEffects,
       "the example of powerdns_thing does not fit the schema: nmae"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto page = RenderResourcePage(Block(), c.notes, c.effects);
    // This must stop the test, because the next line reads the error, which exists when there is
    // no page.
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error().message(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace plugin_host
