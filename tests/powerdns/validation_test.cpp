#include "powerdns/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/resource_powerdns_zone.h"
#include "schema/validation.h"
#include "support/bad_configs.h"

namespace powerdns {
namespace {

using schema::Value;

schema::Resource ResourceOf(const std::string& type) {
  return type == "powerdns_zone" ? ResourcePDNSZone() : ResourcePDNSRecord();
}

// The configuration as the host sends it: every declared attribute, null where not given.
Value ConfigOf(const schema::Resource& resource, const Value::Attributes& given) {
  Value config = Value::Object({{"id", Value::Null()}});
  for (const auto& a : resource.attributes) config = config.With(a.name, Value::Null());
  for (const auto& [name, value] : given) config = config.With(name, value);
  return config;
}

Value::Attributes Merged(Value::Attributes base, const Value::Attributes& given) {
  for (const auto& [name, value] : given) {
    std::erase_if(base, [&](const auto& member) { return member.first == name; });
    base.emplace_back(name, value);
  }
  return base;
}

// "attribute: summary" per diagnostic; "?" when a diagnostic names no attribute.
std::vector<std::string> Findings(const std::string& type, const Value::Attributes& given) {
  const schema::Resource resource = ResourceOf(type);
  std::vector<std::string> out;
  for (const auto& d : schema::ValidateResourceConfig(resource, ConfigOf(resource, given), true)) {
    std::string where = "?";
    if (d.path && d.path->steps.size() == 1) where = d.path->steps[0].name;
    out.push_back(where + ": " + d.summary);
  }
  return out;
}

TEST(ValidateConfig, RefusesWhatTheServerRefusesOrRewrites) {
  for (const std::string zone : {"example.com.", "a-b.example.co.uk."}) {
    for (const auto& c : support::BadConfigs(zone)) {
      SCOPED_TRACE(zone + " " + c.label);
      EXPECT_EQ(Findings(c.type, Merged(support::BaseConfig(c.type, zone), c.given)),
                std::vector<std::string>{c.attribute + ": " + c.message});
    }
  }
}

TEST(ValidateConfig, LetsThroughWhatTheServerKeeps) {
  for (const auto& c : support::GoodConfigs("example.com.")) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Findings(c.type, Merged(support::BaseConfig(c.type, "example.com."), c.given)),
              std::vector<std::string>{});
  }
}

TEST(ValidateConfig, NamesAndZonesEdges) {
  struct Case {
    const char* label;
    Value::Attributes given;  // on a record in example.com.
    std::vector<std::string> want;
  };
  auto s = [](const char* text) { return Value::String(text); };
  const std::string kLabel63(63, 'a');
  const Case kCases[] = {
      {"zone without final dot, as the server takes it", {{"zone", s("example.com")}}, {}},
      {"letter case differs from the zone", {{"name", s("WWW.Example.COM.")}}, {}},
      {"a label ending like the zone is not inside it",
       {{"name", s("www.notexample.com.")}},
       {"name: name \"www.notexample.com.\" is outside the zone \"example.com.\", which PowerDNS "
        "refuses; write a "
        "name that ends in \".example.com.\", or the zone's name itself"}},
      {"an escaped dot is no label boundary",
       {{"name", s("www\\.example.com.")}},
       {"name: name \"www\\\\.example.com.\" is outside the zone \"example.com.\", which PowerDNS "
        "refuses; write a "
        "name that ends in \".example.com.\", or the zone's name itself"}},
      {"a decimal escape matches its letter", {{"name", s("www.\\101xample.com.")}}, {}},
      {"a final escaped dot is no final dot",
       {{"name", s("www.example.com\\.")}},
       {"name: name \"www.example.com\\\\.\" lacks the final dot, which PowerDNS requires; write "
        "\"www.example.com\\\\..example.com.\""}},
      {"the root zone holds every name", {{"zone", s(".")}, {"name", s("www.example.com.")}}, {}},
      {"an empty name",
       {{"name", s("")}},
       {"name: name is empty; write an absolute name, as \"example.com.\""}},
      {"a line feed in a name",
       {{"name", s("www\n.example.com.")}},
       {"name: name \"www\\n.example.com.\" holds the control character \"\\n\", which "
        "PowerDNS refuses; write it as \\010"}},
      {"a NUL in a name",
       {{"name", Value::String(std::string("w\0w.example.com.", 16))}},
       {"name: name \"w\\x00w.example.com.\" holds the control character \"\\x00\", which "
        "PowerDNS refuses; write it as \\000"}},
      {"a label of 63 bytes", {{"name", Value::String(kLabel63 + ".example.com.")}}, {}},
      {"a label of 64 bytes",
       {{"name", Value::String(kLabel63 + "a.example.com.")}},
       {"name: name \"" + kLabel63 +
        "a.example.com.\" has a label of 64 bytes, more than the 63 PowerDNS takes"}},
      {"a name of 255 bytes in wire form",
       {{"name", Value::String(absl::StrFormat("%s.%s.%s.%s.example.com.", kLabel63, kLabel63,
                                               kLabel63, kLabel63.substr(0, 49)))}},
       {}},
      {"a name of 256 bytes in wire form",
       {{"name", Value::String(absl::StrFormat("%s.%s.%s.%s.example.com.", kLabel63, kLabel63,
                                               kLabel63, kLabel63.substr(0, 50)))}},
       {absl::StrFormat("name: name \"%s.%s.%s.%s.example.com.\" takes 256 bytes in wire form, "
                        "more than the 255 PowerDNS takes",
                        kLabel63, kLabel63, kLabel63, kLabel63.substr(0, 50))}},
      {"a type without content rules",
       {{"type", s("HINFO")}, {"records", support::Strings({"whatever"})}},
       {}},
      {"several findings at once",
       {{"name", s("www.other.")},
        {"ttl", Value::Int(-1)},
        {"records", support::Strings({"1.2.3", "192.0.2.1"})}},
       {"name: name \"www.other.\" is outside the zone \"example.com.\", which PowerDNS refuses; "
        "write a name that "
        "ends in \".example.com.\", or the zone's name itself",
        "ttl: ttl -1 is outside 0 to 2147483647, which PowerDNS would store otherwise; write a TTL "
        "in that range",
        "records: A content \"1.2.3\" is no IPv4 address; write four numbers from 0 to 255 joined "
        "by dots, as "
        "\"192.0.2.1\""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Findings("powerdns_record",
                       Merged(support::BaseConfig("powerdns_record", "example.com."), c.given)),
              c.want);
  }
}

TEST(ValidateConfig, LeavesUnknownValuesToTheApply) {
  const Value unknown = Value::Unknown();
  struct Case {
    const char* label;
    std::string type;
    Value::Attributes given;  // each would be refused if the unknown part were known and bad
  };
  const Case kCases[] = {
      {"unknown zone name", "powerdns_zone", {{"name", unknown}}},
      {"unknown kind beside masters",
       "powerdns_zone",
       {{"kind", unknown}, {"masters", support::Strings({"192.0.2.1"})}}},
      {"unknown masters beside kind Native", "powerdns_zone", {{"masters", unknown}}},
      {"unknown record zone beside a foreign name",
       "powerdns_record",
       {{"zone", unknown}, {"name", Value::String("www.other.test.")}}},
      {"unknown type beside content",
       "powerdns_record",
       {{"type", unknown}, {"records", support::Strings({"not an address"})}}},
      {"unknown ttl", "powerdns_record", {{"ttl", unknown}}},
      {"unknown element beside good ones",
       "powerdns_record",
       {{"records", Value::Set({Value::String("192.0.2.1"), unknown})}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Findings(c.type, Merged(support::BaseConfig(c.type, "example.com."), c.given)),
              std::vector<std::string>{});
  }
  // A known bad element beside an unknown one is still reported.
  EXPECT_EQ(Findings("powerdns_record",
                     Merged(support::BaseConfig("powerdns_record", "example.com."),
                            {{"records", Value::Set({Value::String("1.2.3"), unknown})}})),
            std::vector<std::string>{
                "records: A content \"1.2.3\" is no IPv4 address; write four numbers from 0 "
                "to 255 joined by dots, as \"192.0.2.1\""});
}

}  // namespace
}  // namespace powerdns
