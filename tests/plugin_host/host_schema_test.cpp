// The plugin's schema as plugin-host reads it: attributes with their flags, nested blocks of
// SET nesting as sets of objects, other nestings refused.
#include "rpc/host_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace plugin_host {
namespace {

// The response owns the attribute, so the pointer returned is only for setting more on it, as the
// caller below does with a description. Optional is set as the opposite of required, so an
// attribute made here has exactly one of the two flags.
vnplugin5::Schema::Attribute* AddAttribute(vnplugin5::Schema::Block* block, const char* name,
                                           const char* type, bool required) {
  vnplugin5::Schema::Attribute* a = block->add_attributes();
  a->set_name(name);
  a->set_type(type);
  a->set_required(required);
  a->set_optional(!required);
  return a;
}

TEST(HostSchemaTest, NestedBlocksAreSetsOfObjects) {
  vnplugin5::GetProviderSchema::Response response;
  vnplugin5::Schema& content = (*response.mutable_resource_schemas())["powerdns_zone_records"];
  vnplugin5::Schema::Block* block = content.mutable_block();
  AddAttribute(block, "zone", R"("string")", true);
  // The nested block lives inside the response, and this pointer stays usable across the calls to
  // SchemaFromResponse. The edits further down go through it and change what the next call reads.
  vnplugin5::Schema::NestedBlock* nested = block->add_block_types();
  nested->set_type_name("record_set");
  nested->set_nesting(vnplugin5::Schema::NestedBlock::SET);
  AddAttribute(nested->mutable_block(), "name", R"("string")", true);
  AddAttribute(nested->mutable_block(), "records", R"(["set","string"])", false)
      ->set_description("the contents");

  auto schema = SchemaFromResponse(response);
  ASSERT_TRUE(schema) << schema.error().message();
  const BlockInfo* read = schema->Resource("powerdns_zone_records");
  ASSERT_NE(read, nullptr);
  const AttributeInfo* sets = read->Find("record_set");
  ASSERT_NE(sets, nullptr);
  // Types compare by structure, so an element type built by hand can be held against the one
  // derived from the block's attributes.
  const schema::Type element = schema::Type::Object(
      {{"name", schema::Type::String()}, {"records", schema::Type::Set(schema::Type::String())}});
  EXPECT_EQ(sets->type, schema::Type::Set(element));
  EXPECT_EQ(sets->type_json, R"(["set",["object",{"name":"string","records":["set","string"]}]])");
  EXPECT_FALSE(sets->required);
  EXPECT_TRUE(sets->optional);
  // The element's attributes keep their own flags and descriptions, which the type alone can't
  // carry: index 0 is name, index 1 is records.
  ASSERT_EQ(sets->elements.size(), 2u);
  EXPECT_TRUE(sets->elements[0].required);
  EXPECT_EQ(sets->elements[1].description, "the contents");
  // The block takes its place in the resource's object type as one more attribute beside zone, so
  // values of the resource need no separate handling of blocks.
  EXPECT_EQ(read->type, schema::Type::Object({{"record_set", schema::Type::Set(element)},
                                              {"zone", schema::Type::String()}}));
  EXPECT_TRUE(read->Find("zone")->elements.empty());

  // With no minimum set, the block was read as optional. A minimum of 1 makes it required, since a
  // configuration without it could not be valid.
  nested->set_min_items(1);
  schema = SchemaFromResponse(response);
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_TRUE(schema->Resource("powerdns_zone_records")->Find("record_set")->required);

  // One unsupported nesting fails the reading of the whole response, and the message names both
  // the resource and the block.
  nested->set_nesting(vnplugin5::Schema::NestedBlock::LIST);
  schema = SchemaFromResponse(response);
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message(),
            "powerdns_zone_records block record_set: only nested blocks of SET nesting are "
            "supported");
}

}  // namespace
}  // namespace plugin_host
