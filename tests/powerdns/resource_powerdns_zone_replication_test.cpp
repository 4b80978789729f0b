// The replication attributes of powerdns_zone (catalog, TSIG key IDs, api_rectify) and the
// flush of the servers that share the database, on a scripted and on the real server.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdns_api/client.h"
#include "pdns_api/request.h"
#include "pdns_api/tsig_keys.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "powerdns/resource_powerdns_zone.h"
#include "support/pdns_server.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using schema::ResourceData;
using schema::Value;
using support::RecordedRequest;

// One zone as a test wants it, turned into resource attributes by object(). The defaults describe
// a create that sets none of the replication attributes: the catalog and api_rectify are null, and
// the ID is still unknown. A test that needs a stored zone must set the ID itself.
struct Zone {
  std::string name = "member.example.";
  std::string kind = "Master";
  Value catalog = Value::Null();
  std::vector<std::string> master_keys{}, slave_keys{};
  Value api_rectify = Value::Null();
  Value id = Value::Unknown();

  Value object() const {
    // An empty key list becomes a default Value rather than an empty set, so a Zone without keys
    // looks like one where the attribute was left out.
    auto set = [](const std::vector<std::string>& v) { return v.empty() ? Value() : strSet(v); };
    return Value::Object({{"id", id},
                          {"name", Value::String(name)},
                          {"kind", Value::String(kind)},
                          {"account", Value::String("admin")},
                          {"nameservers", strSet({"ns1.example.net."})},
                          {"masters", Value()},
                          {"soa_edit_api", Value::String("")},
                          {"catalog", catalog},
                          {"master_tsig_key_ids", set(master_keys)},
                          {"slave_tsig_key_ids", set(slave_keys)},
                          {"api_rectify", api_rectify}});
  }
};

class ZoneReplicationScriptedTest : public ScriptedCallbackTest<ResourcePDNSZone> {
 protected:
  // Answers the catalog's lookup with `catalog_kind` and every write with success.
  void ScriptServer(std::string catalog_kind) {
    // The kind is captured by value because the handler runs on later requests, after this
    // function has returned.
    Script([catalog_kind](const RecordedRequest& r) {
      if (r.method == "GET") {
        return Reply(200, R"({"id":"catalog.example.","name":"catalog.example.","kind":")" +
                              catalog_kind + R"("})");
      }
      // The create's answer carries the ID of the new zone. Other writes, such as an update, fall
      // through to an empty 204.
      if (r.method == "POST")
        return Reply(201, R"({"id":"member.example.","name":"member.example."})");
      return Reply(204);
    });
  }
};

// Runs each case through the create or update callback, then inspects the body of the last
// request. An update must send what changed and leave out the replication attributes that stayed
// the same.
TEST_F(ZoneReplicationScriptedTest, WhatCreateAndUpdateSend) {
  ScriptServer("Producer");
  struct Case {
    const char* what;
    Zone before;  // kind empty: a create
    Zone after;
    // The entries of sent are exact JSON fragments with their values. Those of not_sent are bare
    // member names, quoted when they are searched for.
    std::vector<std::string> sent, not_sent;  // members of the write's body
  };
  // Each variant is copied from an earlier one, and rekeyed and left differ from member in a
  // single attribute. An update from member to either therefore has one change to send, and any
  // other replication member in the body is an error.
  const Zone plain;
  Zone member = plain;
  member.catalog = Value::String("catalog.example.");
  member.master_keys = {"transfer."};
  member.api_rectify = Value::Bool(true);
  Zone rekeyed = member;
  rekeyed.master_keys = {"other."};
  Zone left = member;
  // An empty string, unlike null, is a value to send: it takes the zone out of its catalog.
  left.catalog = Value::String("");
  const Case kCases[] = {
      {"create without them",
       Zone{.kind = ""},
       plain,
       {},
       {"catalog", "master_tsig_key_ids", "slave_tsig_key_ids", "api_rectify"}},
      {"create with them",
       Zone{.kind = ""},
       member,
       {R"("catalog":"catalog.example.")", R"("master_tsig_key_ids":["transfer."])",
        R"("api_rectify":true)"},
       {"slave_tsig_key_ids"}},
      {"new key",
       member,
       rekeyed,
       {R"("master_tsig_key_ids":["other."])"},
       {"catalog", "api_rectify"}},
      {"catalog left", member, left, {R"("catalog":"")"}, {"master_tsig_key_ids", "api_rectify"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // All cases share one scripted server, so its request list keeps growing. Without this count,
    // a case that sent nothing would be judged by the previous case's write.
    const size_t before = Requests().size();
    Zone stored = c.before;
    // The stored and the planned zone of an update get the same known ID, so the ID is not itself
    // a difference.
    stored.id = Value::String("member.example.");
    ResourceData d = c.before.kind.empty()
                         ? Planned(c.after.object())
                         : ResourceData(&resource_.attributes, stored.object(), [&] {
                             Zone planned = c.after;
                             planned.id = Value::String("member.example.");
                             return planned.object();
                           }());
    auto ok = c.before.kind.empty() ? ResourcePDNSZoneCreate(d, *client_)
                                    : ResourcePDNSZoneUpdate(d, *client_);
    ASSERT_TRUE(ok) << ok.error().message();
    auto requests = Requests();
    ASSERT_GT(requests.size(), before);
    // The write has to be the last request, since looking up a catalog can put a GET before it.
    const RecordedRequest& write = requests.back();
    EXPECT_NE(write.method, "GET");
    for (const std::string& part : c.sent) {
      EXPECT_NE(write.body.find(part), std::string::npos) << write.body;
    }
    for (const std::string& key : c.not_sent) {
      // The quotes make this match a whole member name: "catalog" is not found inside
      // "catalog.example.", where a dot follows instead of the closing quote.
      EXPECT_EQ(write.body.find("\"" + key + "\""), std::string::npos) << write.body;
    }
  }
}

TEST_F(ZoneReplicationScriptedTest, ACatalogThatIsNoProducerIsRefusedBeforeTheCreate) {
  ScriptServer("Master");
  Zone member;
  member.catalog = Value::String("catalog.example.");
  ResourceData d = Planned(member.object());
  auto ok = ResourcePDNSZoneCreate(d, *client_);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(),
            "catalog catalog.example. is a zone of kind Master; a catalog is a zone of kind "
            "Producer");
  // Reading the catalog's kind is allowed, but a POST here would mean the zone was created before
  // the check.
  for (const auto& r : Requests()) EXPECT_EQ(r.method, "GET") << "nothing was written";
}

// Every change to a zone flushes it on each flush server, one request each; a flush server
// that fails makes a warning, and the change stands.
TEST_F(ZoneReplicationScriptedTest, ChangesFlushTheOtherServers) {
  ScriptServer("Producer");
  // Both servers are declared before the client that calls them, so they are destroyed after it.
  support::ScriptedServer good, bad;
  good.SetHandler([](const RecordedRequest&) { return Reply(200, R"({"count":1})"); });
  // The error text repeats the API key on purpose, so that the last check can show the key is kept
  // out of the warning.
  bad.SetHandler([](const RecordedRequest&) {
    return Reply(500, R"({"error":"no cache for flush-key-secret"})");
  });
  // The test builds its own client because the flush servers are attached to it; the fixture's
  // client stays as it was.
  auto client = pdns_api::Client::Create(server_.url(), "scripted-key", 1,
                                         std::make_unique<http::Transport>(http::TlsSettings{}));
  std::vector<std::unique_ptr<pdns_api::Client>> flush;
  for (auto* server : {&good, &bad}) {
    flush.push_back(
        pdns_api::Client::Create(server->url(), "flush-key-secret", 1,
                                 std::make_unique<http::Transport>(http::TlsSettings{})));
  }
  client->SetFlushServers(std::move(flush));

  ResourceData d = Planned(Zone{}.object());
  ASSERT_TRUE(ResourcePDNSZoneCreate(d, *client));
  // This must stop the test on failure, because the next lines index the first request.
  ASSERT_EQ(good.requests().size(), 1u);
  EXPECT_EQ(good.requests()[0].method, "PUT");
  EXPECT_EQ(good.requests()[0].target,
            "/api/v1/servers/localhost/cache/flush?domain=member.example.");
  EXPECT_EQ(bad.requests().size(), 1u) << "a flush is not repeated";
  ASSERT_EQ(d.warnings().size(), 1u);
  EXPECT_NE(d.warnings()[0].find("did not flush its cache of member.example."), std::string::npos)
      << d.warnings()[0];
  EXPECT_EQ(d.warnings()[0].find("flush-key-secret"), std::string::npos) << d.warnings()[0];
}

using ZoneReplicationServerTest = ReleaseCallbackTest<ResourcePDNSZone>;

TEST_P(ZoneReplicationServerTest, LifeOfACatalogMember) {
  const std::string catalog = support::UniqueZone("producer");
  const std::string name = support::UniqueZone("member");
  // The key is named after the first label of the unique zone name: "m1.example." would give "m1".
  // The server's ID for it has a trailing dot, "m1.", and that form is used in the attributes and
  // for deletion.
  const std::string key = name.substr(0, name.find('.'));
  // Declared before anything is created, so it also runs when an ASSERT returns early. Results are
  // ignored because some of the objects may not exist by then. The member goes before its catalog.
  struct Cleanup {
    const pdns_api::Client* client;
    std::string catalog, name, key;
    ~Cleanup() {
      (void)pdns_api::DeleteZone(*client, name);
      (void)pdns_api::DeleteZone(*client, catalog);
      (void)pdns_api::DeleteTSIGKey(*client, key + ".");
    }
  } cleanup{client_.get(), catalog, name, key};
  ASSERT_TRUE(pdns_api::CreateTSIGKey(*client_, {.Name = key, .Algorithm = "hmac-sha256"}).ok());
  pdns_api::ZoneInfo producer;
  producer.Name = catalog;
  producer.Kind = "Producer";
  producer.Nameservers = {"invalid."};
  ASSERT_TRUE(pdns_api::CreateZone(*client_, producer).ok());

  Zone zone{.name = name,
            .catalog = Value::String(catalog),
            .master_keys = {key + "."},
            .slave_keys = {key + "."},
            .api_rectify = Value::Bool(true)};
  ResourceData created(&resource_.attributes, Value(), zone.object());
  ASSERT_TRUE(ResourcePDNSZoneCreate(created, *client_));
  // The later reads and updates start from this state, so they need the ID the create assigned.
  zone.id = Value::String(created.Id());

  // Refreshes from a prior state with no plan. It uses EXPECT because ASSERT cannot return from a
  // lambda that yields a value.
  auto read = [&](const Zone& z) {
    ResourceData d(&resource_.attributes, z.object(), Value());
    EXPECT_TRUE(ResourcePDNSZoneRead(d, *client_));
    return d;
  };
  ResourceData d = read(zone);
  EXPECT_EQ(d.Get(powerdns::kZoneCatalog), catalog);
  EXPECT_EQ(strings(d.Get("master_tsig_key_ids")), std::set<std::string>{key + "."});
  EXPECT_EQ(strings(d.Get("slave_tsig_key_ids")), std::set<std::string>{key + "."});
  EXPECT_TRUE(d.Get(powerdns::kZoneAPIRectify));

  // Out of the catalog, no keys, no rectify: in place, the zone kept.
  Zone plain = zone;
  plain.catalog = Value::String("");
  plain.master_keys = {};
  plain.slave_keys = {};
  plain.api_rectify = Value::Bool(false);
  // Prior and planned state share the ID, and the four replication attributes all change in this
  // one update.
  ResourceData changed(&resource_.attributes, zone.object(), plain.object());
  ASSERT_TRUE(ResourcePDNSZoneUpdate(changed, *client_));
  d = read(plain);
  EXPECT_EQ(d.Get(powerdns::kZoneCatalog), "");
  EXPECT_TRUE(strings(d.Get("master_tsig_key_ids")).empty());
  EXPECT_TRUE(strings(d.Get("slave_tsig_key_ids")).empty());
  EXPECT_FALSE(d.Get(powerdns::kZoneAPIRectify));
  // An unchanged ID shows that the zone was not replaced.
  EXPECT_EQ(d.Id(), created.Id());

  // A key the server does not have is the server's refusal, and the state keeps the prior.
  Zone unknown = plain;
  unknown.master_keys = {"no-such-key."};
  ResourceData refused(&resource_.attributes, plain.object(), unknown.object());
  auto ok = ResourcePDNSZoneUpdate(refused, *client_);
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().message().find("does not exist"), std::string::npos) << ok.error().message();
  // The plan asked for "no-such-key.", so an empty set here means the failed update did not leave
  // the planned value in the state.
  EXPECT_TRUE(strings(refused.Get("master_tsig_key_ids")).empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, ZoneReplicationServerTest, kReleaseServers,
                         support::ServerParamName());

}  // namespace
}  // namespace powerdns
