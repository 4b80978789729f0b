/*
 * Covers how provider settings are completed: a configured value comes first, then an environment
 * variable or another default. PrepareConfig returns an optional config together with diagnostics,
 * and the two are independent: a missing required field still gives a config, while a default that
 * cannot be used gives none. ConfigureValue returns either a value or an error and reads booleans
 * from more spellings. Environment variables are shared by the whole process, so the tests set or
 * clear the ones they depend on before the call.
 */
#include "schema/config_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "tests/schema/fixtures.h"
#include "tests/support/scoped_env.h"

namespace schema {
namespace {

TEST(PrepareTest, FillsDefaultsAndStillAnswersWithRequiredErrors) {
  // std::nullopt leaves a variable unset. All four are fixed so that values from the shell running
  // the test cannot change the expected object.
  support::ScopedEnv key("PDNS_API_KEY", std::nullopt);
  support::ScopedEnv url("PDNS_SERVER_URL", "http://env:8081");
  support::ScopedEnv insecure("PDNS_INSECURE_HTTPS", std::nullopt);
  support::ScopedEnv ca("PDNS_CACERT", std::nullopt);
  const Provider p = testProvider();
  auto out = PrepareConfig(p, object(p.ConfigType(), {}), true);
  EXPECT_EQ(summaries(out.diagnostics), Strings{"E: \"api_key\": required field is not set"});
  // The error does not hold back the result: api_key stays null and the other defaults are filled
  // in, so a caller has to read the diagnostics to learn that a required field is missing.
  ASSERT_TRUE(out.config);
  EXPECT_EQ(*out.config, Value::Object({{"api_key", Value::Null()},
                                        {"ca_certificate", str("")},
                                        {"insecure_https", Value::Bool(false)},
                                        {"server_url", str("http://env:8081")}}));

  // A configured value wins over the environment.
  auto configured = PrepareConfig(
      p, object(p.ConfigType(), {{"server_url", str("http://cfg")}, {"api_key", str("k")}}), true);
  EXPECT_TRUE(configured.diagnostics.empty());
  ASSERT_TRUE(configured.config);
  EXPECT_EQ(configured.config->Get("server_url"), str("http://cfg"));
}

TEST(PrepareTest, BoolTextsFromTheEnvironment) {
  struct Case {
    const char* env;
    std::optional<bool> want;  // nullopt: refused
  };
  // Only four of these spellings pass. TRUE and t are refused here although ConfigureValue takes
  // both, so sharing one parser between the two functions would break one of the tables.
  const Case kCases[] = {{"1", true},        {"true", true},         {"0", false},
                         {"false", false},   {"TRUE", std::nullopt}, {"yes", std::nullopt},
                         {"t", std::nullopt}};
  const Provider p = testProvider();
  support::ScopedEnv key("PDNS_API_KEY", "k");
  support::ScopedEnv url("PDNS_SERVER_URL", "http://env");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.env);
    support::ScopedEnv insecure("PDNS_INSECURE_HTTPS", EnvValue(c.env));
    auto out = PrepareConfig(p, object(p.ConfigType(), {}), true);
    if (c.want) {
      EXPECT_TRUE(out.diagnostics.empty());
      ASSERT_TRUE(out.config);
      EXPECT_EQ(out.config->Get("insecure_https"), Value::Bool(*c.want));
    } else {
      EXPECT_FALSE(out.config);
      EXPECT_EQ(summaries(out.diagnostics),
                Strings{"E: error setting default for \"insecure_https\": a bool is required"});
    }
  }
}

TEST(PrepareTest, DefaultFailuresEmptyBoolTextAndNullElements) {
  Provider p;
  const Attribute failing{.name = "a_failing", .default_func = [] {
                            return base::Result<Value>(base::Fail("no home"));
                          }};
  const Attribute empty_bool{.name = "b_flag", .type = ValueType::kBool, .default_func = [] {
                               return base::Result<Value>(Value::String(""));
                             }};
  const Attribute list{.name = "c_list", .type = ValueType::kStringSet};
  // The attribute called failing is added only for the last call, because it would leave the
  // earlier ones without their expected results.
  p.attributes = {empty_bool, list};

  auto warned = PrepareConfig(p, object(p.ConfigType(), {}), true);
  // Empty text for a bool counts as false and only warns, so a config still comes back.
  EXPECT_EQ(summaries(warned.diagnostics),
            Strings{"W: provider set empty string as default value for bool b_flag"});
  ASSERT_TRUE(warned.config);
  EXPECT_EQ(warned.config->Get("b_flag"), Value::Bool(false));

  auto nulls = PrepareConfig(
      p, object(p.ConfigType(), {{"c_list", Value::Set({str("x"), Value::Null()})}}), true);
  EXPECT_FALSE(nulls.config);
  ASSERT_EQ(nulls.diagnostics.size(), 2u);  // the warning, then the null element
  EXPECT_EQ(nulls.diagnostics[1].summary, "Null value found in list");
  EXPECT_EQ(nulls.diagnostics[1].detail, "Null values are not allowed for this attribute value.");
  // The path stops at the attribute and has no step for the null element.
  EXPECT_EQ(nulls.diagnostics[1].path, schema::AttributePath{}.Attr("c_list"));

  p.attributes.push_back(failing);
  auto failed = PrepareConfig(p, object(p.ConfigType(), {}), true);
  EXPECT_FALSE(failed.config);
  // The failing default leaves its error as the only diagnostic; the b_flag warning seen above is
  // not reported beside it.
  EXPECT_EQ(summaries(failed.diagnostics),
            Strings{"E: error getting default for \"a_failing\": no home"});
}

TEST(ConfigureValueTest, PermissiveBoolParserForAbsentAttributes) {
  struct Case {
    const char* env;
    std::optional<bool> want;
  };
  // Each word passes in lower case, in upper case or with a leading capital, but not in other
  // mixtures such as tRUE.
  const Case kCases[] = {{"1", true},           {"t", true},           {"T", true},
                         {"TRUE", true},        {"true", true},        {"True", true},
                         {"0", false},          {"f", false},          {"F", false},
                         {"FALSE", false},      {"false", false},      {"False", false},
                         {"yes", std::nullopt}, {"tRUE", std::nullopt}};
  const Provider p = testProvider();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.env);
    support::ScopedEnv insecure("PDNS_INSECURE_HTTPS", EnvValue(c.env));
    auto v = ConfigureValue(p, object(p.ConfigType(), {}));
    if (!c.want) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Get("insecure_https"), Value::Bool(*c.want));
  }
  // The loop has shown that yes is refused, so success here means the variable is not parsed when
  // the attribute is configured.
  support::ScopedEnv insecure("PDNS_INSECURE_HTTPS", "yes");
  auto configured =
      ConfigureValue(p, object(p.ConfigType(), {{"insecure_https", Value::Bool(true)}}));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->Get("insecure_https"), Value::Bool(true));
}

}  // namespace
}  // namespace schema
