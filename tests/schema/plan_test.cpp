#include "schema/plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace schema {
namespace {

// Declarations shaped like the provider and its two resources, so the rules meet the same
// flags, defaults, validator, suppressor and set hashes the real ones carry.
Attribute attr(std::string name, ValueType type, bool required, bool force_new = false) {
  Attribute a;
  a.name = std::move(name);
  a.type = type;
  a.required = required;
  a.optional = !required;
  a.force_new = force_new;
  return a;
}

Resource zoneResource() {
  Resource r;
  r.attributes.push_back(attr("name", ValueType::kString, true, true));
  Attribute kind = attr("kind", ValueType::kString, true);
  kind.diff_suppress = [](std::string_view, std::string_view o, std::string_view n,
                          const ResourceData&) { return base::EqualFold(o, n); };
  r.attributes.push_back(kind);
  Attribute account = attr("account", ValueType::kString, false);
  account.fixed_default = Value::String("admin");
  account.validator = [](const Value& v, std::string_view key) {
    ValidationResult r;
    if (v.str().size() > 40) r.errors.push_back(base::Error(std::string(key) + " too long"));
    if (v.str() == "warn") r.warnings.push_back("account warns");
    return r;
  };
  r.attributes.push_back(account);
  r.attributes.push_back(attr("nameservers", ValueType::kStringSet, false, true));
  r.attributes.push_back(attr("masters", ValueType::kStringSet, false, true));
  r.attributes.push_back(attr("soa_edit_api", ValueType::kString, false));
  return r;
}

Resource recordResource() {
  Resource r;
  r.attributes.push_back(attr("zone", ValueType::kString, true, true));
  r.attributes.push_back(attr("name", ValueType::kString, true, true));
  r.attributes.push_back(attr("type", ValueType::kString, true, true));
  r.attributes.push_back(attr("ttl", ValueType::kInt, true, true));
  Attribute records = attr("records", ValueType::kStringSet, true, true);
  records.set_hash = SetHash::kString;
  r.attributes.push_back(records);
  r.attributes.push_back(attr("set_ptr", ValueType::kBool, false, true));
  return r;
}

Provider testProvider() {
  Provider p;
  Attribute api_key = attr("api_key", ValueType::kString, true);
  api_key.default_func = EnvDefault("PDNS_API_KEY");
  api_key.description = "REST API authentication key";
  Attribute server_url = attr("server_url", ValueType::kString, true);
  server_url.default_func = EnvDefault("PDNS_SERVER_URL");
  Attribute insecure = attr("insecure_https", ValueType::kBool, false);
  insecure.default_func = EnvDefault("PDNS_INSECURE_HTTPS", Value::Bool(false));
  Attribute ca = attr("ca_certificate", ValueType::kString, false);
  ca.default_func = EnvDefault("PDNS_CACERT", Value::String(""));
  p.attributes = {api_key, server_url, insecure, ca};
  return p;
}

// Sets (or, with nullptr, unsets) an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Value str(const char* s) { return Value::String(s); }
Value strSet(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return Value::Set(std::move(out));
}

// An object of `type` with every attribute null except those given.
Value object(const Type& type, Value::Attributes given) {
  Value v = Value::Object({});
  for (const auto& [name, t] : type.attributes()) v = v.With(name, Value::Null());
  for (auto& [name, value] : given) v = v.With(name, value);
  return v;
}

std::vector<std::string> summaries(const schema::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back((d.severity == schema::Diagnostic::Severity::kWarning ? "W: " : "E: ") +
                  d.summary);
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(SchemaTest, RequiredTurnsOptionalWhileTheEnvironmentHasAValue) {
  const Provider p = testProvider();
  for (const char* env : {static_cast<const char*>(nullptr), "", "secret"}) {
    SCOPED_TRACE(env ? env : "(unset)");
    ScopedEnv key("PDNS_API_KEY", env);
    ScopedEnv url("PDNS_SERVER_URL", nullptr);
    auto attrs = ProviderSchema(p);
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0].name, "api_key");
    EXPECT_EQ(attrs[1].name, "ca_certificate");
    EXPECT_EQ(attrs[2].name, "insecure_https");
    EXPECT_EQ(attrs[3].name, "server_url");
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

TEST(PrepareTest, FillsDefaultsAndStillAnswersWithRequiredErrors) {
  ScopedEnv key("PDNS_API_KEY", nullptr);
  ScopedEnv url("PDNS_SERVER_URL", "http://env:8081");
  ScopedEnv insecure("PDNS_INSECURE_HTTPS", nullptr);
  ScopedEnv ca("PDNS_CACERT", nullptr);
  const Provider p = testProvider();
  auto out = PrepareConfig(p, object(p.ConfigType(), {}), true);
  EXPECT_EQ(summaries(out.diagnostics), Strings{"E: \"api_key\": required field is not set"});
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
  const Case kCases[] = {{"1", true},        {"true", true},         {"0", false},
                         {"false", false},   {"TRUE", std::nullopt}, {"yes", std::nullopt},
                         {"t", std::nullopt}};
  const Provider p = testProvider();
  ScopedEnv key("PDNS_API_KEY", "k");
  ScopedEnv url("PDNS_SERVER_URL", "http://env");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.env);
    ScopedEnv insecure("PDNS_INSECURE_HTTPS", c.env);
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
  Attribute failing = attr("a_failing", ValueType::kString, false);
  failing.default_func = [] { return base::Result<Value>(base::Fail("no home")); };
  Attribute empty_bool = attr("b_flag", ValueType::kBool, false);
  empty_bool.default_func = [] { return base::Result<Value>(Value::String("")); };
  Attribute list = attr("c_list", ValueType::kStringSet, false);
  p.attributes = {empty_bool, list};

  auto warned = PrepareConfig(p, object(p.ConfigType(), {}), true);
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
  EXPECT_EQ(nulls.diagnostics[1].path, schema::AttributePath{}.Attr("c_list"));

  p.attributes.push_back(failing);
  auto failed = PrepareConfig(p, object(p.ConfigType(), {}), true);
  EXPECT_FALSE(failed.config);
  EXPECT_EQ(summaries(failed.diagnostics),
            Strings{"E: error getting default for \"a_failing\": no home"});
}

TEST(ConfigureValueTest, PermissiveBoolParserForAbsentAttributes) {
  struct Case {
    const char* env;
    std::optional<bool> want;
  };
  const Case kCases[] = {{"1", true},           {"t", true},           {"T", true},
                         {"TRUE", true},        {"true", true},        {"True", true},
                         {"0", false},          {"f", false},          {"F", false},
                         {"FALSE", false},      {"false", false},      {"False", false},
                         {"yes", std::nullopt}, {"tRUE", std::nullopt}};
  const Provider p = testProvider();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.env);
    ScopedEnv insecure("PDNS_INSECURE_HTTPS", c.env);
    auto v = ConfigureValue(p, object(p.ConfigType(), {}));
    if (!c.want) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Get("insecure_https"), Value::Bool(*c.want));
  }
  ScopedEnv insecure("PDNS_INSECURE_HTTPS", "yes");
  auto configured =
      ConfigureValue(p, object(p.ConfigType(), {{"insecure_https", Value::Bool(true)}}));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->Get("insecure_https"), Value::Bool(true));
}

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

class PlanTest : public ::testing::Test {
 protected:
  Resource zone_ = zoneResource();
  Resource record_ = recordResource();
  Type zone_type_ = zone_.ObjectType();
  Type record_type_ = record_.ObjectType();

  Value zoneState() {
    return object(zone_type_, {{"id", str("example.com.")},
                               {"name", str("example.com.")},
                               {"kind", str("Master")},
                               {"account", str("admin")},
                               {"nameservers", strSet({"ns1.example.com.", "ns2.example.com."})},
                               {"soa_edit_api", str("DEFAULT")}});
  }
  Value recordState() {
    return object(record_type_, {{"id", str("www.example.com.:::A")},
                                 {"zone", str("example.com.")},
                                 {"name", str("www.example.com.")},
                                 {"type", str("A")},
                                 {"ttl", Value::Int(300)},
                                 {"records", strSet({"1.1.1.1", "2.2.2.2"})}});
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(PlanTest, ZoneCreate) {
  const Value proposed =
      object(zone_type_,
             {{"name", str("example.com.")}, {"kind", str("Native")}, {"soa_edit_api", str("")}});
  Plan plan = PlanChange(zone_, Value::Null(), proposed);
  ASSERT_TRUE(plan.changed);
  EXPECT_EQ(plan.planned.Get("account"), str("admin"));
  EXPECT_TRUE(plan.planned.Get("id").is_unknown());
  EXPECT_EQ(plan.planned.Get("soa_edit_api"), str(""));  // normalised from null
  EXPECT_TRUE(plan.planned.Get("nameservers").is_null());
  EXPECT_EQ(sorted(plan.requires_replace), (Strings{"id", "name"}));

  Plan with_sets = PlanChange(zone_, Value::Null(),
                              proposed.With("nameservers", strSet({"ns1."}))
                                  .With("masters", strSet({"10.0.0.1"}))
                                  .With("kind", str("Slave")));
  EXPECT_EQ(sorted(with_sets.requires_replace), (Strings{"id", "masters", "name", "nameservers"}));
  EXPECT_EQ(with_sets.planned.Get("nameservers"), strSet({"ns1."}));
}

TEST_F(PlanTest, UpdateRules) {
  const Value zone = zoneState();
  const Value record = recordState();
  struct Case {
    const char* name;
    const Resource* resource;
    Value prior;
    Value proposed;
    bool changed;
    Value want_planned;  // ignored when !changed
    Strings want_replace;
  };
  const Case kCases[] = {
      {"same", &zone_, zone, zone, false, {}, {}},
      {"kind differs in case only", &zone_, zone, zone.With("kind", str("master")), false, {}, {}},
      {"account null counts as admin",
       &zone_,
       zone,
       zone.With("account", Value::Null()),
       false,
       {},
       {}},
      {"sets compare by code, not order",
       &zone_,
       zone,
       zone.With("nameservers", strSet({"ns2.example.com.", "ns1.example.com."})),
       false,
       {},
       {}},
      {"null and empty text are the same",
       &zone_,
       zone.With("soa_edit_api", str("")),
       zone.With("soa_edit_api", Value::Null()),
       false,
       {},
       {}},
      {"null and empty set are the same",
       &zone_,
       zone.With("masters", Value::Set({})),
       zone.With("masters", Value::Null()),
       false,
       {},
       {}},
      {"kind change updates",
       &zone_,
       zone,
       zone.With("kind", str("Slave")),
       true,
       zone.With("kind", str("Slave")),
       {}},
      {"dropping soa_edit_api plans null",
       &zone_,
       zone,
       zone.With("soa_edit_api", Value::Null()),
       true,
       zone.With("soa_edit_api", Value::Null()),
       {}},
      {"dropping nameservers plans an empty set and a replacement",
       &zone_,
       zone,
       zone.With("nameservers", Value::Null()),
       true,
       zone.With("nameservers", Value::Set({})),
       {"id", "nameservers"}},
      {"unknown proposal",
       &zone_,
       zone,
       zone.With("name", Value::Unknown()),
       true,
       zone.With("name", Value::Unknown()),
       {"id", "name"}},
      {"account back to its default",
       &zone_,
       zone.With("account", str("ops")),
       zone.With("account", Value::Null()),
       true,
       zone,
       {}},
      {"set_ptr null against false is equivalent",
       &record_,
       record,
       record.With("set_ptr", Value::Bool(false)),
       true,
       record,
       {}},
      {"set_ptr true replaces",
       &record_,
       record,
       record.With("set_ptr", Value::Bool(true)),
       true,
       record.With("set_ptr", Value::Bool(true)),
       {"id", "set_ptr"}},
      {"ttl as float compares as text",
       &record_,
       record,
       record.With("ttl", Value::Num(Number(300.0))),
       false,
       {},
       {}},
      {"records change replaces",
       &record_,
       record,
       record.With("records", strSet({"1.1.1.1", "3.3.3.3"})),
       true,
       record.With("records", strSet({"1.1.1.1", "3.3.3.3"})),
       {"id", "records"}},
      {"records with one code fold to the first",  // a CRC-32 collision
       &record_,
       record,
       record.With("records", strSet({"plumless", "3.3.3.3", "buckeroo"})),
       true,
       record.With("records", strSet({"plumless", "3.3.3.3"})),
       {"id", "records"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Plan plan = PlanChange(*c.resource, c.prior, c.proposed);
    EXPECT_EQ(plan.changed, c.changed);
    if (!c.changed) continue;
    EXPECT_EQ(plan.planned, c.want_planned);
    EXPECT_EQ(sorted(plan.requires_replace), c.want_replace);
  }
}

TEST_F(PlanTest, DiffSuppressorSeesTextsAndData) {
  std::string seen;
  zone_.attributes[1].diff_suppress = [&](std::string_view key, std::string_view o,
                                          std::string_view n, const ResourceData& d) {
    seen = std::string(key) + ":" + std::string(o) + "->" + std::string(n) + "@" + d.Id();
    return false;
  };
  auto changes = Diff(zone_, zoneState(), zoneState().With("kind", str("Native")));
  EXPECT_EQ(seen, "kind:Master->Native@example.com.");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "kind");
  EXPECT_FALSE(changes[0].force_new);
}

TEST(NormalizeTest, Table) {
  const Type type = Type::Object({{"s", Type::String()}, {"set", Type::Set(Type::String())}});
  const Value empty_set = Value::Set({});
  const Value planned_set = strSet({"a"});
  const Value server_set = strSet({"A"});
  struct Case {
    const char* name;
    const char* attr;
    Value result;
    Value reference;
    Value want_plan;
    Value want_apply;
  };
  const Case kCases[] = {
      {"unknown reference, null result", "s", Value::Null(), Value::Unknown(), Value::Unknown(),
       Value::Null()},
      {"unknown reference, known result", "s", str("x"), Value::Unknown(), str("x"), str("x")},
      {"set null against empty", "set", Value::Null(), empty_set, Value::Null(), empty_set},
      {"set empty against null", "set", empty_set, Value::Null(), empty_set, Value::Null()},
      {"set known reference", "set", server_set, planned_set, server_set, planned_set},
      {"set null reference", "set", server_set, Value::Null(), server_set, server_set},
      {"string null against empty", "s", Value::Null(), str(""), str(""), str("")},
      {"string null against text", "s", Value::Null(), str("x"), Value::Null(), Value::Null()},
      {"anything else", "s", str("new"), str("old"), str("new"), str("new")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value result = object(type, {{c.attr, c.result}});
    const Value reference = object(type, {{c.attr, c.reference}});
    EXPECT_EQ(Normalize(type, result, reference, NormalizeMode::kPlan).Get(c.attr), c.want_plan);
    EXPECT_EQ(Normalize(type, result, reference, NormalizeMode::kApply).Get(c.attr), c.want_apply);
  }
}

TEST(EquivalentTest, Table) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool want;
  };
  const Case kCases[] = {
      {"equal", str("x"), str("x"), true},
      {"unknowns", Value::Unknown(), Value::Unknown(), true},
      {"unknown and null", Value::Unknown(), Value::Null(), false},
      {"null and empty text", Value::Null(), str(""), true},
      {"zero and false", Value::Int(0), Value::Bool(false), true},
      {"empty set and null", Value::Set({}), Value::Null(), true},
      {"zero and text", Value::Int(0), str("x"), false},
      {"different texts", str("x"), str("y"), false},
      {"set with equivalent elements", strSet({"a", ""}), strSet({"a", ""}), true},
      {"sets of other size", strSet({"a"}), strSet({"a", "b"}), false},
      {"sets of strings in another order", strSet({"b", "c", "a"}), strSet({"a", "b", "c"}), true},
      {"sets of strings that differ in one", strSet({"a", "b", "c"}), strSet({"a", "b", "d"}),
       false},
      {"set of strings against one of numbers", strSet({"1"}), Value::Set({Value::Int(1)}), false},
      {"sets that repeat different elements", Value::Set({str("a"), str("a"), str("b")}),
       Value::Set({str("a"), str("b"), str("b")}), true},
      {"lists element by element", Value::List({str("a"), str("")}),
       Value::List({str("a"), Value::Null()}), true},
      {"lists in another order", Value::List({str("a"), str("b")}),
       Value::List({str("b"), str("a")}), false},
      {"fractions equal as float64", Value::Num(Number::FromDecimal("0.1000000000000000000001")),
       Value::Num(Number(0.1)), true},
      {"whole numbers must be equal", Value::Int(1),
       Value::Num(Number::FromDecimal("1.0000000000000000001")), false},
      {"objects attribute by attribute", Value::Object({{"a", Value::Null()}, {"b", str("x")}}),
       Value::Object({{"a", Value::Bool(false)}, {"b", str("x")}}), true},
      {"objects differ", Value::Object({{"a", str("y")}}), Value::Object({{"a", str("x")}}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Equivalent(c.a, c.b), c.want);
    EXPECT_EQ(Equivalent(c.b, c.a), c.want);
  }
}

TEST(StateFromDataTest, SetValuesElseFallbackAndTheId) {
  const Resource record = recordResource();
  const Value planned = object(record.ObjectType(), {{"id", Value::Unknown()},
                                                     {"zone", str("z.")},
                                                     {"ttl", Value::Unknown()},
                                                     {"records", strSet({"a"})}});
  ResourceData data(&record.attributes, Value::Null(), planned);
  ASSERT_TRUE(data.SetStrings("records", {"b", "b"}));
  data.SetId("www.z.:::A");
  const Value state = StateFromData(data, planned);
  EXPECT_EQ(state.Get("id"), str("www.z.:::A"));
  EXPECT_EQ(state.Get("zone"), str("z."));
  EXPECT_TRUE(state.Get("ttl").is_null());  // unknown never reaches a state
  EXPECT_EQ(state.Get("records"), strSet({"b"}));
  EXPECT_EQ(state.attributes().size(), record.ObjectType().attributes().size());
}

TEST(PrivateTest, OnlyJsonObjects) {
  for (const char* ok :
       {"", "null", "{}", R"({"_new_extra_shim":{}})", R"({"schema_version":"0"})"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(CheckPrivate(ok));
  }
  for (const char* bad : {"[]", "1", "\"x\"", "{", "true", "{} x"}) {
    SCOPED_TRACE(bad);
    auto st = CheckPrivate(bad);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("Error decoding private data: "));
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

TEST(UpgradeTest, JsonStateDropsUnknownMembers) {
  const Resource record = recordResource();
  std::vector<std::string> lines;
  base::ScopedLogCapture capture([&](std::string_view l) { lines.emplace_back(l); });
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
  auto bad_type = UpgradeJsonState(record, R"({"ttl":"many"})");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().summary, "a number is required");
  EXPECT_EQ(bad_type.error().path, schema::AttributePath{}.Attr("ttl"));
}

TEST(UpgradeTest, FlatmapState) {
  const Resource record = recordResource();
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
  auto empty_set = UpgradeFlatmapState(record, {{"id", "x"}, {"records.#", "0"}});
  ASSERT_TRUE(empty_set);
  EXPECT_EQ(empty_set->Get("records"), Value::Set({}));
  EXPECT_TRUE(empty_set->Get("zone").is_null());
}

}  // namespace
}  // namespace schema
