// Record sets changed through plugin-host against the real PowerDNS server, on each release:
// changes in place (and a refused one that keeps the set and the state), names and types in any
// letter case, the contents the server stores in a spelling of its own, and those a release
// refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "base/text.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kNoChanges[] = "Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy.";
constexpr char kSetPtrWarning[] =
    "Warning: set_ptr = true makes no PTR record: PowerDNS removed set-ptr in 4.4 and ignores it";

std::string Json(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

std::string JsonList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const auto& t : texts) out += (out.size() > 1 ? ", " : "") + Json(t);
  return out + "]";
}

// One powerdns_record object of a configuration file.
std::string RecordObject(const std::string& address, const std::string& zone,
                         const std::string& name, const std::string& type, int ttl,
                         const std::vector<std::string>& records, const char* extra = "") {
  return absl::StrFormat(
      R"("powerdns_record.%s": {"zone": %s, "name": %s, "type": %s, "ttl": %d, "records": %s%s})",
      address, Json(zone), Json(name), Json(type), ttl, JsonList(records), extra);
}

std::string Config(const std::string& resources) {
  return absl::StrFormat(R"({"resources": {%s}})", resources);
}

struct SpelledSet {
  std::string name, type;  // as the server spells them
  int64_t ttl = 0;
  std::vector<std::string> records;
};

class RecordChangesTest : public ServerHostFixture {
 protected:
  void SetUp() override {
    ServerHostFixture::SetUp();
    if (HasFatalFailure()) return;
    zone_ = support::UniqueZone("records");
    WriteText(dir_ / "zone.json",
              Config(absl::StrFormat(R"("powerdns_zone.z": {"name": "%1$s", "kind": "Native",
                                         "nameservers": ["ns1.%1$s"]})",
                                     zone_)));
    HostRun zone = Host({"--state", "zone.state.json", "apply", "zone.json"});
    ASSERT_EQ(zone.status, 0) << zone.all();
  }
  void TearDown() override {
    HostRun zone = Host({"--state", "zone.state.json", "destroy"});
    EXPECT_EQ(zone.status, 0) << zone.all();
    ServerHostFixture::TearDown();
  }

  bool on5_1() const { return GetParam().version == support::Version::k5_1; }

  // Runs plugin-host in the test's directory, apply and destroy with --auto-approve as a script
  // runs them; fails the test if the API key shows anywhere.
  HostRun Host(std::vector<std::string> args) {
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) {
          return a == "apply" || a == "destroy";
        }) != args.end()) {
      args.push_back("--auto-approve");
    }
    return ServerHostFixture::Host(args);
  }

  // The set the server holds under `name` and `type`, found as DNS finds it (letter case
  // ignored), read with a plain request.
  std::optional<SpelledSet> OnServer(std::string_view name, std::string_view type) {
    HttpAnswer answer =
        HttpGet(pdns_->url() + "/api/v1/servers/localhost/zones/" + zone_, pdns_->api_key());
    EXPECT_EQ(answer.status, 200);
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(answer.body).get(doc) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::array rrsets;
    if (doc["rrsets"].get(rrsets) != simdjson::SUCCESS) return std::nullopt;
    for (simdjson::dom::element rrset : rrsets) {
      SpelledSet set;
      std::string_view n, t;
      simdjson::dom::array records;
      if (rrset["name"].get(n) || rrset["type"].get(t) || rrset["ttl"].get(set.ttl) ||
          rrset["records"].get(records) || !base::EqualFoldAscii(n, name) ||
          !base::EqualFoldAscii(t, type)) {
        continue;
      }
      set.name = n;
      set.type = t;
      for (simdjson::dom::element record : records) {
        std::string_view content;
        if (record["content"].get(content) == simdjson::SUCCESS) set.records.emplace_back(content);
      }
      std::sort(set.records.begin(), set.records.end());
      return set;
    }
    return std::nullopt;
  }

  // An attribute of an object of a state file, as JSON text; empty when absent.
  std::string InState(const std::string& state_file, const std::string& address,
                      const char* attribute) {
    simdjson::dom::parser parser;
    simdjson::dom::element value;
    const std::string text = ReadText(dir_ / state_file);
    if (parser.parse(text)["resources"][address]["attributes"][attribute].get(value)) return "";
    return simdjson::minify(value);
  }

  std::string zone_;
};

// A change of ttl, records or set_ptr is one REPLACE of the live set: nothing is deleted
// first, so the name answers throughout. One the server refuses leaves the set and the state.
TEST_P(RecordChangesTest, ChangesApplyInPlaceAndARefusedOneKeepsEverything) {
  const std::string www = "www." + zone_;
  auto config = [&](int ttl, const std::vector<std::string>& records, const char* extra = "") {
    WriteText(dir_ / "config.json",
              Config(RecordObject("www", zone_, www, "A", ttl, records, extra)));
  };
  config(300, {"192.0.2.1", "192.0.2.2"});
  HostRun created = Host({"apply", "config.json"});
  ASSERT_EQ(created.status, 0) << created.all();
  const std::string id = InState("plugin-host.state.json", "powerdns_record.www", "id");
  EXPECT_EQ(id, Json(www + ":::A"));

  struct Step {
    const char* name;
    int ttl;
    std::vector<std::string> records;
    const char* extra;
  };
  const Step kSteps[] = {
      {"ttl", 600, {"192.0.2.1", "192.0.2.2"}, ""},
      {"records", 600, {"192.0.2.2", "192.0.2.3"}, ""},
      {"set_ptr", 600, {"192.0.2.2", "192.0.2.3"}, R"(, "set_ptr": true)"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    config(s.ttl, s.records, s.extra);
    HostRun plan = Host({"plan", "config.json"});
    ASSERT_EQ(plan.status, 0) << plan.all();
    EXPECT_EQ(plan.all().find(kSetPtrWarning) != std::string::npos, s.extra[0] != '\0')
        << plan.all();
    EXPECT_THAT(plan.out, HasSubstr("# powerdns_record.www will be updated in place"));
    EXPECT_THAT(plan.out, Not(HasSubstr("forces replacement")));
    EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));
    std::filesystem::remove(dir_ / "plugin.log");
    HostRun apply = Host({"apply", "config.json", "--log", "plugin.log"});
    ASSERT_EQ(apply.status, 0) << apply.all();
    EXPECT_THAT(apply.out,
                HasSubstr("Apply complete: 0 added, 1 changed, 0 replaced, 0 destroyed."));
    const std::string log = ReadText(dir_ / "plugin.log");
    EXPECT_THAT(log, HasSubstr("[DEBUG] Updating PowerDNS Record: "));
    EXPECT_THAT(log, Not(HasSubstr("Deleting PowerDNS Record")));
    auto set = OnServer(www, "A");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->ttl, s.ttl);
    EXPECT_EQ(set->records, s.records);
    EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.www", "id"), id);
    EXPECT_THAT(Host({"plan", "config.json"}).out, HasSubstr(kNoChanges));
  }

  // A content the server would refuse is refused at plan time: the set it holds and the state
  // stay as they were. (The server's own refusal of an update is met in the resource's tests.)
  const std::string state_before = ReadText(dir_ / "plugin-host.state.json");
  config(900, {"192.0.2.300"});
  const std::string refusal =
      "Error: A content \"192.0.2.300\" is no IPv4 address; write four numbers from 0 to 255 "
      "joined by dots, as \"192.0.2.1\"\n  with powerdns_record.www, attribute records";
  HostRun refused = Host({"apply", "config.json"});
  EXPECT_EQ(refused.status, 1) << refused.all();
  EXPECT_THAT(refused.err, HasSubstr(refusal));
  EXPECT_THAT(refused.out, Not(HasSubstr("Apply")));
  auto kept = OnServer(www, "A");
  ASSERT_TRUE(kept) << "the refused update deleted the set";
  EXPECT_EQ(kept->ttl, 600);
  EXPECT_EQ(kept->records, (std::vector<std::string>{"192.0.2.2", "192.0.2.3"}));
  EXPECT_EQ(ReadText(dir_ / "plugin-host.state.json"), state_before);
  EXPECT_THAT(Host({"plan", "config.json"}).err, HasSubstr(refusal));

  // Another name is another record set: that still replaces.
  WriteText(dir_ / "config.json",
            Config(RecordObject("www", zone_, "web." + zone_, "A", 600, {"192.0.2.2"})));
  HostRun renamed = Host({"plan", "config.json"});
  EXPECT_THAT(renamed.out, HasSubstr("# powerdns_record.www must be replaced"));
  EXPECT_THAT(renamed.out, HasSubstr("# forces replacement"));

  HostRun destroyed = Host({"destroy"});
  ASSERT_EQ(destroyed.status, 0) << destroyed.all();
  EXPECT_FALSE(OnServer(www, "A"));
}

// A new address for the same record set, without a move: the destroy of the old address runs
// before the create of the new one, so the set is on the server after every apply.
TEST_P(RecordChangesTest, ARenameDestroysTheOldAddressFirst) {
  const std::string www = "www." + zone_;
  for (int round = 0; round < 20; ++round) {
    const std::string to = round % 2 == 0 ? "a" : "b", from = round % 2 == 0 ? "b" : "a";
    WriteText(dir_ / "config.json", Config(RecordObject(to, zone_, www, "A", 300, {"192.0.2.1"})));
    if (round == 0) {
      HostRun created = Host({"apply", "config.json", "--auto-approve"});
      ASSERT_EQ(created.status, 0) << created.all();
      continue;
    }
    SCOPED_TRACE(round);
    HostRun renamed = Host({"apply", "config.json", "--auto-approve"});
    ASSERT_EQ(renamed.status, 0) << renamed.all();
    EXPECT_THAT(renamed.out,
                HasSubstr(absl::StrFormat("# powerdns_record.%s will be created, after "
                                          "powerdns_record.%s is destroyed (the same object on "
                                          "the server)",
                                          to, from)));
    EXPECT_THAT(renamed.out,
                HasSubstr("Apply complete: 1 added, 0 changed, 0 replaced, 1 destroyed."));
    EXPECT_LT(renamed.out.find("powerdns_record." + from + ": Destruction complete"),
              renamed.out.find("powerdns_record." + to + ": Creating..."));
    auto sets = ZoneOnServer(zone_);
    ASSERT_TRUE(sets);
    ASSERT_TRUE(sets->contains(www + " A")) << "the set is gone from the server";
    EXPECT_EQ(sets->at(www + " A").records, std::set<std::string>{"192.0.2.1"});
  }
  // The zone as it was before the test.
  HostRun destroyed = Host({"destroy", "--auto-approve"});
  EXPECT_EQ(destroyed.status, 0) << destroyed.all();
}

// A move in the configuration: the state entry changes address, nothing goes to the server.
TEST_P(RecordChangesTest, AMoveChangesTheAddressAndNothingElse) {
  const std::string www = "www." + zone_;
  WriteText(dir_ / "config.json", Config(RecordObject("a", zone_, www, "A", 300, {"192.0.2.1"})));
  HostRun created = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(created.status, 0) << created.all();
  const std::string id = InState("plugin-host.state.json", "powerdns_record.a", "id");

  WriteText(dir_ / "config.json",
            absl::StrFormat(R"({"moved": [{"from": "powerdns_record.a", "to": "powerdns_record.b"}],
                                "resources": {%s}})",
                            RecordObject("b", zone_, www, "A", 300, {"192.0.2.1"})));
  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("powerdns_record.a has moved to powerdns_record.b"));
  EXPECT_THAT(plan.out, HasSubstr(kNoChanges));
  HostRun moved = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(moved.status, 0) << moved.all();
  EXPECT_THAT(moved.out, HasSubstr(kNoChanges));
  EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.b", "id"), id);
  // Done once: the next run has nothing to move.
  HostRun again = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(again.status, 0) << again.all();
  EXPECT_THAT(again.out, Not(HasSubstr("has moved")));
  auto sets = ZoneOnServer(zone_);
  ASSERT_TRUE(sets);
  EXPECT_TRUE(sets->contains(www + " A"));
  HostRun destroyed = Host({"destroy", "--auto-approve"});
  EXPECT_EQ(destroyed.status, 0) << destroyed.all();
  EXPECT_THAT(destroyed.out, HasSubstr("Destruction complete"));
  HostRun nothing = Host({"destroy", "--auto-approve"});
  EXPECT_EQ(nothing.status, 0) << nothing.all();
  EXPECT_THAT(nothing.out, HasSubstr("Nothing to destroy: the state plugin-host.state.json holds "
                                     "no objects."));
}

// A state file as the releases before in-place changes wrote it plans no change.
TEST_P(RecordChangesTest, AnEarlierStateFilePlansNoChange) {
  const std::string www = "www." + zone_;
  WriteText(dir_ / "config.json",
            Config(RecordObject("www", zone_, www, "A", 300, {"192.0.2.1", "192.0.2.2"})));
  ASSERT_EQ(Host({"apply", "config.json", "--state", "scratch.json"}).status, 0);
  WriteText(dir_ / "plugin-host.state.json", absl::StrFormat(R"({
  "version": 1,
  "resources": {
    "powerdns_record.www": {
      "type": "powerdns_record",
      "schema_version": 0,
      "private": "null",
      "attributes": {
        "id": "%1$s:::A",
        "name": "%1$s",
        "records": ["192.0.2.1", "192.0.2.2"],
        "set_ptr": null,
        "ttl": 300,
        "type": "A",
        "zone": "%2$s"
      }
    }
  }
})",
                                                             www, zone_));
  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr(kNoChanges));
  ASSERT_EQ(Host({"destroy"}).status, 0);
  EXPECT_FALSE(OnServer(www, "A"));
}

// Every spelling below is one the server accepts. Those it stores differently (owner names in
// lower case, types in upper case, AAAA compressed, hex in lower case, on 5.1 escapes read) and
// those it keeps: each is created, refreshed, planned again without a change, and destroyed, and
// the state keeps the configuration's spelling throughout.
TEST_P(RecordChangesTest, SpellingsTheServerRewritesPlanNoChange) {
  struct Case {
    const char* label;  // owner name: label.zone (with "@" for the zone's apex)
    const char* type;
    std::vector<std::string> records;
    const char* server_name;  // as the server spells label.zone
    const char* server_type;
    std::vector<std::string> server_records;           // sorted
    std::vector<std::string> server_records_5_1 = {};  // as 5.1 keeps them, where it differs
    bool refused_by_5_1 = false;  // (the test of what 5.1 refuses covers it there)
  };
  const std::string hex64 = "49FD46E6C4B45C55D4AC69CBD3CD34AC1AFE51DE0DFD5FCBA1CCB0F8A3BB5E96";
  const std::string hex64_lower =
      "49fd46e6c4b45c55d4ac69cbd3cd34ac1afe51de0dfd5fcba1ccb0f8a3bb5e96";
  const Case kCases[] = {
      {"Upper", "A", {"192.0.2.1"}, "upper", "A", {"192.0.2.1"}},
      {"a-lower", "a", {"192.0.2.1"}, "a-lower", "A", {"192.0.2.1"}},
      {"MiXeD", "aaaa", {"2001:DB8::1"}, "mixed", "AAAA", {"2001:db8::1"}},
      {"v6",
       "AAAA",
       {"2001:DB8:0:0::1", "2001:db8::0002", "2001:0:0:1:0:0:0:1"},
       "v6",
       "AAAA",
       {"2001:0:0:1::1", "2001:db8::1", "2001:db8::2"}},
      {"v6-kept", "AAAA", {"2001:db8::1"}, "v6-kept", "AAAA", {"2001:db8::1"}},
      {"cname", "CNAME", {"Target.Example.NET."}, "cname", "CNAME", {"Target.Example.NET."}},
      {"@", "MX", {"10 Mail.Example.NET.", "20 ."}, "@", "MX", {"10 Mail.Example.NET.", "20 ."}},
      {"sub", "NS", {"NS1.Example.NET."}, "sub", "NS", {"NS1.Example.NET."}},
      {"ptr", "PTR", {"Host.Example.NET."}, "ptr", "PTR", {"Host.Example.NET."}},
      {"_sip._tcp",
       "SRV",
       {"10 20 5060 SIP.Example.NET."},
       "_sip._tcp",
       "SRV",
       {"10 20 5060 SIP.Example.NET."}},
      {"txt",
       "TXT",
       {"\"Hello World\"", "\"a\" \"b\"", "\"caf\\195\\169\""},
       "txt",
       "TXT",
       {"\"Hello World\"", "\"a\" \"b\"", "\"caf\\195\\169\""}},
      {"txt-quote",
       "TXT",
       {"\"caf\\195\\169 \\\"q\\\"\""},
       "txt-quote",
       "TXT",
       {"\"caf\\195\\169 \\\"q\\\"\""},
       {},
       true},
      // 5.1 stores the escapes of printable characters read; the others as sent.
      {"txt-escapes",
       "TXT",
       {R"("k=rsa\; p=one")", R"("x\120y" "a\032b")"},
       "txt-escapes",
       "TXT",
       {R"("k=rsa\; p=one")", R"("x\120y" "a\032b")"},
       {R"("k=rsa; p=one")", R"("xxy" "a b")"}},
      {"spf", "SPF", {"\"v=spf1 -all\""}, "spf", "SPF", {"\"v=spf1 -all\""}},
      {"spf-escape",
       "SPF",
       {R"("v=spf1\; -all")"},
       "spf-escape",
       "SPF",
       {R"("v=spf1\; -all")"},
       {R"("v=spf1; -all")"}},
      {"hinfo", "HINFO", {R"("P\;C" "x")"}, "hinfo", "HINFO", {R"("P\;C" "x")"}, {R"("P;C" "x")"}},
      {"caa",
       "CAA",
       {"0 ISSUE \"ca.example.net\"", "128 iodef \"mailto:a@example.net\""},
       "caa",
       "CAA",
       {"0 ISSUE \"ca.example.net\"", "128 iodef \"mailto:a@example.net\""}},
      {"naptr",
       "NAPTR",
       {"100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.net!\" ."},
       "naptr",
       "NAPTR",
       {"100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.net!\" ."}},
      {"ds", "DS", {"12345 8 2 " + hex64}, "ds", "DS", {"12345 8 2 " + hex64_lower}},
      {"cds", "CDS", {"12345 8 2 " + hex64}, "cds", "CDS", {"12345 8 2 " + hex64_lower}},
      {"sshfp",
       "SSHFP",
       {"1 1 DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF"},
       "sshfp",
       "SSHFP",
       {"1 1 deadbeefdeadbeefdeadbeefdeadbeefdeadbeef"}},
      {"_443._tcp", "TLSA", {"3 1 1 " + hex64}, "_443._tcp", "TLSA", {"3 1 1 " + hex64_lower}},
      {"x._smimecert",
       "SMIMEA",
       {"3 1 1 " + hex64},
       "x._smimecert",
       "SMIMEA",
       {"3 1 1 " + hex64_lower}},
      {"loc",
       "LOC",
       {"51 30 12.748 N 0 7 39.611 W 0.00m 1.00m 10000.00m 10.00m"},
       "loc",
       "LOC",
       {"51 30 12.748 N 0 7 39.611 W 0.00m 1.00m 10000.00m 10.00m"}},
  };
  auto owner = [&](std::string_view label) {
    return label == "@" ? zone_ : absl::StrFormat("%s.%s", label, zone_);
  };
  // One object per case, applied, refreshed, planned and destroyed together.
  std::vector<const Case*> cases;
  std::string objects;
  for (const Case& c : kCases) {
    if (on5_1() && c.refused_by_5_1) continue;
    objects +=
        (objects.empty() ? "" : ", ") + RecordObject(absl::StrFormat("r%d", cases.size()), zone_,
                                                     owner(c.label), c.type, 300, c.records);
    cases.push_back(&c);
  }
  WriteText(dir_ / "config.json", Config(objects));
  auto each = [&](auto check) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(absl::StrFormat("%s %s", cases[i]->label, cases[i]->type));
      check(*cases[i], owner(cases[i]->label), absl::StrFormat("powerdns_record.r%d", i));
    }
  };

  HostRun create = Host({"apply", "config.json"});
  ASSERT_EQ(create.status, 0) << create.all();
  EXPECT_THAT(create.out, HasSubstr(absl::StrFormat("Apply complete: %d added", cases.size())));
  each([&](const Case& c, const std::string& name, const std::string&) {
    const std::vector<std::string>& server_records =
        on5_1() && !c.server_records_5_1.empty() ? c.server_records_5_1 : c.server_records;
    auto set = OnServer(name, c.type);
    ASSERT_TRUE(set) << "not on the server";
    EXPECT_EQ(set->name, owner(c.server_name));
    EXPECT_EQ(set->type, c.server_type);
    EXPECT_EQ(set->records, server_records);
  });

  HostRun refresh = Host({"refresh"});
  ASSERT_EQ(refresh.status, 0) << refresh.all();
  each([&](const Case& c, const std::string& name, const std::string& address) {
    EXPECT_EQ(InState("plugin-host.state.json", address, "id"), Json(name + ":::" + c.type));
    EXPECT_EQ(InState("plugin-host.state.json", address, "name"), Json(name));
    EXPECT_EQ(InState("plugin-host.state.json", address, "type"), Json(c.type));
    // The state's set is in set order, the configuration's in its own: compare as sets.
    simdjson::dom::parser parser;
    std::vector<std::string> in_state;
    for (auto e : parser.parse(InState("plugin-host.state.json", address, "records")).get_array()) {
      in_state.emplace_back(std::string_view(e));
    }
    EXPECT_THAT(in_state, ::testing::UnorderedElementsAreArray(c.records));
  });

  HostRun plan = Host({"plan", "config.json"});
  ASSERT_EQ(plan.status, 0) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr(kNoChanges));

  HostRun destroy = Host({"destroy"});
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out,
              HasSubstr(absl::StrFormat("Destroy complete: %d destroyed.", cases.size())));
  each([&](const Case& c, const std::string& name, const std::string&) {
    EXPECT_FALSE(OnServer(name, c.type)) << "destroy left the set on the server";
  });
}

// Spellings the server refuses rather than rewrites: the plan-time check (for the types it
// knows) or the server's message at apply names the form the server would keep, and nothing is
// left on the server or in the state.
TEST_P(RecordChangesTest, SpellingsTheServerRefusesNameItsForm) {
  struct Case {
    const char* type;
    const char* content;
    const char* form;  // as the diagnostic quotes the server's "parsed as" form
    bool at_plan;      // refused by the plan-time check, which offers the same form
  };
  const Case kCases[] = {
      {"A", "192.0.2.01", "192.0.2.1", true},
      {"A", " 192.0.2.1", "192.0.2.1", true},
      {"CNAME", "target", "target.", true},
      {"MX", "010 mail.example.net.", "10 mail.example.net.", true},
      {"MX", "10  mail.example.net.", "10 mail.example.net.", true},
      {"TXT", "hello", R"(\"hello\")", true},
      {"TXT", R"("a"  "b")", R"(\"a\" \"b\")", true},
      {"SSHFP", "1 1 DEADBEEFDEADBEEF DEADBEEFDEADBEEFDEADBEEF",
       "1 1 deadbeefdeadbeefdeadbeefdeadbeefdeadbeef", false},
      {"LOC", "51 30 12.748 N 0 7 39.611 W 0m",
       "51 30 12.748 N 0 7 39.611 W 0.00m 1.00m 10000.00m 10.00m", false},
  };
  const std::string name = "refused." + zone_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.type, c.content));
    WriteText(dir_ / "config.json",
              Config(RecordObject("r", zone_, name, c.type, 300, {c.content})));
    HostRun create = Host({"apply", "config.json"});
    EXPECT_EQ(create.status, 1) << create.all();
    EXPECT_THAT(
        create.err,
        HasSubstr(c.at_plan ? absl::StrFormat("PowerDNS expects; write \"%s\"", c.form)
                            : absl::StrFormat("Not in expected format (parsed as '%s')", c.form)));
    EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.r", "id"), "");
    EXPECT_FALSE(OnServer(name, c.type));
  }
}

// Contents 5.1 reads once more as it stores them: sent as they are, it refuses them or changes
// the data (a lone backslash, which its answer drops), so on 5.1 the plan refuses them, naming
// the release; the others keep them as sent.
TEST_P(RecordChangesTest, ContentsOneReleaseRefusesAreRefusedAtPlanOnIt) {
  struct Case {
    const char* content;
    const char* refusal;       // at plan on 5.1
    const char* server_says;   // 5.1's answer to the content sent anyway
    const char* server_keeps;  // or what it stores instead
  };
  const Case kCases[] = {
      {R"("say \"hi\"")", "PowerDNS 5.1 refuses TXT content",
       "Not in expected format (parsed as '\\\"say \\\" \\\"hi\\\" \\\"\\\"')", nullptr},
      {R"("back\\slash")", "PowerDNS 5.1 stores TXT content", nullptr, R"("back\slash")"},
      {"\"en \xe2\x80\x93 dash\"",
       R"(it takes only ASCII characters; write each other byte as \DDD, as "\"en \\226\\128\\147 dash\"")",
       "Invalid character", nullptr},
  };
  const std::string name = "release." + zone_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    WriteText(dir_ / "config.json",
              Config(RecordObject("r", zone_, name, "TXT", 300, {c.content})));
    HostRun apply = Host({"apply", "config.json"});
    if (!on5_1()) {
      ASSERT_EQ(apply.status, 0) << apply.all();
      auto set = OnServer(name, "TXT");
      ASSERT_TRUE(set);
      EXPECT_EQ(set->records, std::vector<std::string>{c.content});
      EXPECT_THAT(Host({"plan", "config.json"}).out, HasSubstr(kNoChanges));
      ASSERT_EQ(Host({"destroy"}).status, 0);
      continue;
    }
    EXPECT_EQ(apply.status, 1) << apply.all();
    EXPECT_THAT(apply.err, HasSubstr(c.refusal));
    EXPECT_THAT(apply.out, Not(HasSubstr("Apply")));
    EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.r", "id"), "");
    EXPECT_FALSE(OnServer(name, "TXT"));

    // What the check spares the user: the server's own answer to the content.
    const std::string body = absl::StrFormat(
        R"({"rrsets": [{"name": %s, "type": "TXT", "ttl": 300, "changetype": "REPLACE",)"
        R"( "records": [{"content": %s, "disabled": false}]}]})",
        Json(name), Json(c.content));
    HttpAnswer sent = HttpSend("PATCH", pdns_->url() + "/api/v1/servers/localhost/zones/" + zone_,
                               pdns_->api_key(), body);
    if (c.server_says != nullptr) {
      EXPECT_EQ(sent.status, 422);
      EXPECT_THAT(sent.body, HasSubstr(c.server_says));
      EXPECT_FALSE(OnServer(name, "TXT"));
    } else {
      EXPECT_EQ(sent.status, 204) << sent.body;
      auto set = OnServer(name, "TXT");
      ASSERT_TRUE(set);
      EXPECT_EQ(set->records, std::vector<std::string>{c.server_keeps});
      EXPECT_EQ(HttpSend("PATCH", pdns_->url() + "/api/v1/servers/localhost/zones/" + zone_,
                         pdns_->api_key(),
                         absl::StrFormat(R"({"rrsets": [{"name": %s, "type": "TXT",)"
                                         R"( "changetype": "DELETE"}]})",
                                         Json(name)))
                    .status,
                204);
    }
  }
}

// An import by an ID in another letter case than the server's keeps the ID's spelling, so a
// configuration in that spelling plans no change.
TEST_P(RecordChangesTest, ImportKeepsTheSpellingOfTheID) {
  const std::string name = "Mixed." + zone_;
  WriteText(dir_ / "config.json", Config(RecordObject("m", zone_, name, "a", 300, {"192.0.2.1"})));
  ASSERT_EQ(Host({"apply", "config.json", "--state", "created.json"}).status, 0);
  const std::string import_id =
      absl::StrFormat(R"({"zone": %s, "id": %s})", Json(zone_), Json(name + ":::a"));
  HostRun imported = Host({"import", "powerdns_record.m", import_id});
  ASSERT_EQ(imported.status, 0) << imported.all();
  EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.m", "name"), Json(name));
  EXPECT_EQ(InState("plugin-host.state.json", "powerdns_record.m", "type"), Json("a"));
  EXPECT_THAT(Host({"plan", "config.json"}).out, HasSubstr(kNoChanges));
  // A configuration that changes letter case alone plans no change either.
  WriteText(dir_ / "config.json",
            Config(RecordObject("m", zone_, "MIXED." + zone_, "A", 300, {"192.0.2.1"})));
  EXPECT_THAT(Host({"plan", "config.json"}).out, HasSubstr(kNoChanges));
  ASSERT_EQ(Host({"destroy"}).status, 0);
  EXPECT_FALSE(OnServer(name, "A"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordChangesTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3},
                                                              support::kEveryVersion)),
                         support::ServerParamName());

}  // namespace
}  // namespace e2e_host
