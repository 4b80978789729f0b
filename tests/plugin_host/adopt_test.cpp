// The parts of adopt that need no server: address names made from DNS names, the attributes a
// configuration takes from a state, and the configuration file written from them.
#include "engine/adopt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/config_file.h"

namespace plugin_host {
namespace {

using schema::Type;
using schema::Value;
using ::testing::HasSubstr;
using ::testing::Not;

// The flags default to what a plain configurable attribute has; computed and sensitive are given
// where they matter.
AttributeInfo Attribute(std::string name, Type type, bool required, bool optional,
                        bool computed = false, bool sensitive = false) {
  AttributeInfo a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = required;
  a.optional = optional;
  a.computed = computed;
  a.sensitive = sensitive;
  return a;
}

// The block carries its attributes twice, as a list and as an object type. Both are made from one
// argument so that they agree, and the types are copied out before the list is moved away.
BlockInfo Block(std::vector<AttributeInfo> attributes) {
  BlockInfo block;
  Type::Attributes types;
  for (const auto& a : attributes) types.emplace_back(a.name, a.type);
  block.attributes = std::move(attributes);
  block.type = Type::Object(std::move(types));
  return block;
}

// The flags are chosen for the tests below: `token` is sensitive, `id` is both optional and
// computed, `serial` is computed alone and `set_ptr` is optional.
HostSchema Schema() {
  HostSchema schema;
  schema.provider = Block({Attribute("api_key", Type::String(), true, false),
                           Attribute("server_url", Type::String(), true, false),
                           Attribute("ca_certificate", Type::String(), false, true),
                           Attribute("token", Type::String(), false, true, false, true)});
  schema.resources.emplace("powerdns_record",
                           Block({Attribute("id", Type::String(), false, true, true),
                                  Attribute("name", Type::String(), true, false),
                                  Attribute("records", Type::Set(Type::String()), true, false),
                                  Attribute("set_ptr", Type::Bool(), false, true),
                                  Attribute("ttl", Type::Number(), true, false),
                                  Attribute("serial", Type::Number(), false, false, true)}));
  return schema;
}

// The rules the cases pin down: letters become lower case, a leading * becomes "wildcard", and a
// run of other characters becomes one underscore, so "_sip._tcp_srv" gives "_sip_tcp_srv" and the
// two bytes of an accented letter give a single one. A name starting with a digit or a dash, or an
// empty one, gets the prefix "n_", and a final dot is dropped.
TEST(UniqueAddressNameTest, NamesAreValidAddressesAndNeverRepeat) {
  struct Case {
    const char* text;
    const char* name;
  };
  // In order, sharing one set of taken names.
  constexpr Case kCases[] = {
      {"www_a", "www_a"},
      {"www_a", "www_a_2"},
      {"www.a", "www_a_3"},
      {"Mail.Example", "mail_example"},
      {"*_txt", "wildcard_txt"},
      {"*.dev_a", "wildcard_dev_a"},
      {"_sip._tcp_srv", "_sip_tcp_srv"},
      {"1.2_ptr", "n_1_2_ptr"},
      {"-x_a", "n_-x_a"},
      {"a/b?c_txt", "a_b_c_txt"},
      {"\xc3\xa9t\xc3\xa9_a", "_t_a"},
      {"", "n_"},
      {"apex_mx.", "apex_mx"},
  };
  std::set<std::string> taken;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string name = UniqueAddressName(c.text, taken);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(SplitAddress("powerdns_record." + name)) << name << " is no address";
  }
  // The function itself adds each name it hands out to `taken`; the test never inserts one.
  EXPECT_EQ(taken.size(), std::size(kCases));
}

TEST(ConfigOfTest, KeepsWhatAConfigurationMaySetAndHolds) {
  HostSchema schema = Schema();
  // Three of the six members must go: `id` although it is optional and has a value, `serial`
  // because it is computed, and `set_ptr` because it is null.
  Value state = Value::Object({{"id", Value::String("www.example.com.:::A")},
                               {"name", Value::String("www.example.com.")},
                               {"records", Value::Set(Value::Strings({"192.0.2.1"}))},
                               {"set_ptr", Value::Null()},
                               {"ttl", Value::Int(300)},
                               {"serial", Value::Int(7)}});
  Value config = ConfigOf(*schema.Resource("powerdns_record"), state);
  EXPECT_EQ(config, Value::Object({{"name", state.Get("name")},
                                   {"records", state.Get("records")},
                                   {"ttl", state.Get("ttl")}}));
}

TEST(ConfigFileTextTest, ReadsBackAsWrittenWithoutKeyOrSecrets) {
  HostSchema schema = Schema();
  // Three of the four members must stay out of the text: `api_key` although the schema requires it
  // and does not mark it sensitive, `token` as sensitive, and `ca_certificate` as null.
  Value provider = Value::Object({{"api_key", Value::String("key-never-written")},
                                  {"server_url", Value::String("https://127.0.0.1:8443")},
                                  {"ca_certificate", Value::Null()},
                                  {"token", Value::String("secret-never-written")}});
  Value www = Value::Object({{"name", Value::String("www.example.com.")},
                             {"records", Value::Set(Value::Strings({"\"a\\b\"", "<x>"}))},
                             {"ttl", Value::Int(300)}});
  std::string text = ConfigFileText(schema.provider, provider,
                                    {{"powerdns_record.www", www}, {"powerdns_record.b", www}});
  EXPECT_THAT(text, Not(HasSubstr("never-written")));
  EXPECT_THAT(text, Not(HasSubstr("api_key")));
  EXPECT_THAT(text, Not(HasSubstr("ca_certificate")));

  // `mkdtemp` replaces the X's in place, so from the next line on `dir` holds the name of the real
  // directory.
  std::string dir = (std::filesystem::temp_directory_path() / "adopt-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/config.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << text;
  auto file = ConfigFile::Read(path);
  ASSERT_TRUE(file) << file.error().message() << "\n" << text;
  auto config = file->Check(schema);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->provider.Get("server_url"), provider.Get("server_url"));
  // The key is required, yet `Check` accepts a file without it and yields null.
  EXPECT_TRUE(config->provider.Get("api_key").is_null());
  ASSERT_EQ(config->resources.size(), 2u);
  // www comes before b, so a sorted result would fail here.
  EXPECT_EQ(config->resources[0].address, "powerdns_record.www") << "the order given is kept";
  // `Check` fills attributes that the file leaves out with null, so the expected value is `www`
  // with its three missing members added.
  EXPECT_EQ(
      config->resources[0].value,
      www.With("id", Value::Null()).With("set_ptr", Value::Null()).With("serial", Value::Null()));

  // Nothing to write for the provider: no "provider" member at all.
  std::string bare = ConfigFileText(schema.provider, Value::Null(), {});
  // An empty set of resources is still written as an object.
  EXPECT_EQ(bare, "{\n  \"resources\": {}\n}\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plugin_host
