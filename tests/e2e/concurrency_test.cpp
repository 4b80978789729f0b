// Many calls at once through one plugin process: nothing serialises them, and each answers its
// own object correctly: against a scripted in-memory API (which counts how many were in flight)
// and against the real server on each backend (on sqlite3 it refuses some concurrent writes with
// 500 "database is locked", which the plugin tries again).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/fake_record_api.h"
#include "support/host_calls.h"
#include "support/pdns_server.h"
#include "support/run_at_once.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace e2e {
namespace {

// Drives one launched plugin host from several threads and checks that no answer gets mixed up
// with another. The work items take their name, TTL and address from an index, so an object
// returned to the wrong caller compares unequal. Each test launches a host, asks for the schema,
// configures it, and then hands the same host by reference to the worker threads. Workers report
// through a returned string, empty for success, and stop at their first failure. Zones are created
// before the threads start and destroyed after they finish, because the record sets live inside
// them.
constexpr int kRecordSets = 32;

// `zone` carries its own trailing dot, so the result is fully qualified: index 3 in
// "many.example." gives "r3.many.example.".
std::string recordName(int i, const std::string& zone) {
  return "r" + std::to_string(i) + "." + zone;
}

Value recordConfig(int i, const std::string& zone) {
  return Object(RecordType(), {{"zone", Str(zone)},
                               {"name", Str(recordName(i, zone))},
                               {"type", Str("A")},
                               {"ttl", Value::Int(60 + i)},
                               {"records", StrSet({"192.0.2." + std::to_string(i + 1)})}});
}

// Runs fn(0..kRecordSets-1) on as many threads at once; each answers "" or what went wrong.
// Every call inside carries a 60 s deadline, so each run ends within minutes at worst.
void runAtOnce(const std::function<std::string(int)>& fn) {
  support::RunAtOnce(kRecordSets, fn, std::chrono::minutes(4));
}

// Create, read and destroy of record set `i` in `zone`; "" or what went wrong.
std::string recordSetLife(Host& host, int i, const std::string& zone) {
  // The id is the one attribute the provider adds to the configuration: name, ":::" and type, such
  // as "r3.many.example.:::A". Attributes not configured must come back as they were left.
  const Value want = recordConfig(i, zone).With("id", Str(recordName(i, zone) + ":::A"));
  Applied created = host.Create("powerdns_record", recordConfig(i, zone));
  if (!created.diags.empty()) return "create: " + created.diags[0];
  // Compares whole decoded objects, not just the id, so a single attribute taken from another
  // thread's record set fails here.
  if (!(Decode(created.state, RecordType()) == want)) return "create answered another object";
  auto read = host.Refresh("powerdns_record", created.state, created.priv);
  if (!read.diags.empty()) return "read: " + read.diags[0];
  // The state is optional, so its presence is tested before it is dereferenced.
  if (!read.state || !(Decode(*read.state, RecordType()) == want)) {
    return "read answered another object";
  }
  // Destroys from the refreshed state and private data, so each step is fed by the answer of the
  // one before. An early return above skips this and leaves the record set behind, which then also
  // shows in the scripted test's final count.
  Applied gone = host.Destroy("powerdns_record", *read.state, read.priv);
  if (!gone.diags.empty()) return "destroy: " + gone.diags[0];
  // Compared as encoded bytes: a successful destroy answers the encoded null.
  if (gone.state != kNull) return "destroy left an object";
  return "";
}

TEST(ConcurrencyE2eTest, ManyRecordSetLivesAtOnce) {
  const std::string zone = "many.example.";
  // Declared before the server and the host, so it is destroyed after both; the handler below
  // holds a reference to it.
  support::FakeRecordApi api(zone);
  support::ScriptedServer server;
  server.SetHandler([&](const support::RecordedRequest& r) { return api.Answer(r); });
  auto launched = Host::Launch({});
  ASSERT_TRUE(launched) << launched.error().message();
  Host& host = **launched;
  host.GetSchema();
  // An empty list means no diagnostics of any severity, since warnings would be listed along with
  // errors.
  ASSERT_EQ(host.PrepareAndConfigure(
                Object(ConfigType(), {{"api_key", Str("k")}, {"server_url", Str(server.url())}})),
            Strings{});

  runAtOnce([&](int i) { return recordSetLife(host, i, zone); });
  // A peak of 1 would mean the calls were serialised somewhere. The bound stays at 2 because
  // thread scheduling does not guarantee that all 32 overlap.
  EXPECT_GE(api.max_in_flight(), 2);
  // Nothing left over shows that the destroys reached the API, not merely that the plugin answered
  // null.
  EXPECT_EQ(api.rrsets(), 0u);
  EXPECT_EQ(host.plugin().Shutdown(), 0);
}

class PowerDnsConcurrencyTest : public ::testing::TestWithParam<support::ServerOptions> {};

// Runs the tests on both backends, each with the oldest and the newest server version.
INSTANTIATE_TEST_SUITE_P(Servers, PowerDnsConcurrencyTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3,
                                                               support::Backend::kPostgresql},
                                                              support::kOldestAndNewest)),
                         support::ServerParamName());

TEST_P(PowerDnsConcurrencyTest, ManyRecordSetLivesAtOnce) {
  auto pdns = support::PdnsServer::Shared(GetParam());
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto launched = Host::Launch({});
  ASSERT_TRUE(launched) << launched.error().message();
  Host& host = **launched;
  // Registered before the first call that carries the key.
  host.WatchSecret((*pdns)->api_key());
  host.GetSchema();
  ASSERT_EQ(host.PrepareAndConfigure(Object(ConfigType(), {{"api_key", Str((*pdns)->api_key())},
                                                           {"server_url", Str((*pdns)->url())}})),
            Strings{});
  // A unique name keeps this zone apart from those that other tests create on the same server.
  const std::string zone_name = support::UniqueZone("lives");
  Applied zone = host.Create(
      "powerdns_zone", Object(ZoneType(), {{"name", Str(zone_name)}, {"kind", Str("Native")}}));
  // Fatal, because without the zone every record set below would fail too.
  ASSERT_EQ(zone.diags, Strings{});

  // Ten at once, the host's default.
  support::RunAtOnce(
      10, [&](int i) { return recordSetLife(host, i, zone_name); }, std::chrono::minutes(4));
  EXPECT_EQ(host.Destroy("powerdns_zone", zone.state, zone.priv).diags, Strings{});
  EXPECT_EQ(host.plugin().Shutdown(), 0);
}

// Record sets are created one by one, then read, planned and imported concurrently, then destroyed
// one by one. The concurrent part therefore writes nothing, and what it compares stays fixed
// throughout.
TEST_P(PowerDnsConcurrencyTest, ManyReadsPlansAndImportsAtOnce) {
  auto pdns = support::PdnsServer::Shared(GetParam());
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto launched = Host::Launch({});
  ASSERT_TRUE(launched) << launched.error().message();
  Host& host = **launched;
  host.GetSchema();
  ASSERT_EQ(host.PrepareAndConfigure(Object(ConfigType(), {{"api_key", Str((*pdns)->api_key())},
                                                           {"server_url", Str((*pdns)->url())}})),
            Strings{});

  const std::string zone_name = support::UniqueZone("reads");
  Applied zone = host.Create(
      "powerdns_zone", Object(ZoneType(), {{"name", Str(zone_name)}, {"kind", Str("Native")}}));
  ASSERT_EQ(zone.diags, Strings{});
  // Filled completely before the threads start and not changed while they run, so they can read
  // their own elements without a lock.
  std::vector<Applied> records;
  for (int i = 0; i < kRecordSets; ++i) {
    records.push_back(host.Create("powerdns_record", recordConfig(i, zone_name)));
    ASSERT_EQ(records.back().diags, Strings{}) << i;
  }

  // The return type is spelled out because the body returns both string literals and std::string,
  // from which no single type could be deduced.
  runAtOnce([&](int i) -> std::string {
    const std::string id = recordName(i, zone_name) + ":::A";
    const Value want = recordConfig(i, zone_name).With("id", Str(id));
    auto read = host.Refresh("powerdns_record", records[i].state, records[i].priv);
    if (!read.diags.empty()) return "read: " + read.diags[0];
    if (!read.state || !(Decode(*read.state, RecordType()) == want)) {
      return "read answered another object";
    }
    // Proposes the configuration plus the known id, which matches what was just read. The planned
    // state must equal the prior one byte for byte, a stricter test than comparing decoded values.
    Planned same = host.Plan("powerdns_record", *read.state, want, read.priv);
    if (same.state != *read.state || !same.replace.empty()) return "plan found a change";
    // The import ID is a JSON object; index 0 gives {"zone":"ZONE","id":"r0.ZONE:::A"}, with ZONE
    // the full zone name.
    auto imported =
        host.Import("powerdns_record", R"({"zone":")" + zone_name + R"(","id":")" + id + R"("})");
    if (imported.diagnostics_size() != 0) return "import: " + imported.diagnostics(0).summary();
    // The size is checked first so that element 0 exists. The imported state must already hold the
    // complete object, without a refresh.
    if (imported.imported_resources_size() != 1 ||
        !(Decode(imported.imported_resources(0).state().msgpack(), RecordType()) == want)) {
      return "import answered another object";
    }
    return "";
  });

  // The states from the creates are still current here, since the threads changed nothing.
  for (int i = 0; i < kRecordSets; ++i) {
    EXPECT_EQ(host.Destroy("powerdns_record", records[i].state, records[i].priv).diags, Strings{});
  }
  EXPECT_EQ(host.Destroy("powerdns_zone", zone.state, zone.priv).diags, Strings{});
  EXPECT_EQ(host.plugin().Shutdown(), 0);
}

}  // namespace
}  // namespace e2e
