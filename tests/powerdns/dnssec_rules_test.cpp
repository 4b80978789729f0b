#include "powerdns/dnssec_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "powerdns/resource_powerdns_cryptokey.h"
#include "schema/value.h"
#include "support/config_errors.h"

namespace powerdns {
namespace {

using schema::Value;

TEST(DnssecRulesTest, RolesMapToFlagsAndBack) {
  EXPECT_EQ(RoleFlags("ksk"), 257);
  EXPECT_EQ(RoleFlags("csk"), 257);
  EXPECT_EQ(RoleFlags("zsk"), 256);
  EXPECT_EQ(RoleFlags("KSK"), std::nullopt);
  EXPECT_EQ(RoleFlags(""), std::nullopt);
  EXPECT_EQ(RoleOfFlags(256, true), "zsk");
  EXPECT_EQ(RoleOfFlags(257, true), "ksk");
  EXPECT_EQ(RoleOfFlags(257, false), "csk");
}

// What the server refused, answered 500 to, or rewrote (tried on 4.7.3), beside what it keeps.
TEST(DnssecRulesTest, Nsec3ParamAsTheServerKeepsIt) {
  struct Case {
    const char* nsec3param;
    const char* problem;  // a part of the message; nullptr: accepted
  };
  constexpr Case kCases[] = {
      {"", nullptr},
      {"1 0 0 -", nullptr},
      {"1 1 100 -", nullptr},
      {"1 0 10 ab12", nullptr},
      {"1 0 0", "not four fields"},  // 500 from the server
      {"1  0 0 -", "not four fields"},
      {"2 0 0 -", "only 1 (SHA-1)"},  // 422 "Invalid hash algorithm"
      {"1 2 0 -", "only 0 and 1"},    // stored as given, meaningless
      {"1 0 101 -", "0 to 100"},      // 422 above max-nsec3-iterations
      {"1 0 01 -", "0 to 100"},
      {"1 0 -1 -", "0 to 100"},
      {"1 0 0 abc", "whole bytes"},  // stored "abc0"
      {"1 0 0 xy", "whole bytes"},
      {"1 0 0 AB", "write \"1 0 0 ab\""},  // stored "ab"
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nsec3param);
    const auto problem = Nsec3ParamProblem(c.nsec3param);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, std::nullopt) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

Value Zone(Value dnssec, Value nsec3param, Value nsec3narrow = Value()) {
  return Value::Object({{"name", Value::String("example.com.")},
                        {"kind", Value::String("Native")},
                        {"dnssec", std::move(dnssec)},
                        {"nsec3param", std::move(nsec3param)},
                        {"nsec3narrow", std::move(nsec3narrow)}});
}

TEST(DnssecRulesTest, ZoneSigningMembersTogether) {
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> attributes;  // of the findings, in order
  };
  const Case kCases[] = {
      {"unsigned", Zone(Value(), Value()), {}},
      {"signed with NSEC3",
       Zone(Value::Bool(true), Value::String("1 0 0 -"), Value::Bool(true)),
       {}},
      {"NSEC3 on an unsigned zone",
       Zone(Value::Bool(false), Value::String("1 0 0 -")),
       {"nsec3param"}},
      {"NSEC3 without dnssec", Zone(Value(), Value::String("1 0 0 -")), {"nsec3param"}},
      {"dnssec not known yet", Zone(Value::Unknown(), Value::String("1 0 0 -")), {}},
      {"NSEC off on an unsigned zone", Zone(Value::Bool(false), Value::String("")), {}},
      {"narrow without NSEC3",
       Zone(Value::Bool(true), Value::String(""), Value::Bool(true)),
       {"nsec3narrow"}},
      {"bad and unsigned",
       Zone(Value::Bool(false), Value::String("1 0 0")),
       {"nsec3param", "nsec3param"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<schema::ConfigError> errors;
    CheckZoneSigning(c.config, errors);
    std::vector<std::string> attributes;
    for (const auto& e : errors) attributes.push_back(e.attribute);
    EXPECT_EQ(attributes, c.attributes);
  }
}

Value Key(const char* role, const char* algorithm, Value bits = Value()) {
  return Value::Object({{"zone", Value::String("example.com.")},
                        {"role", Value::String(role)},
                        {"algorithm", Value::String(algorithm)},
                        {"bits", std::move(bits)}});
}

// The refusals at plan, each for what the server would refuse or store otherwise.
TEST(DnssecRulesTest, KeyRoleAlgorithmAndSize) {
  struct Case {
    Value config;
    const char* attribute;  // nullptr: accepted
    const char* message;    // a part of it
  };
  const Case kCases[] = {
      {Key("ksk", "ECDSAP256SHA256"), nullptr, ""},
      {Key("zsk", "ED25519", Value::Int(256)), nullptr, ""},
      {Key("csk", "ED448"), nullptr, ""},
      {Key("ksk", "RSASHA256", Value::Int(2048)), nullptr, ""},
      {Key("ksk", "RSASHA512", Value::Unknown()), nullptr, ""},
      {Key("KSK", "ED25519"), "role", "write \"ksk\", \"zsk\" or \"csk\""},
      {Key("sep", "ED25519"), "role", "role \"sep\" is unknown"},
      {Key("zsk", "DSA"), "algorithm", "unknown to PowerDNS"},    // 422 at create
      {Key("zsk", "13"), "algorithm", "unknown to PowerDNS"},     // 422 "Unknown algorithm: 13"
      {Key("zsk", "ed25519"), "algorithm", "write \"ED25519\""},  // stored upper case
      {Key("zsk", "RSASHA256"), "bits", "needs a key size"},      // 422 without bits
      {Key("zsk", "RSASHA256", Value::Int(512)), "bits", "1024 to 4096 bits, not 512"},
      {Key("zsk", "RSASHA1", Value::Int(8192)), "bits", "not 8192"},
      {Key("zsk", "ECDSAP256SHA256", Value::Int(384)), "bits", "256 bits only, not 384"},  // 422
      {Key("zsk", "ECDSAP384SHA384", Value::Int(256)), "bits", "write bits = 384"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.config.Get("role").str() + " " + c.config.Get("algorithm").str());
    EXPECT_TRUE(support::RefusedAt(ValidateCryptokeyConfig(c.config), c.attribute, c.message));
  }
}

TEST(DnssecRulesTest, SerialMovesByHandBefore50) {
  struct Case {
    const char* version;
    bool by_hand;
  };
  constexpr Case kCases[] = {{"4.7.3", true}, {"4.9.18", true}, {"5.0.0", false}, {"5.1.5", false},
                             {"10.0", false}, {"", true},       {"master", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(KeyChangesLeaveSerial(c.version), c.by_hand);
  }
}

}  // namespace
}  // namespace powerdns
