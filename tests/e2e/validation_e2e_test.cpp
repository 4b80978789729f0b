// The plan-time checks against the real server: each configuration the checks refuse, planned
// and applied anyway, fails at apply or is stored otherwise (the next plan shows a change); each
// configuration they let through is applied and then plans no change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/bad_configs.h"
#include "support/host_calls.h"
#include "support/pdns_server.h"

namespace e2e {
namespace {

class ValidationE2eTest : public ::testing::TestWithParam<support::ServerOptions> {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(GetParam());
    ASSERT_TRUE(pdns) << pdns.error().message();
    auto host = Host::Launch({});
    ASSERT_TRUE(host) << host.error().message();
    host_ = std::move(*host);
    host_->WatchSecret((*pdns)->api_key());
    host_->GetSchema();
    ASSERT_EQ(
        host_->PrepareAndConfigure(Object(ConfigType(), {{"api_key", Str((*pdns)->api_key())},
                                                         {"server_url", Str((*pdns)->url())}})),
        Strings{});
  }

  Value ConfigOf(const support::ConfigCase& c, const std::string& zone) const {
    Value config = Object(TypeOf(c.type), support::BaseConfig(c.type, zone));
    for (const auto& [name, value] : c.given) config = config.With(name, value);
    return config;
  }

  // What the server made of `config`, planned and applied without the checks: "failed: ..." when
  // the apply failed, "changed" when the next plan after a refresh shows a change, else "kept".
  // Destroys what the apply left.
  std::string Outcome(const std::string& type, const Value& config) {
    Planned plan = host_->Plan(type, kNull, config, "");
    if (!plan.diags.empty()) return "plan: " + plan.diags.front();
    Applied applied = host_->Apply(type, kNull, plan.state, plan.priv);
    if (applied.state == kNull || applied.state.empty()) {
      return applied.diags.empty() ? "failed without a word" : "failed: " + applied.diags.front();
    }
    std::string outcome;
    if (!applied.diags.empty()) {
      outcome = "failed: " + applied.diags.front();
    } else {
      auto read = host_->Refresh(type, applied.state, applied.priv);
      if (!read.state || *read.state == kNull) {
        outcome = "changed: gone after the apply";
      } else {
        const Value stored = Decode(*read.state, TypeOf(type));
        Planned again =
            host_->Plan(type, *read.state, config.With("id", stored.Get("id")), read.priv);
        outcome = again.state != *read.state || !again.replace.empty() ? "changed" : "kept";
        applied.state = *read.state;
        applied.priv = read.priv;
      }
    }
    Applied destroyed = host_->Destroy(type, applied.state, applied.priv);
    EXPECT_EQ(destroyed.diags, Strings{}) << "cleaning up";
    return outcome;
  }

  std::unique_ptr<Host> host_;
};

// Where 5.1 differs. It takes an AAAA with an IPv4 tail, which 4.7 and 4.9 refuse, and the
// check refuses it on every release so that a configuration works on each; it refuses a TXT
// with an escaped quote, which the others keep, and the plan says so.
bool KeptBy5_1(const std::string& label) { return label == "AAAA with a dotted tail"; }
constexpr char kRefusedAtPlanBy5_1[] = "TXT strings";

TEST_P(ValidationE2eTest, EachRefusedValueFailsOrChangesOnTheServer) {
  const std::string suffix = absl::StrFormat("bad-%d.test.", getpid());
  const std::string records_zone = "records." + suffix;
  Applied zone = host_->Create(
      "powerdns_zone", Object(ZoneType(), support::BaseConfig("powerdns_zone", records_zone)));
  ASSERT_EQ(zone.diags, Strings{});

  const size_t count = support::BadConfigs(records_zone).size();
  for (size_t i = 0; i < count; ++i) {
    // Each zone case has a zone of its own.
    const std::string zone = support::BadConfigs(records_zone)[i].type == "powerdns_zone"
                                 ? absl::StrFormat("z%d.%s", i, suffix)
                                 : records_zone;
    const support::ConfigCase c = support::BadConfigs(zone)[i];
    SCOPED_TRACE(c.label);
    const Value config = ConfigOf(c, zone);
    EXPECT_EQ(host_->Validate(c.type, config), Strings{"E: " + c.message});
    const std::string outcome = Outcome(c.type, config);
    if (GetParam().version == support::Version::k5_1 && KeptBy5_1(c.label)) {
      EXPECT_EQ(outcome, "kept");
      continue;
    }
    EXPECT_TRUE(outcome.starts_with("failed: ") || outcome == "changed") << outcome;
  }
  EXPECT_EQ(host_->Destroy("powerdns_zone", zone.state, zone.priv).diags, Strings{});
}

TEST_P(ValidationE2eTest, EachAcceptedValueIsKept) {
  const std::string records_zone = absl::StrFormat("good-%d.test.", getpid());
  Applied zone = host_->Create(
      "powerdns_zone", Object(ZoneType(), support::BaseConfig("powerdns_zone", records_zone)));
  ASSERT_EQ(zone.diags, Strings{});
  const auto cases = support::GoodConfigs(records_zone);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string zone = cases[i].type == "powerdns_zone"
                                 ? absl::StrFormat("z%d.%s", i, records_zone)
                                 : records_zone;
    const support::ConfigCase c = support::GoodConfigs(zone)[i];
    SCOPED_TRACE(c.label);
    const Value config = ConfigOf(c, zone);
    EXPECT_EQ(host_->Validate(c.type, config), Strings{});
    if (GetParam().version == support::Version::k5_1 && c.label == kRefusedAtPlanBy5_1) {
      EXPECT_THAT(Outcome(c.type, config),
                  ::testing::StartsWith("plan: E: PowerDNS 5.1 refuses TXT content"));
      continue;
    }
    EXPECT_EQ(Outcome(c.type, config), "kept");
  }
  EXPECT_EQ(host_->Destroy("powerdns_zone", zone.state, zone.priv).diags, Strings{});
}

INSTANTIATE_TEST_SUITE_P(Servers, ValidationE2eTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3},
                                                              support::kOldestAndNewest)),
                         support::ServerParamName());

}  // namespace
}  // namespace e2e
