/*
 * Exercises the create, read, exists, update, delete and import callbacks of the zone resource,
 * first against scripted answers and then against a running server. The scripted tests turn a Zone
 * into attribute data, install an answer with Script, call a callback, and compare the recorded
 * requests, the error text and the data left behind. The declaration tests need no server: they
 * look at validation, diff suppression and planning. The server tests check results through Fetch,
 * which reads the zone by plain API requests. The last group runs once per database backend and
 * follows the zone serial.
 */
#include "powerdns/resource_powerdns_zone.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "schema/plan.h"
#include "support/pdns_server.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using schema::ResourceData;
using schema::Value;
using support::RecordedRequest;
using support::ScriptedResponse;

// Targets recorded by the scripted server are compared as full paths, so the /api/v1 part is
// included here, while Fetch further down passes its path without it.
constexpr char kZones[] = "/api/v1/servers/localhost/zones";

// A zone object as the framework hands it to a callback (account already defaulted).
struct Zone {
  // Tests build zones with designated initializers, which C++20 accepts only in declaration order,
  // so reordering these fields breaks the initializers that name several of them.
  std::string name = "example.com.";
  std::string kind = "Native";
  std::string account = "admin";
  std::vector<std::string> nameservers = {};
  std::vector<std::string> masters = {};
  // Three states matter: nullopt is planned as unknown and left out of a create, "" is a real
  // value that is sent, and other text is sent as written.
  std::optional<std::string> soa_edit_api =
      std::nullopt;  // nullopt: unknown, as planned when not configured
  // Unknown fits a zone that is still to be created. Tests that start from an existing zone
  // replace it with the ID string.
  Value id = Value::Unknown();

  Value object() const {
    // An empty list becomes a default Value() and not an empty set, the same form the plan tests
    // below use for an attribute that is not configured.
    auto set = [](const std::vector<std::string>& v) { return v.empty() ? Value() : strSet(v); };
    return Value::Object(
        {{"id", id},
         {"name", Value::String(name)},
         {"kind", Value::String(kind)},
         {"account", Value::String(account)},
         {"nameservers", set(nameservers)},
         {"masters", set(masters)},
         {"soa_edit_api", soa_edit_api ? Value::String(*soa_edit_api) : Value::Unknown()}});
  }
};

// Adds overloads that take a Zone to the base fixture's Planned and Stored. The using declarations
// are required: a function declared here hides base functions of the same name, and then the calls
// with o.object() would find no overload taking a Value.
class ZoneScriptedTest : public ScriptedCallbackTest<ResourcePDNSZone> {
 protected:
  using ScriptedCallbackTest::Planned;
  using ScriptedCallbackTest::Stored;
  ResourceData Planned(const Zone& o) { return Planned(o.object()); }
  ResourceData Stored(const Zone& o) { return Stored(o.object()); }
};

TEST_F(ZoneScriptedTest, CreateSendsMastersAsWrittenInSetOrder) {
  Script([](const RecordedRequest&) {
    return Reply(201, R"({"id":"example.com.","name":"example.com.","kind":"Slave"})");
  });
  // The masters are listed in descending order and the body below has them ascending, so the test
  // shows that the order sent is the set's and not the configuration's. The lower case kind must
  // go out unchanged although the answer says "Slave".
  Zone zone{.kind = "slave", .masters = {"10.0.0.2:5300", "10.0.0.1"}};
  ResourceData d = Planned(zone);
  LogLines log;
  ASSERT_TRUE(ResourcePDNSZoneCreate(d, *client_));
  EXPECT_EQ(d.Id(), "example.com.");

  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kZones);
  // The whole body is compared, which also fixes what is absent: nameservers is empty and
  // soa_edit_api unknown, so neither key appears, while id, url and serial go out with their empty
  // values.
  EXPECT_EQ(requests[0].body,
            R"({"id":"","name":"example.com.","url":"","kind":"slave","serial":0,)"
            R"("account":"admin","masters":["10.0.0.1","10.0.0.2:5300"]})");
  EXPECT_EQ(log.Count("Zone: example.com."), 0);  // create logs nothing
}

TEST_F(ZoneScriptedTest, CreateSendsNameserversInSetOrder) {
  // An answer that holds nothing but an id is enough for a create to succeed.
  Script([](const RecordedRequest&) { return Reply(201, R"({"id":"example.com."})"); });
  // The nameservers "l", "a" must arrive as "a", "l". With no masters that key is missing from the
  // body, and the account differs from the default so that a hard-coded one would show.
  Zone zone{.account = "ops", .nameservers = {"l", "a"}, .soa_edit_api = "DEFAULT"};
  ResourceData d = Planned(zone);
  ASSERT_TRUE(ResourcePDNSZoneCreate(d, *client_));
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"id":"","name":"example.com.","url":"","kind":"Native","serial":0,)"
            R"("account":"ops","nameservers":["a","l"],"soa_edit_api":"DEFAULT"})");
}

// Left out of the create, SOA-EDIT-API is the server's default, which the answer tells.
TEST_F(ZoneScriptedTest, CreateLeavesSoaEditApiToTheServerUnlessSet) {
  // The answer says DEFAULT in each case, also where something else was sent. A configured value
  // must therefore survive the answer, and only the unknown one may be filled from it.
  Script([](const RecordedRequest&) {
    return Reply(201, R"({"id":"example.com.","name":"example.com.","soa_edit_api":"DEFAULT"})");
  });
  struct Case {
    std::optional<std::string> planned;
    const char* sent;  // the body's end
    const char* stored;
  };
  // With nullopt the body ends right after the account and DEFAULT is stored from the answer. With
  // "" the key is sent with an empty value and "" stays stored, even though the server said
  // DEFAULT.
  const Case kCases[] = {
      {std::nullopt, R"("account":"admin"})", "DEFAULT"},
      {"", R"("account":"admin","soa_edit_api":""})", ""},
      {"INCEPTION-INCREMENT", R"("account":"admin","soa_edit_api":"INCEPTION-INCREMENT"})",
       "INCEPTION-INCREMENT"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.planned.value_or("(not configured)"));
    // Recorded requests add up over the whole test, so each round remembers the size before its
    // own call and expects exactly one more.
    const size_t before = Requests().size();
    ResourceData d = Planned(Zone{.soa_edit_api = c.planned});
    ASSERT_TRUE(ResourcePDNSZoneCreate(d, *client_));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), before + 1);
    // Comparing the end of the body proves absence too: if soa_edit_api were sent in the first
    // case, the body could not end with the account and the closing brace.
    EXPECT_TRUE(requests.back().body.ends_with(c.sent)) << requests.back().body;
    EXPECT_EQ(d.Get(kZoneSoaEditAPI), c.stored);
  }
}

TEST_F(ZoneScriptedTest, CreateChecksEveryMasterBeforeSending) {
  Script([](const RecordedRequest&) { return Reply(201, R"({"id":"example.com."})"); });
  struct Case {
    const char* master;
    const char* error;  // nullptr: accepted and sent as written
  };
  // Ports from 1 to 65535 pass, and a leading plus sign is allowed. A number that parses but is
  // out of range, such as 0, 65536 or -53, gives "Invalid port", while text that does not convert,
  // including a twenty-digit number that overflows, gives "Error converting". A bare IPv6 address
  // has many colons and still passes; "2001:db8::1::2" is no valid address and falls to the colon
  // error. Brackets are accepted around IPv6 only.
  const Case kCases[] = {
      {"10.0.0.1:0", "Invalid port value in masters atribute"},
      {"10.0.0.1:65536", "Invalid port value in masters atribute"},
      {"10.0.0.1:-53", "Invalid port value in masters atribute"},
      {"10.0.0.1:65535", nullptr},
      {"10.0.0.1:+53", nullptr},
      {"10.0.0.1:1", nullptr},
      {"10.0.0.1:", "Error converting port value in masters atribute"},
      {"10.0.0.1:53a", "Error converting port value in masters atribute"},
      {"10.0.0.1:99999999999999999999", "Error converting port value in masters atribute"},
      {"10.0.0.1:53:1", "more than one colon in <ip>:<port> string"},
      {"::1", nullptr},
      {"2001:db8::1", nullptr},
      {"[2001:db8::1]:5300", nullptr},
      {"[2001:db8::1]", nullptr},
      {"2001:db8::1::2", "more than one colon in <ip>:<port> string"},
      {"[2001:db8::1]:0", "Invalid port value in masters atribute"},
      {"[2001:db8::1]:x", "Error converting port value in masters atribute"},
      {"[2001:db8::1]5300", "values in masters list attribute must be valid IPs"},
      {"[192.0.2.1]:5300", "values in masters list attribute must be valid IPs"},
      {"[2001:db8::1", "values in masters list attribute must be valid IPs"},
      {"abc:53", "values in masters list attribute must be valid IPs"},
      {"1.2.3", "values in masters list attribute must be valid IPs"},
      {"256.0.0.1", "values in masters list attribute must be valid IPs"},
      {"", "values in masters list attribute must be valid IPs"},
      {"010.000.000.001", nullptr},
  };
  // Number of requests expected so far. An accepted case raises it by one, and a refused case must
  // leave the recorded total equal to it, which proves that the check came before the sending.
  size_t sent = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.master);
    // The kind is Slave throughout, since another kind would be refused for having masters at all
    // and hide the errors under test.
    ResourceData d = Planned(Zone{.kind = "Slave", .masters = {c.master}});
    auto status = ResourcePDNSZoneCreate(d, *client_);
    auto requests = Requests();
    if (c.error != nullptr) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
      EXPECT_EQ(requests.size(), sent);
      // No ID means that nothing is recorded as created after a refusal.
      EXPECT_EQ(d.Id(), "");
    } else {
      ASSERT_TRUE(status) << status.error().message();
      ASSERT_EQ(requests.size(), ++sent);
      EXPECT_NE(requests.back().body.find(std::string(R"("masters":[")") + c.master + R"("])"),
                std::string::npos)
          << requests.back().body;
    }
  }
}

TEST_F(ZoneScriptedTest, CreateRefusesMastersForOtherKindsAfterTheValueChecks) {
  Script([](const RecordedRequest&) { return Reply(201, R"({"id":"example.com."})"); });
  struct Case {
    const char* kind;
    std::vector<std::string> masters;
    const char* error;
  };
  // The second and third cases break two rules at once, a bad value and a kind that takes no
  // masters, and the value error must win. The kind error shows only when the values are fine, as
  // in the first case. "SLAVE" passes, so the kind is compared without regard to letter case.
  const Case kCases[] = {
      {"Native", {"10.0.0.1", "10.0.0.2:53"}, "masters attribute is supported only for Slave kind"},
      {"Master", {"10.0.0.1", "1.2.3"}, "values in masters list attribute must be valid IPs"},
      {"Native", {"10.0.0.1:0"}, "Invalid port value in masters atribute"},
      {"SLAVE", {"10.0.0.1"}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    ResourceData d = Planned(Zone{.kind = c.kind, .masters = c.masters});
    auto status = ResourcePDNSZoneCreate(d, *client_);
    if (c.error != nullptr) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    } else {
      EXPECT_TRUE(status);
    }
  }
  EXPECT_EQ(Requests().size(), 1u);  // only the SLAVE zone went out
}

TEST_F(ZoneScriptedTest, CreateResults) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    const char* id;
    const char* error;
  };
  // The first ID differs from the zone name on purpose: the ID must be taken from the answer as it
  // stands. In the second case the call fails and still sets an ID, because the zone exists on the
  // server and would otherwise be lost from the state. A 409 or 422 means nothing was created, so
  // the ID stays empty.
  const Case kCases[] = {
      {"created", Reply(201, R"({"id":"ex=2Fa.com."})"), "ex=2Fa.com.", nullptr},
      // The server made it: kept by its name when the lookup fails too (here 201 to a GET).
      {"created without id", Reply(201, R"({"id":"","name":"example.com."})"), "example.com.",
       "Error creating zone: example.com.: the server answered 201 without a usable zone "
       "document: it holds no id; the zone is kept in the state by its name (looking it up "
       "failed: Error getting zone: example.com.: the server answered 201 Created)"},
      {"conflict", Reply(409, "Conflict"), "",
       "Error creating zone: example.com.: the server answered 409 Conflict"},
      {"refused", Reply(422, R"({"error":"DNS Name 'x' is not canonical"})"), "",
       R"(Error creating zone: example.com.: the server answered 422 Unprocessable Content, reason: "DNS Name 'x' is not canonical")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same answer goes to whatever is asked, so in the case without an id the follow-up lookup
    // by GET receives the 201 as well and fails on it.
    Script([&](const RecordedRequest&) { return c.response; });
    ResourceData d = Planned(Zone{});
    auto status = ResourcePDNSZoneCreate(d, *client_);
    if (c.error != nullptr) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    } else {
      EXPECT_TRUE(status) << status.error().message();
    }
    // Checked after success and failure alike, because an error does not by itself mean an empty
    // ID.
    EXPECT_EQ(d.Id(), c.id);
  }
}

// A zone document with apex NS records, a deeper NS set and masters.
std::string zoneDocument(std::string_view kind, bool apex_ns = true) {
  // The deeper NS set comes first in the list, so code that took the first NS set it met would
  // return other.example. and fail the read test.
  std::string rrsets =
      R"([{"name":"deep.example.com.","type":"NS","ttl":60,"records":[{"content":"other.example.","disabled":false}]})";
  if (apex_ns) {
    // The text starts with a comma because it is appended to the array opened above. The two names
    // are out of order, which is harmless as the tests compare sets.
    rrsets +=
        R"(,{"name":"example.com.","type":"NS","ttl":3600,"records":[{"content":"ns2.example.net.","disabled":false},{"content":"ns1.example.net.","disabled":false}]})";
  }
  rrsets += "]";
  return absl::StrFormat(
      R"({"id":"zone-id","name":"example.com.","kind":"%s","account":"acct","soa_edit_api":"DEFAULT","masters":["10.0.0.9","10.0.0.8:53"],"rrsets":%s})",
      kind, rrsets);
}

TEST_F(ZoneScriptedTest, ReadFollowsTheKind) {
  struct Case {
    const char* kind;
    bool apex_ns;
    std::string id;
    std::vector<std::string> targets;
    // Tells apart "not touched" from "read and found empty", which is an empty set and must be
    // written to the data.
    std::optional<std::set<std::string>> nameservers;  // nullopt: left alone
    bool masters;
  };
  // The server here answers the whole zone whatever the query: the answer is cut all the same.
  // Asked by an ID other than its name, the zone's apex set is looked up by the name it answers.
  const std::string by_id = std::string(kZones) + "/zone-id?rrset_name=zone-id&rrset_type=NS";
  // When the ID is already the zone name, this single request serves both as the read of the zone
  // and as the lookup of its apex set.
  const std::string by_name =
      std::string(kZones) + "/example.com.?rrset_name=example.com.&rrset_type=NS";
  const std::set<std::string> ns = {"ns1.example.net.", "ns2.example.net."};
  // The exact kind "Slave" skips the nameservers, hence no lookup by name, and fills the masters.
  // "slave" also fills the masters but goes through the nameserver lookup. Native and Master leave
  // the masters unset. A zone without an apex set yields an empty set that still counts as set.
  const Case kCases[] = {
      {"Slave", true, "zone-id", {by_id}, std::nullopt, true},
      {"slave", true, "zone-id", {by_id, by_name}, ns, true},
      {"Native", true, "zone-id", {by_id, by_name}, ns, false},
      {"Master", false, "zone-id", {by_id, by_name}, std::set<std::string>{}, false},
      {"Slave", true, "example.com.", {by_name}, std::nullopt, true},
      {"Native", true, "example.com.", {by_name}, ns, false},
      {"Master", false, "example.com.", {by_name}, std::set<std::string>{}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s by %s", c.kind, c.id));
    Script([&](const RecordedRequest&) { return Reply(200, zoneDocument(c.kind, c.apex_ns)); });
    size_t before = Requests().size();
    // "old." is a marker: it must survive where the nameservers are left alone and vanish where
    // they are read. The stored kind is Native in each case, so the kind seen afterwards can be
    // checked against the answer.
    ResourceData d =
        Stored(Zone{.kind = "Native", .nameservers = {"old."}, .id = Value::String(c.id)});
    LogLines log;
    ASSERT_TRUE(ResourcePDNSZoneRead(d, *client_));
    EXPECT_EQ(log.Count("[DEBUG] Reading PowerDNS Zone: " + c.id), 1);

    auto requests = Requests();
    std::vector<std::string> targets;
    // Starts at the saved size so that requests of earlier cases are not mixed in.
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "GET");
      targets.push_back(requests[i].target);
    }
    EXPECT_EQ(targets, c.targets);

    EXPECT_EQ(d.Get(kZoneName), "example.com.");
    EXPECT_EQ(d.Get(kZoneKind), c.kind);
    EXPECT_EQ(d.Get(kZoneAccount), "acct");
    EXPECT_EQ(d.Get(kZoneSoaEditAPI), "DEFAULT");
    // IsSet tells whether the read wrote the attribute and not whether a value exists: for a
    // "Slave" zone it is false while Get still returns the stored "old.".
    EXPECT_EQ(d.IsSet("nameservers"), c.nameservers.has_value());
    EXPECT_EQ(strings(d.Get("nameservers")), c.nameservers.value_or(std::set<std::string>{"old."}));
    EXPECT_EQ(d.IsSet("masters"), c.masters);
    if (c.masters) {
      EXPECT_EQ(strings(d.Get("masters")), (std::set<std::string>{"10.0.0.9", "10.0.0.8:53"}));
    }
    // The document carries the id "zone-id", yet a zone stored under "example.com." keeps that ID:
    // reading does not rewrite it.
    EXPECT_EQ(d.Id(), c.id);
  }
}

TEST_F(ZoneScriptedTest, ReadFailures) {
  Script([](const RecordedRequest&) { return Reply(404, "Not Found"); });
  // The ID differs from the zone's name, which the second half needs in order to make the read
  // send two requests.
  ResourceData d = Stored(Zone{.id = Value::String("zone-id")});
  auto status = ResourcePDNSZoneRead(d, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      "Couldn't fetch PowerDNS Zone: Error getting zone: zone-id: the server answered 404 Not "
      "Found");
  // A failed fetch must not have written attributes.
  EXPECT_FALSE(d.IsSet("name"));

  // The zone answers, its listing by name does not decode.
  Script([](const RecordedRequest& r) {
    // Routes by target: the first request, by ID, gets a document, and the second one, by name,
    // gets the 500. The kind has to be one whose nameservers are read, or the second request would
    // not be sent.
    if (r.target.find("/zone-id?") != std::string::npos) return Reply(200, zoneDocument("Native"));
    return Reply(500, "not json");
  });
  status = ResourcePDNSZoneRead(d, *client_);
  ASSERT_FALSE(status);
  // Only the start is compared, as that is the part naming the failed step and the zone; the
  // underlying cause follows it.
  EXPECT_TRUE(status.error().message().starts_with(
      "couldn't fetch zone example.com. nameservers from PowerDNS: "))
      << status.error().message();
}

TEST_F(ZoneScriptedTest, Exists) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    bool exists;
    const char* error;
  };
  // A 404 is an ordinary answer here, false without an error. Other refusals must be errors,
  // because reporting false for a 401 would make an existing zone look deleted. The "{}" body
  // shows that a 200 suffices and no field is needed.
  const Case kCases[] = {
      {"found", Reply(200, "{}"), true, nullptr},
      {"gone", Reply(404, "Not Found"), false, nullptr},
      {"refused", Reply(401, R"({"error":"Unauthorized"})"), false,
       R"(Error checking PowerDNS Zone: Error getting zone: zone-id: the server answered 401 Unauthorized, reason: "Unauthorized")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Script([&](const RecordedRequest&) { return c.response; });
    ResourceData d = Stored(Zone{.id = Value::String("zone-id")});
    LogLines log;
    auto exists = ResourcePDNSZoneExists(d, *client_);
    EXPECT_EQ(log.Count("[INFO] Checking existence of PowerDNS Zone: zone-id"), 1);
    if (c.error != nullptr) {
      ASSERT_FALSE(exists);
      EXPECT_EQ(exists.error().message(), c.error);
    } else {
      ASSERT_TRUE(exists) << exists.error().message();
      EXPECT_EQ(*exists, c.exists);
    }
    auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    // The record sets are switched off in the query, since existence does not depend on them.
    EXPECT_EQ(requests.back().target, std::string(kZones) + "/zone-id?rrsets=false");
  }
}

TEST_F(ZoneScriptedTest, UpdateSendsKindAccountAndSoaEditApiTogether) {
  Script([](const RecordedRequest&) { return Reply(204); });
  // No field is at its default or empty, so a value dropped from the request body would be
  // noticed.
  const Zone prior{.kind = "Master",
                   .account = "ops",
                   .soa_edit_api = "DEFAULT",
                   .id = Value::String("zone-id")};
  // Copies the prior zone and edits the copy, so that a case differs from the prior state in just
  // the fields its lambda names.
  auto changed = [&](auto edit) {
    Zone z = prior;
    edit(z);
    return z;
  };
  struct Case {
    const char* name;
    Zone planned;
    const char* body;  // nullptr: nothing is sent
  };
  // Letter case alone in the kind is no change and sends nothing. Once another field changes, the
  // request carries kind, account and soa_edit_api together, with the kind spelled as planned:
  // "master" in the last case. A dropped soa_edit_api goes out as "" and is not left out. Name and
  // id stay empty in the body because the target names the zone.
  const Case kCases[] = {
      {"nothing changed", prior, nullptr},
      {"kind letter case only", changed([](Zone& z) { z.kind = "MASTER"; }), nullptr},
      {"kind", changed([](Zone& z) { z.kind = "Slave"; }),
       R"({"id":"","name":"","url":"","kind":"Slave","serial":0,"account":"ops","soa_edit_api":"DEFAULT"})"},
      {"account", changed([](Zone& z) { z.account = "team"; }),
       R"({"id":"","name":"","url":"","kind":"Master","serial":0,"account":"team","soa_edit_api":"DEFAULT"})"},
      {"soa_edit_api dropped", changed([](Zone& z) { z.soa_edit_api = ""; }),
       R"({"id":"","name":"","url":"","kind":"Master","serial":0,"account":"ops","soa_edit_api":""})"},
      {"account with kind case", changed([](Zone& z) {
         z.kind = "master";
         z.account = "x";
       }),
       R"({"id":"","name":"","url":"","kind":"master","serial":0,"account":"x","soa_edit_api":"DEFAULT"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t before = Requests().size();
    // The first value is the prior state and the second the planned one; the update decides from
    // their difference whether to send a request.
    ResourceData d(&resource_.attributes, prior.object(), c.planned.object());
    LogLines log;
    ASSERT_TRUE(ResourcePDNSZoneUpdate(d, *client_));
    EXPECT_EQ(log.Count("[DEBUG] Updating PowerDNS Zone: zone-id"), 1);
    auto requests = Requests();
    // This case ends here, since back() below would return a request that belongs to an earlier
    // case.
    if (c.body == nullptr) {
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "PUT");
    EXPECT_EQ(requests.back().target, std::string(kZones) + "/zone-id");
    EXPECT_EQ(requests.back().body, c.body);
  }

  Script([](const RecordedRequest&) { return Reply(422, R"({"error":"bad kind"})"); });
  // The planned kind has to differ from the prior one by more than letter case, otherwise no
  // request would be sent and the 422 would not be seen.
  ResourceData d(&resource_.attributes, prior.object(),
                 changed([](Zone& z) { z.kind = "Bogus"; }).object());
  auto status = ResourcePDNSZoneUpdate(d, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      R"(Error updating zone: zone-id: the server answered 422 Unprocessable Content, reason: "bad kind")");
}

// A refused update leaves in the data what the server still holds: the prior kind, account
// and SOA-EDIT-API, whichever of them the plan changed.
TEST_F(ZoneScriptedTest, ARefusedUpdateRestoresThePriorValues) {
  Script([](const RecordedRequest&) { return Reply(422, R"({"error":"refused"})"); });
  const Zone prior{.kind = "Master",
                   .account = "ops",
                   .soa_edit_api = "DEFAULT",
                   .id = Value::String("zone-id")};
  struct Case {
    const char* name;
    Zone planned;
  };
  // One field changes at a time and then all of them. The last case plans an empty account, so the
  // restore must also work when the planned value is "".
  const Case kCases[] = {
      {"kind", {.kind = "Native", .account = "ops", .soa_edit_api = "DEFAULT", .id = prior.id}},
      {"account", {.kind = "Master", .account = "team", .soa_edit_api = "DEFAULT", .id = prior.id}},
      {"soa_edit_api", {.kind = "Master", .account = "ops", .soa_edit_api = "", .id = prior.id}},
      {"all three", {.kind = "Native", .account = "", .soa_edit_api = "EPOCH", .id = prior.id}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResourceData d(&resource_.attributes, prior.object(), c.planned.object());
    ASSERT_FALSE(ResourcePDNSZoneUpdate(d, *client_));
    // The three fields are checked in each case, including those the plan left alone. Keeping the
    // planned values would let the state claim a change that the server refused.
    EXPECT_EQ(d.Get(kZoneKind), "Master");
    EXPECT_EQ(d.Get(kZoneAccount), "ops");
    EXPECT_EQ(d.Get(kZoneSoaEditAPI), "DEFAULT");
  }
}

TEST_F(ZoneScriptedTest, Delete) {
  Script([](const RecordedRequest&) { return Reply(204); });
  ResourceData d = Stored(Zone{.id = Value::String("zone-id")});
  {
    LogLines log;
    ASSERT_TRUE(ResourcePDNSZoneDelete(d, *client_));
    EXPECT_EQ(log.Count("[INFO] Deleting PowerDNS Zone: zone-id"), 1);
  }
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, std::string(kZones) + "/zone-id");

  Script([](const RecordedRequest&) { return Reply(404, "Not Found"); });
  // The same data is used again, and the error still names zone-id, so the successful delete did
  // not clear the ID. Unlike the existence check, a delete reports a 404 as an error.
  auto status = ResourcePDNSZoneDelete(d, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      "Error deleting PowerDNS Zone: Error deleting zone: zone-id: the server answered 404 Not "
      "Found");
}

TEST(ZoneDeclarationsTest, AccountValidatorCountsBytes) {
  const schema::Resource zone = ResourcePDNSZone();
  const schema::Attribute* account = zone.Find("account");
  ASSERT_NE(account, nullptr);
  ASSERT_TRUE(account->validator);
  std::string two_byte;
  // The character takes two bytes in UTF-8, so twenty of them make exactly the 40 bytes allowed.
  for (int i = 0; i < 20; ++i) two_byte += "\xc3\xa9";  // é
  struct Case {
    std::string value;
    bool ok;
  };
  // 40 bytes pass and 41 fail. One more two-byte character makes 42 bytes in only 21 characters,
  // and its refusal proves that bytes are counted.
  const Case kCases[] = {
      {"", true},       {std::string(40, 'a'), true},   {std::string(41, 'a'), false},
      {two_byte, true}, {two_byte + "\xc3\xa9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    auto result = account->validator(Value::String(c.value), "account");
    EXPECT_TRUE(result.warnings.empty());
    if (c.ok) {
      EXPECT_TRUE(result.errors.empty());
    } else {
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_EQ(result.errors[0].message(),
                "expected length of account to be in the range (0 - 40), got " + c.value);
    }
  }
}

// soa_edit_api is computed: not configured, it is planned unknown at create and kept after,
// so a state written before it was (holding "") plans no change.
TEST(ZoneDeclarationsTest, SoaEditApiNotConfiguredKeepsWhatTheStateHolds) {
  const schema::Resource zone = ResourcePDNSZone();
  // object() turns nullopt into an unknown value, which is what a plan holds. A configuration that
  // does not mention the attribute holds Value(), so it is put in place here.
  const Value config = Zone{.soa_edit_api = std::nullopt}.object().With("soa_edit_api", Value());
  // An empty prior value stands for a zone that does not exist yet, which makes this the plan of a
  // create.
  const schema::Plan create = schema::PlanChange(zone, Value(), config);
  ASSERT_TRUE(create.changed);
  EXPECT_TRUE(create.planned.Get("soa_edit_api").is_unknown());

  struct Case {
    const char* name;
    const char* stored;
    Value configured;
    bool changed;
  };
  // Not configured keeps the stored value whether that is "" or DEFAULT. A configured "" is
  // different from not configured: it replaces DEFAULT and counts as a change.
  const Case kCases[] = {
      {"state from before, not configured", "", Value(), false},
      {"not configured", "DEFAULT", Value(), false},
      {"set where the state holds none", "", Value::String("DEFAULT"), true},
      {"set to none", "DEFAULT", Value::String(""), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value prior =
        Zone{.soa_edit_api = c.stored, .id = Value::String("example.com.")}.object();
    // The prior ID is copied into the configuration so that the ID cannot differ, and the result
    // depends on soa_edit_api alone.
    const schema::Plan plan = schema::PlanChange(
        zone, prior, config.With("id", prior.Get("id")).With("soa_edit_api", c.configured));
    EXPECT_EQ(plan.changed, c.changed);
    if (c.changed) {
      EXPECT_EQ(plan.planned.Get("soa_edit_api"), c.configured);
    }
  }
}

TEST(ZoneDeclarationsTest, KindDiffIgnoresLetterCaseOnly) {
  const schema::Resource zone = ResourcePDNSZone();
  const schema::Attribute* kind = zone.Find("kind");
  ASSERT_NE(kind, nullptr);
  ASSERT_TRUE(kind->diff_suppress);
  // The callback signature asks for data, but the outcome here follows from the two strings, so an
  // empty object will do.
  ResourceData d(&zone.attributes, Value(), Value());
  EXPECT_TRUE(kind->diff_suppress("kind", "Slave", "slave", d));
  EXPECT_TRUE(kind->diff_suppress("kind", "master", "MASTER", d));
  EXPECT_FALSE(kind->diff_suppress("kind", "Master", "Slave", d));
  // A trailing space is a real difference: letter case is ignored, white space is not.
  EXPECT_FALSE(kind->diff_suppress("kind", "Master", "Master ", d));
  EXPECT_FALSE(zone.Find("name")->diff_suppress);
}

// ---- Against the real server ----

// What the server holds for a zone, read with plain API requests.
struct ServerZone {
  // Stays false when the request fails, the status is not 200 or the body does not parse, and the
  // remaining fields are then empty.
  bool found = false;
  std::string kind, account, soa_edit_api;
  std::set<std::string> apex_ns;
};

class ZoneServerTest : public ServerCallbackTest<ResourcePDNSZone> {
 protected:
  // Reads the zone without the callbacks under test, so an error in how they read cannot hide an
  // error in what they wrote.
  ServerZone Fetch(const std::string& id) {
    ServerZone z;
    auto response = pdns_api::Requests(*client_).Do("GET", "/servers/localhost/zones/" + id);
    if (!response || response->status != 200) return z;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    // In simdjson get() returns an error code, so a true result means failure. The elements and
    // string views point into the parser's memory, which is why the results are copied into
    // std::string before returning.
    if (parser.parse(simdjson::padded_string(response->body)).get(doc)) return z;
    z.found = true;
    std::string_view s;
    // A missing field or one that is not a string leaves the member empty, and does not make the
    // whole fetch fail.
    if (!doc["kind"].get(s)) z.kind = s;
    if (!doc["account"].get(s)) z.account = s;
    if (!doc["soa_edit_api"].get(s)) z.soa_edit_api = s;
    std::string_view name;
    if (doc["name"].get(name)) return z;
    for (auto rrset : doc["rrsets"].get_array()) {
      std::string_view n, t;
      // Keeps just the NS set whose name equals the zone's, so delegations deeper in the zone do
      // not count as its nameservers.
      if (rrset["name"].get(n) || rrset["type"].get(t) || n != name || t != "NS") continue;
      for (auto record : rrset["records"].get_array()) {
        if (!record["content"].get(s)) z.apex_ns.insert(std::string(s));
      }
    }
    return z;
  }
};

TEST_F(ZoneServerTest, LifeOfAZone) {
  const std::string name = support::UniqueZone("life");
  const std::set<std::string> ns = {"ns1.example.net.", "ns2.example.net."};
  Zone zone{.name = name,
            .kind = "Native",
            .account = "ops",
            .nameservers = {"ns2.example.net.", "ns1.example.net."},
            .soa_edit_api = "INCEPTION-INCREMENT"};

  ResourceData created = ResourceData(&resource_.attributes, Value(), zone.object());
  ASSERT_TRUE(ResourcePDNSZoneCreate(created, *client_));
  const std::string id = created.Id();
  // The later steps use the ID both as the request path and as the stored ID; here it is expected
  // to equal the zone name.
  ASSERT_EQ(id, name);
  // A failed ASSERT returns from the test at once, and the destructor still removes the zone. The
  // result is discarded because on the normal path the test has already deleted it.
  struct Cleanup {
    const pdns_api::Client* client;
    std::string id;
    ~Cleanup() { (void)DeleteZone(*client, id); }
  } cleanup{client_.get(), id};

  ServerZone server = Fetch(id);
  ASSERT_TRUE(server.found);
  EXPECT_EQ(server.kind, "Native");
  EXPECT_EQ(server.account, "ops");
  EXPECT_EQ(server.soa_edit_api, "INCEPTION-INCREMENT");
  EXPECT_EQ(server.apex_ns, ns);

  zone.id = Value::String(id);
  {
    // State with no plan beside it, as for a refresh: the zone's values are the prior side and the
    // planned side is empty.
    ResourceData d(&resource_.attributes, zone.object(), Value());
    ASSERT_TRUE(ResourcePDNSZoneRead(d, *client_));
    EXPECT_EQ(d.Get(kZoneName), name);
    EXPECT_EQ(d.Get(kZoneKind), "Native");
    EXPECT_EQ(strings(d.Get("nameservers")), ns);
  }

  // A change of kind keeps the account and SOA-EDIT-API the server holds.
  Zone master = zone;
  master.kind = "Master";
  {
    // Prior and planned differ in the kind alone, yet the request carries the account and
    // soa_edit_api too. The checks that follow would fail if either were sent empty.
    ResourceData d(&resource_.attributes, zone.object(), master.object());
    ASSERT_TRUE(ResourcePDNSZoneUpdate(d, *client_));
  }
  server = Fetch(id);
  EXPECT_EQ(server.kind, "Master");
  EXPECT_EQ(server.account, "ops");
  EXPECT_EQ(server.soa_edit_api, "INCEPTION-INCREMENT");

  // A change of account alone reaches the server.
  Zone team = master;
  team.account = "team";
  {
    // The prior side is the zone as the previous step left it, so the account is the single
    // difference.
    ResourceData d(&resource_.attributes, master.object(), team.object());
    ASSERT_TRUE(ResourcePDNSZoneUpdate(d, *client_));
  }
  server = Fetch(id);
  EXPECT_EQ(server.kind, "Master");
  EXPECT_EQ(server.account, "team");
  EXPECT_EQ(server.soa_edit_api, "INCEPTION-INCREMENT");

  // Import by ID: the pass-through importer, then the refresh fills every attribute.
  {
    // An import starts with no values at all, only the ID, so what is checked further down must
    // have come from the server.
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(id);
    auto imported = resource_.importer(d, schema::Meta::Of(client_));
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->size(), 1u);
    ResourceData& object = imported->front();
    EXPECT_EQ(object.Id(), id);
    auto exists = ResourcePDNSZoneExists(object, *client_);
    // The existence check returns either an error or a bool, so both have to be tested: the first
    // operand for success, the second for the answer.
    ASSERT_TRUE(exists && *exists);
    ASSERT_TRUE(ResourcePDNSZoneRead(object, *client_));
    EXPECT_EQ(object.Get(kZoneName), name);
    EXPECT_EQ(object.Get(kZoneKind), "Master");
    EXPECT_EQ(object.Get(kZoneAccount), "team");
    EXPECT_EQ(object.Get(kZoneSoaEditAPI), "INCEPTION-INCREMENT");
    EXPECT_EQ(strings(object.Get("nameservers")), ns);
  }

  {
    ResourceData d(&resource_.attributes, team.object(), Value());
    ASSERT_TRUE(ResourcePDNSZoneDelete(d, *client_));
    // Confirms the deletion through the plain request first; the callback must then agree by
    // answering false, not by returning an error.
    EXPECT_FALSE(Fetch(id).found);
    auto exists = ResourcePDNSZoneExists(d, *client_);
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
  }
}

TEST_F(ZoneServerTest, SlaveZoneWithMastersAndUnknownImport) {
  const std::string name = support::UniqueZone("secondary");
  Zone zone{.name = name, .kind = "slave", .masters = {"192.0.2.1:5300", "192.0.2.2"}};
  ResourceData created(&resource_.attributes, Value(), zone.object());
  ASSERT_TRUE(ResourcePDNSZoneCreate(created, *client_));
  ASSERT_FALSE(created.Id().empty());
  // Guards against leaving the zone behind when an assertion ends the test early. It holds a plain
  // pointer, which is fine as the client belongs to the fixture and outlives this local.
  struct Cleanup {
    const pdns_api::Client* client;
    std::string id;
    ~Cleanup() { (void)DeleteZone(*client, id); }
  } cleanup{client_.get(), created.Id()};

  zone.id = Value::String(created.Id());
  ResourceData d(&resource_.attributes, zone.object(), Value());
  ASSERT_TRUE(ResourcePDNSZoneRead(d, *client_));
  EXPECT_EQ(d.Get(kZoneKind), "Slave");  // stored canonical
  EXPECT_EQ(strings(d.Get("masters")), (std::set<std::string>{"192.0.2.1:5300", "192.0.2.2"}));
  // The zone is a "Slave" on the server, so the read leaves the nameservers alone, as in the
  // scripted case for that kind.
  EXPECT_FALSE(d.IsSet("nameservers"));

  // An ID the server does not know must come back as false, so that an import of a mistyped name
  // can be told from a failing server.
  ResourceData unknown(&resource_.attributes, Value(), Value());
  unknown.SetId("no-such-zone.example.");
  auto exists = ResourcePDNSZoneExists(unknown, *client_);
  ASSERT_TRUE(exists) << exists.error().message();
  EXPECT_FALSE(*exists);
}

// ---- Serials, on each backend ----

class ZoneSerialTest : public ::testing::TestWithParam<support::Backend> {
 protected:
  // If no client can be had, the fatal failure keeps the test body from running. TearDown still
  // runs, but made_ is empty then, so the null client_ is not used.
  void SetUp() override {
    auto client = SharedServerClient({GetParam()});
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  void TearDown() override {
    for (const std::string& id : made_) (void)pdns_api::DeleteZone(*client_, id);
  }

  // Creates the zone of `planned` through the resource; deleted after the test.
  ResourceData Create(const Zone& planned) {
    // The caller gets the data back and checks the ID itself. ASSERT cannot be used in this
    // function because it returns a value, hence EXPECT.
    ResourceData d(&resource_.attributes, Value(), planned.object());
    EXPECT_TRUE(ResourcePDNSZoneCreate(d, *client_));
    // Depends on the ID and not on success: a create can fail and still have left a zone on the
    // server, which then needs deleting as well.
    if (!d.Id().empty()) made_.push_back(d.Id());
    return d;
  }

  // Gives -1 after a failed lookup, having already marked the test as failed. The records are
  // skipped because only the zone's own fields are needed.
  int64_t Serial(const std::string& id) {
    auto zone = pdns_api::GetZone(*client_, id, pdns_api::ZoneRecords::kSkip);
    EXPECT_TRUE(zone) << zone.error().message();
    return zone ? zone->Serial : -1;
  }

  // A member and not a local of Create, because the data that Create returns was built with a
  // pointer to these attributes.
  schema::Resource resource_ = ResourcePDNSZone();
  std::shared_ptr<const pdns_api::Client> client_;
  std::vector<std::string> made_;
};

// Each TEST_P of this suite runs once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, ZoneSerialTest,
                         ::testing::Values(support::Backend::kSqlite3,
                                           support::Backend::kPostgresql),
                         support::BackendParamName());

// A zone created without soa_edit_api gets the server's default, and its serial moves with each
// change of a record set, as secondaries need; "" is the server's setting that keeps it still.
TEST_P(ZoneSerialTest, TheSerialOfACreatedZoneMoves) {
  struct Case {
    std::optional<std::string> soa_edit_api;
    const char* stored;
    bool moves;
  };
  // The values expected as stored show where they come from: DEFAULT is filled in from the server,
  // while "" is the configured value itself.
  const Case kCases[] = {
      {std::nullopt, "DEFAULT", true},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.soa_edit_api.value_or("(not configured)"));
    const std::string name = support::UniqueZone("serial");
    ResourceData d = Create(
        Zone{.name = name, .nameservers = {"ns1.example.net."}, .soa_edit_api = c.soa_edit_api});
    ASSERT_FALSE(d.Id().empty());
    EXPECT_EQ(d.Get(kZoneSoaEditAPI), c.stored);

    int64_t serial = Serial(d.Id());
    // Two different texts make each replacement a real change to the record set, so the serial has
    // to react twice and not just on the first write.
    for (const char* text : {"\"one\"", "\"two\""}) {
      pdns_api::ResourceRecordSet txt;
      txt.Name = "txt." + name;
      txt.Type = "TXT";
      txt.TTL = 60;
      // The quotes around the text are part of the TXT content. Name, type and TTL repeat those of
      // the set the record belongs to.
      txt.Records.push_back(pdns_api::Record{txt.Name, "TXT", text, 60, false, false});
      ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, d.Id(), txt));
      const int64_t now = Serial(d.Id());
      // Asks only for an increase and not for a certain step, since how far the serial moves is up
      // to the server.
      if (c.moves) {
        EXPECT_GT(now, serial);
      } else {
        EXPECT_EQ(now, serial);
      }
      // The next round compares with this value, so the second change must move the serial beyond
      // the first one.
      serial = now;
    }
  }
}

// The server raises a producer's serial to the epoch at each member change: a producer created
// above the epoch (DEFAULT's YYYYMMDD01) would see its serial fall at its first member, and a
// consumer that read the catalog before would never transfer it again.
TEST_P(ZoneSerialTest, AProducerStartsAtTheEpoch) {
  // Taken before the create and compared with a second reading afterwards, so the serial is held
  // between the two without assuming how long the create takes.
  const int64_t before = std::time(nullptr);
  ResourceData d = Create(Zone{
      .name = support::UniqueZone("producer"), .kind = "Producer", .nameservers = {"invalid."}});
  ASSERT_FALSE(d.Id().empty());
  // The zone left soa_edit_api unknown, and the expected result is EPOCH, where the zone of
  // default kind in the test above gets DEFAULT.
  EXPECT_EQ(d.Get(kZoneSoaEditAPI), "EPOCH");
  const int64_t serial = Serial(d.Id());
  EXPECT_GE(serial, before);
  EXPECT_LE(serial, std::time(nullptr));
}

}  // namespace
}  // namespace powerdns
