/*
 * Checks the resource that owns all record sets of a zone, so that whatever is on the server but
 * not in the configuration is planned for removal. Set and ZoneRecords build configurations, and
 * Texts and Comments flatten states, configurations and server contents into comparable strings.
 * Tests without a server cover the configuration and plan checks, and scripted ones the exact
 * requests. Tests against a real server follow the cycle of refresh, plan, check and update
 * through Apply, which needs an object that has been created before. After a step they commonly
 * compare three things: the server, the state, and a further plan that must be empty.
 */
#include "powerdns/resource_powerdns_zone_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "schema/normalize.h"
#include "schema/plan.h"
#include "support/dns_query.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using schema::ResourceData;
using schema::Value;
using ::testing::HasSubstr;

// One element of record_set.
struct Set {
  std::string name, type;
  std::vector<std::string> records;
  std::vector<std::string> disabled = {};  // empty: null
  // This differs from the 3600 that the server gives the NS set of a new zone and from the 60 that
  // OneRecord uses, so a test that expects no change has to spell out the server's value.
  int64_t ttl = 300;
  Value comment = Value();

  // An empty disabled list becomes null, as if the attribute were left out, while an empty records
  // list stays an empty set. The check tells these apart, so a test that needs null records has to
  // replace the attribute itself.
  Value element() const {
    return Value::Object({{"name", Value::String(name)},
                          {"type", Value::String(type)},
                          {"ttl", Value::Int(ttl)},
                          {"records", strSet(records)},
                          {"disabled_records", disabled.empty() ? Value() : strSet(disabled)},
                          {"comment", comment}});
  }
};

// A powerdns_zone_records object.
struct ZoneRecords {
  std::string zone;
  std::vector<Set> sets;
  std::vector<std::pair<std::string, std::string>> ignore = {};  // name, type ("" for null)
  Value max_delete_percent = Value::Int(kDefaultMaxDeletePercent);
  // Unknown until the object exists. After a create, tests set this to the zone name, which is the
  // ID, before they plan again.
  Value id = Value::Unknown();
  Value ignore_dnssec = Value::Bool(true);

  // An empty ignore list becomes null, but an empty list of sets stays an empty set, which means a
  // zone without managed sets. In a rule, an empty name or type becomes null.
  Value object() const {
    std::vector<Value> elements;
    for (const Set& s : sets) elements.push_back(s.element());
    std::vector<Value> rules;
    for (const auto& [name, type] : ignore) {
      rules.push_back(Value::Object({{"name", name.empty() ? Value() : Value::String(name)},
                                     {"type", type.empty() ? Value() : Value::String(type)}}));
    }
    return Value::Object({{"id", id},
                          {"zone", Value::String(zone)},
                          {"record_set", Value::Set(std::move(elements))},
                          {"ignore", rules.empty() ? Value() : Value::Set(std::move(rules))},
                          {"ignore_dnssec_records", ignore_dnssec},
                          {"max_delete_percent", max_delete_percent}});
  }
};

// "name type content[ (disabled)] ttl" of each element of a record_set value.
std::set<std::string> Texts(const Value& sets) {
  std::set<std::string> out;
  // A null or unknown value has no elements to walk, so it reads as no records.
  if (sets.kind() != Value::Kind::kSet) return out;
  for (const Value& e : sets.elements()) {
    for (const char* key : {"records", "disabled_records"}) {
      for (const std::string& content : strings(e.Get(key))) {
        out.insert(absl::StrFormat("%s %s %s%s %d", e.Get("name").str(), e.Get("type").str(),
                                   content, key[0] == 'd' ? " (disabled)" : "",
                                   *e.Get("ttl").number().AsInt()));
      }
    }
  }
  return out;
}

// The comments of a state's record sets by name; a set whose comment is null is left out.
std::map<std::string, std::string> Comments(const Value& state) {
  // The key is the name without the type: with comments on two types of one name, the later would
  // overwrite the earlier. The tests therefore comment one type per name.
  std::map<std::string, std::string> out;
  for (const Value& e : state.Get("record_set").elements()) {
    if (e.Get("comment").kind() == Value::Kind::kString) {
      out[e.Get("name").str()] = e.Get("comment").str();
    }
  }
  return out;
}

// Goes through the same elements as a configuration does, so that expected and actual texts are
// spelled by one piece of code.
std::set<std::string> Texts(const std::vector<Set>& sets) {
  std::vector<Value> elements;
  for (const Set& s : sets) elements.push_back(s.element());
  return Texts(Value::Set(std::move(elements)));
}

// ---- Plan-time checks ----

class ZoneRecordsCheckTest : public ::testing::Test {
 protected:
  // Built without a client: the configuration and plan checks below work on values alone.
  schema::Resource resource_ = ResourcePDNSZoneRecords();
};

TEST_F(ZoneRecordsCheckTest, ConfigurationsRefusedWithWhatToWrite) {
  const std::string z = "example.com.";
  struct Case {
    const char* name;
    ZoneRecords config;
    std::string attribute, message;  // empty: no error
  };
  const Case kCases[] = {
      {"a valid zone",
       {z, {{z, "NS", {"ns1.example.net."}}, {"www." + z, "A", {"192.0.2.1"}}}},
       "",
       ""},
      {"a set twice",
       {z, {{"www." + z, "A", {"192.0.2.1"}}, {"WWW." + z, "a", {"192.0.2.2"}}}},
       "record_set",
       "is declared more than once"},
      {"a set without records",
       {z, {{"www." + z, "A", {}}}},
       "record_set.records",
       "records is empty"},
      {"only disabled records is a set", {z, {{"www." + z, "A", {}, {"192.0.2.1"}}}}, "", ""},
      {"a name outside the zone",
       {z, {{"www.example.net.", "A", {"192.0.2.1"}}}},
       "record_set.name",
       "outside the zone"},
      {"a content the type refuses",
       {z, {{"www." + z, "A", {"not-an-address"}}}},
       "record_set.records",
       ""},
      {"the apex SOA", {z, {{z, "SOA", {"a. b. 1 2 3 4 5"}}}}, "record_set", "also left alone"},
      {"a set an ignore rule names",
       {z, {{"_acme-challenge." + z, "TXT", {"\"t\""}}}, {{"_acme-challenge.*", "TXT"}}},
       "record_set",
       "also left alone"},
      {"an ignore rule of nothing", {z, {}, {{"", ""}}}, "ignore", "without name and type"},
      {"a CNAME beside other data",
       {z, {{"www." + z, "CNAME", {"target.example.net."}}, {"www." + z, "A", {"192.0.2.1"}}}},
       "record_set.type",
       "also holds A"},
      {"a CNAME beside nothing", {z, {{"www." + z, "CNAME", {"target.example.net."}}}}, "", ""},
      {"a share past 100", {z, {}, {}, Value::Int(101)}, "max_delete_percent", "outside 0 to 100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto errors = resource_.check_config(c.config.object());
    if (c.attribute.empty()) {
      // The text after << is evaluated only when the expectation fails, so front() is not called
      // on an empty list.
      EXPECT_TRUE(errors.empty()) << errors.front().attribute << ": " << errors.front().message;
      continue;
    }
    ASSERT_FALSE(errors.empty());
    // The first error is the one compared, so a check that reports several must put the expected
    // one first.
    EXPECT_EQ(errors.front().attribute, c.attribute);
    EXPECT_THAT(errors.front().message, HasSubstr(c.message));
  }
  // records and disabled_records both left out.
  const Value bare = ZoneRecords{z, {{"www." + z, "A", {}}}}.object();
  // Set::element() writes an empty set for records, not null, so the attribute is replaced by hand
  // here. Both attributes missing gives another message than an empty records list does in the
  // table above.
  const Value element = bare.Get("record_set").elements().front().With("records", Value());
  const auto errors = resource_.check_config(bare.With("record_set", Value::Set({element})));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().attribute, "record_set.records");
  EXPECT_THAT(errors.front().message, HasSubstr("\"www.example.com.\" A holds no records"));
}

// 20 sets in the prior state: the apex NS and 19 A sets a0 ... a18.
ZoneRecords TwentySets(const std::string& zone) {
  // The NS set stays at index 0 and a0 to a18 follow at 1 to 19, so tests can erase a range by
  // index. With 20 sets, each one is worth 5% of the zone.
  ZoneRecords prior{zone, {{zone, "NS", {"ns1.example.net."}}}};
  for (int i = 0; i < 19; ++i) {
    prior.sets.push_back({absl::StrFormat("a%d.%s", i, zone), "A", {"192.0.2.1"}});
  }
  return prior;
}

// The plan check: the apex NS set is never deleted, more than max_delete_percent of the sets
// only with a higher setting; sets an ignore rule now leaves alone are not deleted.
TEST_F(ZoneRecordsCheckTest, DeletionsPastTheShareAreRefusedAtPlan) {
  const std::string z = "example.com.";
  const ZoneRecords prior = TwentySets(z);
  // Removes count sets from index first on, in a copy, so that prior stays whole for the
  // comparison. The sum of both must not pass 20.
  auto without = [&](int first, int count, Value percent = Value::Int(30)) {
    ZoneRecords planned = prior;
    planned.sets.erase(planned.sets.begin() + first, planned.sets.begin() + first + count);
    planned.max_delete_percent = percent;
    return planned;
  };
  // The same seven sets are missing as in the refused case, but the new rule covers them, so they
  // count as let go and not as deleted. The rule also matches a sets that are still declared,
  // which the configuration check would refuse; only the plan check runs here.
  ZoneRecords ignored = without(1, 7);
  ignored.ignore = {{"a*", "A"}};
  // One set of 20 is 5%, far below the limit, so the error can come only from the protection of
  // the apex NS set.
  ZoneRecords no_ns = without(0, 1);

  struct Case {
    const char* name;
    ZoneRecords planned;
    std::vector<std::string> in_message;  // empty: passes
  };
  // The limit itself is allowed: 6 of 20 is 30% and passes, 7 of 20 is 35% and is refused. Erasing
  // seven sets from index 1 on removes a0 to a6, the first and last of which the message must
  // list.
  const Case kCases[] = {
      {"30% deleted", without(1, 6), {}},
      {"35% deleted",
       without(1, 7),
       {"deletes 7 of the zone's 20 record sets (35%)", "max_delete_percent = 30",
        "\"a0.example.com.\" A", "\"a6.example.com.\" A"}},
      {"35% with the setting at 40", without(1, 7, Value::Int(40)), {}},
      {"no longer managed, not deleted", ignored, {}},
      {"the apex NS set", no_ns, {"apex NS set \"example.com.\" NS", "ignore rule"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const schema::PlanFindings found =
        resource_.check_plan(prior.object(), c.planned.object(), schema::Meta());
    if (c.in_message.empty()) {
      EXPECT_TRUE(found.errors.empty()) << found.errors.front().message;
      continue;
    }
    // One error has to carry all the parts: the count, the share, the setting and the sets
    // concerned.
    ASSERT_EQ(found.errors.size(), 1u);
    EXPECT_EQ(found.errors.front().attribute, "record_set");
    for (const std::string& part : c.in_message) {
      EXPECT_THAT(found.errors.front().message, HasSubstr(part));
    }
  }
  // A new object deletes nothing.
  EXPECT_TRUE(
      resource_.check_plan(Value(), without(0, 20).object(), schema::Meta()).errors.empty());
}

// A text the server would store otherwise (U+FFFD for each byte that is not UTF-8) is warned of.
TEST_F(ZoneRecordsCheckTest, TextThatIsNotUtf8IsWarnedOf) {
  const std::string z = "example.com.";
  struct Case {
    const char* comment;
    const char* warning;  // nullptr: none
  };
  // The lone byte 0xe9 would start a longer UTF-8 sequence that never comes; it stands at offset
  // 3, after c, a and f. The message must show it as the four characters \xe9. The second text has
  // the same letter as the valid pair c3 a9.
  const Case kCases[] = {
      {"caf\xe9", "record_set \"caf\\xe9\" is not valid UTF-8 (byte 0xe9 at offset 3)"},
      {"caf\xc3\xa9", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.comment);
    const ZoneRecords planned{
        z, {{"www." + z, "A", {"192.0.2.1"}, {}, 300, Value::String(c.comment)}}};
    const auto warnings = resource_.check_plan(Value(), planned.object(), schema::Meta()).warnings;
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings.front(), HasSubstr(c.warning));
  }
}

// ---- The PATCH an apply sends ----

class ZoneRecordsScriptedTest : public ScriptedCallbackTest<ResourcePDNSZoneRecords> {};

// An A that becomes a CNAME and a renamed set go in one PATCH, DELETEs first; a set that stays
// as it was is not sent. A changed set writes what changed: a comment alone is a REPLACE
// without records, records alone leave the comment out; a new set writes both, "" as none.
TEST_F(ZoneRecordsScriptedTest, OnePatchOfTheChangedSetsDeletesFirst) {
  // Requests other than the PATCH get an empty zone, which is enough here because the test looks
  // at what is sent and not at the resulting state.
  Script([](const support::RecordedRequest& r) {
    if (r.method == "PATCH") return Reply(204);
    return Reply(200, R"({"name":"example.com.","rrsets":[]})");
  });
  const std::string z = "example.com.";
  // The tests below address these sets by index: 1 changes its type, 2 its name, 4 its comment and
  // 5 its records, while 0 and 3 stay as they are.
  ZoneRecords prior{z,
                    {{z, "NS", {"ns1.example.net."}},
                     {"www." + z, "A", {"192.0.2.1"}},
                     {"old." + z, "TXT", {"\"x\""}},
                     {"keep." + z, "A", {"192.0.2.9"}},
                     {"said." + z, "A", {"192.0.2.3"}, {"192.0.2.4"}, 300, Value::String("old")},
                     {"more." + z, "A", {"192.0.2.5"}, {}, 300, Value::String("stays")}}};
  prior.id = Value::String(z);
  ZoneRecords planned = prior;
  planned.sets[1] = {"www." + z, "CNAME", {"target.example.net."}};
  planned.sets[2].name = "new." + z;
  planned.sets[4].comment = Value::String("new");
  planned.sets[5].records.push_back("192.0.2.6");
  // Two of the six prior sets are deleted, www A and old TXT, about 33% and under this limit. The
  // setting itself leaves no trace in the PATCH.
  planned.max_delete_percent = Value::Int(60);
  ResourceData d(&resource_.attributes, prior.object(), planned.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsUpdate(d, *client_));

  std::vector<std::string> patches;
  // Other requests are passed over, so that reads may come and go; what counts is a single PATCH.
  // Split in two, the server could refuse the CNAME or be left halfway.
  for (const auto& r : Requests()) {
    if (r.method == "PATCH") patches.push_back(r.body);
  }
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(
      patches[0],
      R"({"rrsets":[)"
      R"({"name":"old.example.com.","type":"TXT","changetype":"DELETE","ttl":0},)"
      R"({"name":"www.example.com.","type":"A","changetype":"DELETE","ttl":0},)"
      R"({"name":"new.example.com.","type":"TXT","changetype":"REPLACE","ttl":300,"records":[)"
      R"({"name":"new.example.com.","type":"TXT","content":"\"x\"","ttl":300,)"
      R"("disabled":false,"set-ptr":false}],"comments":[]},)"
      R"({"name":"www.example.com.","type":"CNAME","changetype":"REPLACE","ttl":300,"records":[)"
      R"({"name":"www.example.com.","type":"CNAME","content":"target.example.net.","ttl":300,)"
      R"("disabled":false,"set-ptr":false}],"comments":[]},)"
      R"({"name":"said.example.com.","type":"A","changetype":"REPLACE","ttl":300,)"
      R"("comments":[{"content":"new","account":""}]},)"
      R"({"name":"more.example.com.","type":"A","changetype":"REPLACE","ttl":300,"records":[)"
      R"({"name":"more.example.com.","type":"A","content":"192.0.2.6","ttl":300,)"
      R"("disabled":false,"set-ptr":false},)"
      R"({"name":"more.example.com.","type":"A","content":"192.0.2.5","ttl":300,)"
      R"("disabled":false,"set-ptr":false}]}]})");
}

// A refresh is one GET of the whole zone, whatever the number of sets; a zone gone leaves no ID.
TEST_F(ZoneRecordsScriptedTest, RefreshIsOneWholeZoneGet) {
  // Captured by reference, so flipping this later makes the same script answer as if the zone had
  // been deleted.
  bool gone = false;
  Script([&gone](const support::RecordedRequest&) {
    if (gone) return Reply(404, R"({"error": "Not Found"})");
    return Reply(
        200,
        R"({"name":"example.com.","rrsets":[)"
        R"({"name":"a.example.com.","type":"A","ttl":60,"records":[{"content":"192.0.2.1","disabled":false}]},)"
        R"({"name":"b.example.com.","type":"A","ttl":60,"records":[{"content":"192.0.2.2","disabled":true}],)"
        R"("comments":[{"content":"off","account":"","modified_at":1},{"content":"since May","account":"x","modified_at":2}]}]})");
  });
  // The stored object lists no sets, so whatever the state holds after the read must have come
  // from the server's answer.
  ZoneRecords stored{"example.com.", {}};
  stored.id = Value::String("example.com.");
  ResourceData d = Stored(stored.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsRead(d, *client_));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].method, "GET");
  EXPECT_EQ(Requests()[0].target, "/api/v1/servers/localhost/zones/example.com.");
  const Value state = schema::StateFromData(d, stored.object());
  EXPECT_EQ(Texts(state.Get("record_set")),
            (std::set<std::string>{"a.example.com. A 192.0.2.1 60",
                                   "b.example.com. A 192.0.2.2 (disabled) 60"}));
  // The two comments of one set become one text joined by a newline; their accounts and times are
  // not part of it. The set without comments is missing from the map because its comment is null.
  EXPECT_EQ(Comments(state),
            (std::map<std::string, std::string>{{"b.example.com.", "off\nsince May"}}))
      << "a set without comments holds null";

  gone = true;
  ResourceData again = Stored(stored.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsRead(again, *client_));
  // The read succeeds and reports the missing zone through an empty ID, so a zone deleted
  // elsewhere does not make the refresh fail.
  EXPECT_EQ(again.Id(), "");
}

// ---- Against the real server, on each backend ----

// A set of one record, written beside the configuration.
pdns_api::ResourceRecordSet OneRecord(const std::string& name, const char* type,
                                      const char* content, int64_t ttl = 60) {
  // Name, type and TTL are filled in on both the set and its record. The record is enabled; tests
  // that need a disabled one change or add records afterwards.
  pdns_api::ResourceRecordSet set;
  set.Name = name;
  set.Type = type;
  set.TTL = ttl;
  pdns_api::Record record;
  record.Name = name;
  record.Type = type;
  record.Content = content;
  record.TTL = ttl;
  set.Records.push_back(record);
  return set;
}

class ZoneRecordsServerTest : public ::testing::TestWithParam<support::Backend> {
 protected:
  void SetUp() override {
    auto client = SharedServerClient({GetParam()});
    ASSERT_TRUE(client) << client.error().message();
    // Reached only when the assertion above holds. If it fails, the test body does not run and
    // TearDown has no zones to delete, so the null client is not used.
    client_ = std::move(*client);
  }

  // A new zone with the apex NS set `ns1.example.net.`, deleted when the test ends.
  std::string NewZone(const char* label) {
    const std::string zone = support::UniqueZone(label);
    pdns_api::ZoneInfo info;
    info.Name = zone;
    info.Kind = "Native";
    info.Nameservers = {"ns1.example.net."};
    // This is an EXPECT because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one. A failure is recorded and the test goes on.
    EXPECT_TRUE(pdns_api::CreateZone(*client_, info).ok());
    zones_.push_back(zone);
    return zone;
  }
  void TearDown() override {
    // The result is dropped, as a test may already have deleted its zone.
    for (const auto& zone : zones_) (void)pdns_api::DeleteZone(*client_, zone);
  }

  // Every record of the zone but the SOA, as Texts spells them.
  std::set<std::string> OnServer(const std::string& zone) {
    std::set<std::string> out;
    auto records = pdns_api::ListRecords(*client_, zone);
    EXPECT_TRUE(records) << records.error().message();
    // The EXPECT above does not stop the function, so the error case has to leave before the
    // result is dereferenced.
    if (!records) return out;
    for (const auto& r : *records) {
      // The SOA is not managed by the resource, and with it left out the result can be compared
      // directly with the texts of a configuration.
      if (r.Type == "SOA") continue;
      out.insert(absl::StrFormat("%s %s %s%s %d", r.Name, r.Type, r.Content,
                                 r.Disabled ? " (disabled)" : "", r.TTL));
    }
    return out;
  }

  // The comments on the zone's sets by name, each set's joined by newlines.
  std::map<std::string, std::string> CommentsOnServer(const std::string& zone) {
    // Comments belong to sets and not to records, so they are read from the whole zone and not
    // from the record list used by OnServer.
    std::map<std::string, std::string> out;
    auto info = pdns_api::GetZone(*client_, zone);
    EXPECT_TRUE(info) << info.error().message();
    if (!info) return out;
    for (const auto& set : info->ResourceRecordSets) {
      if (!set.Comments) continue;
      for (const auto& c : *set.Comments) {
        // The lookup creates an empty text for a new name, so the first comment is added without a
        // newline and later ones with it: "off" and "since May" become "off\nsince May".
        std::string& text = out[set.Name];
        text += (text.empty() ? "" : "\n") + c.Content;
      }
    }
    return out;
  }

  // The state a refresh of `stored` leaves.
  Value Refreshed(const Value& stored) {
    // There is no planned object in a refresh. The stored object is passed again when the state is
    // built, as the base for what the read leaves.
    ResourceData read(&resource_.attributes, stored, Value());
    EXPECT_TRUE(ResourcePDNSZoneRecordsRead(read, *client_));
    return schema::StateFromData(read, stored);
  }

  // Refresh of `stored`, then the plan to `config`, then (when it changes) the check and the
  // apply: the state afterwards.
  Value Apply(const Value& stored, const ZoneRecords& config) {
    // The refresh comes first so that changes made outside the configuration are part of what the
    // plan compares. Planning from the stored state would miss them.
    const Value refreshed = Refreshed(stored);
    const schema::Plan plan = schema::PlanChange(resource_, refreshed, config.object());
    if (!plan.changed) return refreshed;
    // A finding is recorded as a test failure but does not stop the update. Tests of a refusal
    // therefore call the check themselves and not through here.
    const schema::PlanFindings found = resource_.check_plan(refreshed, plan.planned, meta_);
    EXPECT_TRUE(found.errors.empty()) << found.errors.front().message;
    ResourceData d(&resource_.attributes, refreshed, plan.planned);
    // This updates and does not create, so callers must have created the object first and given
    // the configuration its ID.
    auto ok = ResourcePDNSZoneRecordsUpdate(d, *client_);
    EXPECT_TRUE(ok) << ok.error().message();
    return schema::StateFromData(d, plan.planned);
  }

  // ResourceData is handed a pointer to the attributes in here, so this has to outlive the data
  // objects made from it.
  schema::Resource resource_ = ResourcePDNSZoneRecords();
  std::shared_ptr<const pdns_api::Client> client_;
  schema::Meta meta_;
  std::vector<std::string> zones_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ZoneRecordsServerTest,
                         ::testing::Values(support::Backend::kSqlite3,
                                           support::Backend::kPostgresql),
                         support::BackendParamName());

// One apply per step: A to CNAME at one name (two PATCHes would be refused: "Conflicts with
// pre-existing RRset"), back again, a rename, a set made outside the configuration removed, and
// one left alone by an ignore rule; each leaves the server as configured and plans no change.
TEST_P(ZoneRecordsServerTest, WholeZoneChangesInOneApplyEach) {
  const std::string z = NewZone("whole");
  const Set ns{z, "NS", {"ns1.example.net."}};
  const Set mail{"mail." + z, "AAAA", {"2001:DB8::1"}};  // stored as 2001:db8::1
  ZoneRecords config{z,
                     {ns, {"www." + z, "A", {"192.0.2.1"}}, {"old." + z, "TXT", {"\"x\""}}, mail}};
  // Each step deletes at most one of four or five sets, 25% at the most, so this limit stays out
  // of the way.
  config.max_delete_percent = Value::Int(50);

  ResourceData created(&resource_.attributes, Value(), config.object());
  auto ok = ResourcePDNSZoneRecordsCreate(created, *client_);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(created.Id(), z);
  Value state = schema::StateFromData(created, config.object());
  // The state keeps the address as configured, 2001:DB8::1, although the server stores it in lower
  // case. Taking over the server's spelling would make each later plan show a change.
  EXPECT_EQ(Texts(state.Get("record_set")), Texts(config.sets));

  struct Step {
    const char* name;
    std::vector<Set> sets;
    std::vector<std::pair<std::string, std::string>> ignore = {};
    std::vector<std::string> made_outside = {};  // TXT sets written beside the configuration
    std::vector<std::string> also_on_server = {};
  };
  const Step kSteps[] = {
      {"A to CNAME",
       {ns, {"www." + z, "CNAME", {"target.example.net."}}, {"old." + z, "TXT", {"\"x\""}}, mail}},
      {"CNAME to A", {ns, {"www." + z, "A", {"192.0.2.2"}}, {"old." + z, "TXT", {"\"x\""}}, mail}},
      {"rename", {ns, {"www." + z, "A", {"192.0.2.2"}}, {"new." + z, "TXT", {"\"x\""}}, mail}},
      {"drift removed",
       {ns, {"www." + z, "A", {"192.0.2.2"}}, {"new." + z, "TXT", {"\"x\""}}, mail},
       {},
       {"drift." + z}},
      {"drift ignored",
       {ns, {"www." + z, "A", {"192.0.2.2"}}, {"new." + z, "TXT", {"\"x\""}}, mail},
       {{"_acme-challenge.*", "TXT"}},
       {"_acme-challenge." + z},
       {"_acme-challenge." + z + " TXT \"token\" 60"}},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    for (const std::string& name : step.made_outside) {
      // Written before Apply, whose refresh then finds it as a set that the configuration does not
      // know.
      ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, z, OneRecord(name, "TXT", "\"token\"")));
    }
    config.sets = step.sets;
    config.ignore = step.ignore;
    config.id = Value::String(z);
    state = Apply(state, config);

    std::set<std::string> want;
    for (const std::string& t : Texts(step.sets)) {
      // The one text that differs between configuration and server: the address is expected in the
      // server's lower-case form, the rest as written.
      want.insert(t == "mail." + z + " AAAA 2001:DB8::1 300" ? "mail." + z + " AAAA 2001:db8::1 300"
                                                             : t);
    }
    want.insert(step.also_on_server.begin(), step.also_on_server.end());
    // In the last step the ignored set must still be on the server, while the state compared next
    // must not contain it.
    EXPECT_EQ(OnServer(z), want);
    EXPECT_EQ(Texts(state.Get("record_set")), Texts(step.sets));
    // Refreshes once more before planning, so this also proves that reading back the server's
    // spelling is not taken for a change.
    EXPECT_FALSE(schema::PlanChange(resource_, Refreshed(state), config.object()).changed);
  }
}

// A set made outside the configuration shows in the next plan as one to remove.
TEST_P(ZoneRecordsServerTest, DriftShowsInThePlan) {
  const std::string z = NewZone("drift");
  ZoneRecords config{z, {{z, "NS", {"ns1.example.net."}}, {"www." + z, "A", {"192.0.2.1"}}}};
  ResourceData created(&resource_.attributes, Value(), config.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsCreate(created, *client_));
  const Value state = schema::StateFromData(created, config.object());

  // Written after the state was taken, so neither the state nor the configuration knows of it
  // until the refresh below.
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, z, OneRecord("extra." + z, "A", "192.0.2.7")));

  const Value refreshed = Refreshed(state);
  EXPECT_TRUE(Texts(refreshed.Get("record_set")).contains("extra." + z + " A 192.0.2.7 60"));
  config.id = Value::String(z);
  const schema::Plan plan = schema::PlanChange(resource_, refreshed, config.object());
  ASSERT_TRUE(plan.changed);
  // The planned sets are the configured ones without the extra set, and that absence is what the
  // removal consists of.
  EXPECT_EQ(Texts(plan.planned.Get("record_set")), Texts(config.sets));
}

// 35% of the zone's sets: refused at plan, then applied with max_delete_percent = 40.
TEST_P(ZoneRecordsServerTest, ALargeDeletionNeedsTheSetting) {
  const std::string z = NewZone("share");
  ZoneRecords config = TwentySets(z);
  ResourceData created(&resource_.attributes, Value(), config.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsCreate(created, *client_));
  const Value state = schema::StateFromData(created, config.object());

  // Erases indexes 1 to 7, the sets a0 to a6, and keeps the NS set at index 0: 7 of 20 is 35%.
  config.sets.erase(config.sets.begin() + 1, config.sets.begin() + 8);
  config.id = Value::String(z);
  const schema::Plan refused = schema::PlanChange(resource_, state, config.object());
  const schema::PlanFindings found = resource_.check_plan(state, refused.planned, meta_);
  ASSERT_EQ(found.errors.size(), 1u);
  EXPECT_THAT(found.errors.front().message, HasSubstr("max_delete_percent"));
  // Planning and checking write nothing, so all 20 sets are still there after the refusal.
  EXPECT_EQ(OnServer(z).size(), 20u);

  config.max_delete_percent = Value::Int(40);
  const Value after = Apply(state, config);
  // 20 sets less the 7 deleted, with one record in each.
  EXPECT_EQ(OnServer(z).size(), 13u);
  EXPECT_EQ(Texts(after.Get("record_set")), Texts(config.sets));
}

// A comment is the set's own, changed in place: alone, it is written without records, so a
// record made beside a plan stays (the next plan shows it); with records, it stays; null is
// none. A set whose records are all disabled reads as present, with its comment. Each step
// plans no change afterwards.
TEST_P(ZoneRecordsServerTest, CommentsChangeInPlace) {
  const std::string z = NewZone("comment");
  const std::string www = "www." + z, off = "off." + z;
  const Set ns{z, "NS", {"ns1.example.net."}};
  Set web{www, "A", {"192.0.2.1"}, {"192.0.2.2"}, 300, Value::String("first")};
  // All records of this set are disabled. It stays unchanged through the test, so its comment in
  // the expected maps shows that changes to one set leave the other alone.
  const Set all_off{off, "A", {}, {"192.0.2.3"}, 300, Value::String("all off")};
  ZoneRecords config{z, {ns, web, all_off}};
  ResourceData created(&resource_.attributes, Value(), config.object());
  auto ok = ResourcePDNSZoneRecordsCreate(created, *client_);
  ASSERT_TRUE(ok) << ok.error().message();
  Value state = schema::StateFromData(created, config.object());
  config.id = Value::String(z);
  const std::map<std::string, std::string> first{{www, "first"}, {off, "all off"}};
  EXPECT_EQ(CommentsOnServer(z), first);
  EXPECT_EQ(Comments(state), first);

  // The comment alone, planned before another record came to the set.
  pdns_api::ResourceRecordSet beside = OneRecord(www, "A", "192.0.2.1", 300);
  for (const auto& [content, disabled] : {std::pair{"192.0.2.2", true}, {"192.0.2.9", false}}) {
    beside.Records.push_back({.Name = www, .Type = "A", .Content = content, .Disabled = disabled});
  }
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, z, beside));
  web.comment = Value::String("second");
  config.sets = {ns, web, all_off};
  // Planned from the old state on purpose, without the refresh that Apply would do: the plan sees
  // a changed comment and knows nothing of 192.0.2.9.
  const schema::Plan comment_only = schema::PlanChange(resource_, state, config.object());
  ASSERT_TRUE(comment_only.changed);
  ResourceData d(&resource_.attributes, state, comment_only.planned);
  ok = ResourcePDNSZoneRecordsUpdate(d, *client_);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(CommentsOnServer(z),
            (std::map<std::string, std::string>{{www, "second"}, {off, "all off"}}));
  // Had the update sent the planned records as well, the replace would have wiped out this one.
  EXPECT_TRUE(OnServer(z).contains(www + " A 192.0.2.9 300")) << "the records were written";
  state = schema::StateFromData(d, comment_only.planned);

  struct Step {
    const char* name;
    Set web;
    std::map<std::string, std::string> comments;
  };
  const Step kSteps[] = {
      {"the record made beside removed, the comment kept",
       {www, "A", {"192.0.2.1"}, {"192.0.2.2"}, 300, Value::String("second")},
       {{www, "second"}, {off, "all off"}}},
      {"the TTL alone",
       {www, "A", {"192.0.2.1"}, {"192.0.2.2"}, 600, Value::String("second")},
       {{www, "second"}, {off, "all off"}}},
      {"records and comment",
       {www, "A", {"192.0.2.4"}, {"192.0.2.2"}, 600, Value::String("third\nline")},
       {{www, "third\nline"}, {off, "all off"}}},
      {"null is none", {www, "A", {"192.0.2.4"}, {"192.0.2.2"}, 600}, {{off, "all off"}}},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    config.sets = {ns, step.web, all_off};
    state = Apply(state, config);
    EXPECT_EQ(CommentsOnServer(z), step.comments);
    EXPECT_EQ(Comments(state), step.comments);
    EXPECT_EQ(OnServer(z), Texts(config.sets));
    EXPECT_FALSE(schema::PlanChange(resource_, Refreshed(state), config.object()).changed);
  }
}

// The signer's data (a DNSKEY set, as a presigned zone holds; PowerDNS 4.7 takes one in a
// PATCH) is left alone by default: neither in the state nor deleted. With
// ignore_dnssec_records = false it is a set like the others: the apply of the setting reads it,
// and the next plan shows its removal.
TEST_P(ZoneRecordsServerTest, DnssecDataIsLeftAloneUnlessAsked) {
  const std::string z = NewZone("signer");
  constexpr char kKey[] =
      "257 3 13 "
      "mdsswUyr3DPW132mOi8V9xESWE8jTo0dxCjjnopKl+GqJxpVXckHAeF+KkxLbxILfDLUT0rAK9iUzy1L53eKGQ==";
  const std::string dnskey = absl::StrFormat("%s DNSKEY %s 3600", z, kKey);  // as Texts spells it
  // The key is in place before the resource first writes to the zone, so the create already has to
  // leave it alone.
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, z, OneRecord(z, "DNSKEY", kKey, 3600)));
  ZoneRecords config{z, {{z, "NS", {"ns1.example.net."}}, {"www." + z, "A", {"192.0.2.1"}}}};
  ResourceData created(&resource_.attributes, Value(), config.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsCreate(created, *client_));
  Value state = schema::StateFromData(created, config.object());
  config.id = Value::String(z);
  // The last apply deletes the DNSKEY set, one of three sets and so about 33%, which this limit
  // allows.
  config.max_delete_percent = Value::Int(50);

  state = Apply(state, config);
  EXPECT_EQ(Texts(state.Get("record_set")), Texts(config.sets));
  EXPECT_TRUE(OnServer(z).contains(dnskey));

  config.ignore_dnssec = Value::Bool(false);
  // The configuration does not declare the key, yet this apply only brings it into the state.
  // Deleting it at once would remove data that no plan had listed.
  state = Apply(state, config);
  EXPECT_TRUE(Texts(state.Get("record_set")).contains(dnskey));
  EXPECT_TRUE(OnServer(z).contains(dnskey)) << "deleted before a plan showed it";
  // Now the refreshed state holds the key, so the plan can show its removal and the update carries
  // it out.
  state = Apply(state, config);
  EXPECT_EQ(OnServer(z), Texts(config.sets));
}

// A zone the server signs itself holds no signer's data to leave alone: its DNSKEY set is
// answered over DNS but listed by no GET, so with ignore_dnssec_records = false the state
// holds the zone's own sets only.
class ZoneRecordsSignedTest : public ::testing::TestWithParam<support::ServerOptions> {};

INSTANTIATE_TEST_SUITE_P(Servers, ZoneRecordsSignedTest,
                         ::testing::Values(support::ServerOptions{.dnssec = support::Dnssec::kOn},
                                           support::ServerOptions{.version = support::Version::k5_1,
                                                                  .dnssec = support::Dnssec::kOn}),
                         support::ServerParamName());

TEST_P(ZoneRecordsSignedTest, ASignedZoneListsNoSignerData) {
  auto pdns = support::PdnsServer::Shared(GetParam());
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto client = pdns_api::NewClient((*pdns)->url(), (*pdns)->api_key(), {});
  ASSERT_TRUE(client) << client.error().message();
  const std::string z = support::UniqueZone("signed");
  pdns_api::ZoneInfo info;
  info.Name = z;
  info.Kind = "Native";
  info.Nameservers = {"ns1.example.net."};
  info.DNSSec = true;
  ASSERT_TRUE(pdns_api::CreateZone(**client, info).ok());

  auto dns = support::DnsQuery((*pdns)->dns_port(), z, "DNSKEY");
  ASSERT_TRUE(dns) << dns.error().message();
  // Without this proof that the zone is signed, the last expectation would also hold for a plain
  // zone and show nothing.
  EXPECT_FALSE(dns->OfType("DNSKEY").empty()) << "the zone is not signed";
  const schema::Resource resource = ResourcePDNSZoneRecords();
  ZoneRecords stored{z, {}};
  stored.id = Value::String(z);
  // With the filter off, a DNSKEY missing from the state is missing because the server does not
  // list it, not because the resource left it out.
  stored.ignore_dnssec = Value::Bool(false);
  ResourceData read(&resource.attributes, stored.object(), Value());
  ASSERT_TRUE(ResourcePDNSZoneRecordsRead(read, **client));
  EXPECT_EQ(Texts(schema::StateFromData(read, stored.object()).Get("record_set")),
            std::set<std::string>{z + " NS ns1.example.net. 3600"});
  (void)pdns_api::DeleteZone(**client, z);
}

// Writing the object into a zone the server does not have fails, naming the zone: a create
// with sets to write or without (then no PATCH would have said so), an update of a setting.
TEST_P(ZoneRecordsServerTest, AZoneThatIsNotThereIsNamed) {
  const std::string missing = support::UniqueZone("missing");
  const std::string gone = NewZone("gone");
  const ZoneRecords in_gone{gone, {{gone, "NS", {"ns1.example.net."}}}};
  ResourceData made(&resource_.attributes, Value(), in_gone.object());
  ASSERT_TRUE(ResourcePDNSZoneRecordsCreate(made, *client_));
  // Deleted only after the create, so the object has a proper prior state for a zone that is no
  // longer there.
  ASSERT_TRUE(pdns_api::DeleteZone(*client_, gone));
  ZoneRecords raised = in_gone;
  raised.id = Value::String(gone);
  // The only difference from the prior object. No set changes, so there is nothing to PATCH and
  // the update has to find out in another way that the zone is gone.
  raised.max_delete_percent = Value::Int(50);

  struct Case {
    const char* name;
    std::string zone;
    Value prior;
    ZoneRecords planned;
  };
  const Case kCases[] = {
      {"create with a set", missing, Value(), {missing, {{"www." + missing, "A", {"192.0.2.1"}}}}},
      {"create without sets", missing, Value(), {missing, {}}},
      {"update of a setting", gone, schema::StateFromData(made, in_gone.object()), raised},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResourceData d(&resource_.attributes, c.prior, c.planned.object());
    // A null prior means that there is no object yet, so the case is a create; the others are
    // updates.
    auto written = c.prior.is_null() ? ResourcePDNSZoneRecordsCreate(d, *client_)
                                     : ResourcePDNSZoneRecordsUpdate(d, *client_);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().message(),
                HasSubstr(absl::StrFormat("zone \"%s\" does not exist on the server", c.zone)));
  }
}

// Import by the zone's name holds every set but the SOA, disabled records included; a
// configuration of what it holds plans no change.
TEST_P(ZoneRecordsServerTest, ImportPlansNoChange) {
  const std::string z = NewZone("import");
  pdns_api::ResourceRecordSet set = OneRecord("www." + z, "A", "192.0.2.1", 120);
  // Appending a vector's own element is allowed by the standard even when the storage moves. The
  // copy takes over name, type and TTL, and the next lines change what differs.
  set.Records.push_back(set.Records.front());
  set.Records.back().Content = "192.0.2.2";
  set.Records.back().Disabled = true;
  set.Comments = {{.Content = "imported"}};
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, z, set));

  ResourceData d(&resource_.attributes, Value(), Value());
  d.SetId(z);
  auto imported = ResourcePDNSZoneRecordsImport(d, *client_);
  ASSERT_TRUE(imported) << imported.error().message();
  const Value state = schema::StateFromData(imported->front(), Value());
  EXPECT_EQ(Texts(state.Get("record_set")),
            (std::set<std::string>{z + " NS ns1.example.net. 3600", "www." + z + " A 192.0.2.1 120",
                                   "www." + z + " A 192.0.2.2 (disabled) 120"}));
  EXPECT_EQ(Comments(state), (std::map<std::string, std::string>{{"www." + z, "imported"}}));
  // The TTLs are spelled out because Set defaults to 300, while the server gave the NS set 3600
  // and the www set was written with 120. A default left in place would show up as a change.
  ZoneRecords config{
      z,
      {{z, "NS", {"ns1.example.net."}, {}, 3600},
       {"www." + z, "A", {"192.0.2.1"}, {"192.0.2.2"}, 120, Value::String("imported")}}};
  EXPECT_FALSE(schema::PlanChange(resource_, state, config.object()).changed);
  // Index 1 is the www set. With its comment null, the configuration asks for none while the state
  // still has "imported".
  config.sets[1].comment = Value();
  EXPECT_TRUE(schema::PlanChange(resource_, state, config.object()).changed)
      << "a comment left out of the configuration is one to remove";

  ResourceData missing(&resource_.attributes, Value(), Value());
  // No zone of this name was created. The import has to fail here and not return an empty object,
  // which a later apply would take for a managed zone.
  missing.SetId("missing-" + z);
  auto refused = ResourcePDNSZoneRecordsImport(missing, *client_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("does not exist on the server"));
}

}  // namespace
}  // namespace powerdns
