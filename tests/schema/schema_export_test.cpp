/*
 * Checks the attribute lists that ProviderSchema and ResourceSchema derive from a provider or
 * resource definition. The provider case runs with environment variables set for one loop pass at
 * a time, because a value found there turns a required attribute into an optional one. The
 * resource cases look at the added id and at a set of nested objects, which comes out as a block
 * with its own attribute list. Attributes are read by position, so the tests lean on the lists
 * being ordered by name.
 */
#include "schema/schema_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/schema/fixtures.h"
#include "tests/support/scoped_env.h"

namespace schema {
namespace {

TEST(SchemaTest, RequiredTurnsOptionalWhileTheEnvironmentHasAValue) {
  const Provider p = testProvider();
  for (const char* env : {static_cast<const char*>(nullptr), "", "secret"}) {
    SCOPED_TRACE(env ? env : "(unset)");
    support::ScopedEnv key("PDNS_API_KEY", EnvValue(env));
    // Held unset in each pass, so that server_url stays required whatever the surrounding shell
    // exports.
    support::ScopedEnv url("PDNS_SERVER_URL", std::nullopt);
    auto attrs = ProviderSchema(p);
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0].name, "api_key");
    EXPECT_EQ(attrs[1].name, "ca_certificate");
    EXPECT_EQ(attrs[2].name, "insecure_https");
    EXPECT_EQ(attrs[3].name, "server_url");
    // A variable set to empty text counts as no value: of the three inputs, only "secret" makes
    // api_key optional.
    const bool has_value = env != nullptr && *env != '\0';
    EXPECT_EQ(attrs[0].required, !has_value);
    EXPECT_EQ(attrs[0].optional, has_value);
    EXPECT_EQ(attrs[0].description, "REST API authentication key");
    EXPECT_TRUE(attrs[3].required);
    EXPECT_FALSE(attrs[2].required);
    EXPECT_TRUE(attrs[2].optional);
    EXPECT_EQ(attrs[2].type, Type::Bool());
  }
}

TEST(SchemaTest, ResourceSchemaAddsComputedIdInByteOrder) {
  auto attrs = ResourceSchema(recordResource());
  Strings names;
  for (const auto& a : attrs) names.push_back(a.name);
  EXPECT_EQ(names, (Strings{"id", "name", "records", "set_ptr", "ttl", "type", "zone"}));
  EXPECT_TRUE(attrs[0].optional);
  EXPECT_TRUE(attrs[0].computed);
  EXPECT_FALSE(attrs[0].required);
  EXPECT_EQ(attrs[2].type, Type::Set(Type::String()));
  EXPECT_EQ(attrs[4].type, Type::Number());
  for (const auto& a : attrs) EXPECT_EQ(a.computed, a.name == "id") << a.name;
}

TEST(SchemaTest, SetsOfNestedObjectsAreNestedBlocks) {
  Resource r = zoneContentResource();
  auto attrs = ResourceSchema(r);
  Strings names;
  for (const auto& a : attrs) names.push_back(a.name);
  EXPECT_EQ(names, (Strings{"id", "record_set", "zone"}));
  const SchemaAttribute& sets = attrs[1];
  EXPECT_TRUE(sets.nested_block);
  EXPECT_FALSE(sets.required);
  EXPECT_EQ(sets.type, Type::Set(ElementType(*r.Find("record_set"))));
  Strings rows;
  for (const auto& a : sets.block) {
    // The flags are spelled into the row, so "name required" also shows that optional and
    // nested_block are off.
    rows.push_back(a.name + (a.required ? " required" : "") + (a.optional ? " optional" : "") +
                   (a.nested_block ? " block" : ""));
  }
  EXPECT_EQ(rows, (Strings{"comment optional", "disabled optional", "name required",
                           "records optional", "ttl optional", "type required"}));
  for (const auto& a : attrs) EXPECT_EQ(a.nested_block, a.name == "record_set") << a.name;
}

}  // namespace
}  // namespace schema
