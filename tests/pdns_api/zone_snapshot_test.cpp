#include "pdns_api/zone_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace pdns_api {
namespace {

using namespace std::chrono_literals;

// A zone of `sets` A sets "hN.z." with content "192.0.2.N", and the fetches that answer from it,
// counted.
struct FakeZone {
  int sets = 20;
  int content_base = 0;  // added to each content's last octet: a write shows as another number
  std::atomic<int> one_set_gets{0}, whole_zone_gets{0};
  bool whole_zone_fails = false;

  std::vector<Record> Set(std::string_view name) const {
    for (int i = 0; i < sets; ++i) {
      if (name == "h" + std::to_string(i) + ".z.") {
        return {Record{.Name = std::string(name),
                       .Type = "A",
                       .Content = "192.0.2." + std::to_string(i + content_base),
                       .TTL = 60}};
      }
    }
    return {};
  }
  ZoneSnapshots::Fetch OneSet(std::string name) {
    return [this, name] {
      ++one_set_gets;
      return base::Result<Listing>(Listing{.records = Set(name)});
    };
  }
  ZoneSnapshots::Fetch Whole() {
    return [this]() -> base::Result<Listing> {
      ++whole_zone_gets;
      if (whole_zone_fails) return base::Fail("Error getting zone: z.");
      Listing all;
      for (int i = 0; i < sets; ++i) {
        // The server's own spelling: lower case.
        auto set = Set("h" + std::to_string(i) + ".z.");
        all.records.insert(all.records.end(), set.begin(), set.end());
      }
      return all;
    };
  }
  // `name` read through `snapshots` as `zone`; its content or "gone" or the error.
  std::string Read(ZoneSnapshots& snapshots, std::string name, std::string zone = "z.",
                   std::string asked = "") {
    const std::string key = asked.empty() ? name : asked;
    auto records = snapshots.Lookup(zone, {key, "a"}, OneSet(name), Whole());
    if (!records) return "error: " + records.error().message();
    return records->records.empty() ? "gone" : records->records.front().Content;
  }
};

TEST(ZoneSnapshotsTest, ALoneReadIsOneSetGetAndTheReadAfterItSharesItsAnswer) {
  ZoneSnapshots snapshots;
  FakeZone zone;
  // The existence test, then the read of the same set: one request.
  EXPECT_EQ(zone.Read(snapshots, "h3.z."), "192.0.2.3");
  EXPECT_EQ(zone.Read(snapshots, "h3.z."), "192.0.2.3");
  EXPECT_EQ(zone.one_set_gets, 1);
  EXPECT_EQ(zone.whole_zone_gets, 0);
  // A set that is not there reads as gone, from the one-set answer too.
  EXPECT_EQ(ZoneSnapshots()
                .Lookup("z.", {"nope.z.", "A"}, zone.OneSet("nope.z."), zone.Whole())
                ->records.size(),
            0u);
}

// A snapshot serves each set's comments with its records, and a set that holds comments alone.
TEST(ZoneSnapshotsTest, CommentsGoWithTheirSet) {
  ZoneSnapshots snapshots;
  const auto commented = [](std::string name, std::string text) {
    ResourceRecordSet set;
    set.Name = std::move(name);
    set.Type = "A";
    set.Comments = {{.Content = std::move(text)}};
    return set;
  };
  ZoneSnapshots::Fetch whole = [&]() -> base::Result<Listing> {
    return Listing{.records = {Record{.Name = "a.z.", .Type = "A", .Content = "192.0.2.1"},
                               Record{.Name = "b.z.", .Type = "A", .Content = "192.0.2.2"}},
                   .commented = {commented("a.z.", "on a"), commented("only.z.", "alone")}};
  };
  ZoneSnapshots::Fetch unused = [] { return base::Result<Listing>(base::Fail("not asked")); };
  (void)snapshots.Lookup(
      "z.", {"x.z.", "A"}, [] { return base::Result<Listing>(Listing{}); },
      unused);  // a first read, so the next ones call for a snapshot
  auto a = snapshots.Lookup("z.", {"A.z.", "A"}, unused, whole);
  auto b = snapshots.Lookup("z.", {"b.z.", "A"}, unused, whole);
  auto only = snapshots.Lookup("z.", {"only.z.", "a"}, unused, whole);
  ASSERT_TRUE(a && b && only);
  ASSERT_EQ(a->records.size(), 1u);
  ASSERT_EQ(a->commented.size(), 1u);
  EXPECT_EQ(a->commented[0].Comments->at(0).Content, "on a");
  EXPECT_EQ(b->records.size(), 1u);
  EXPECT_TRUE(b->commented.empty());
  EXPECT_TRUE(only->records.empty());
  ASSERT_EQ(only->commented.size(), 1u);
  EXPECT_EQ(only->commented[0].Comments->at(0).Content, "alone");
}

TEST(ZoneSnapshotsTest, ReadsThatComeTogetherShareOneWholeZoneGet) {
  ZoneSnapshots snapshots;
  FakeZone zone;
  std::vector<std::string> got;
  for (int i = 0; i < zone.sets; ++i)
    got.push_back(zone.Read(snapshots, "h" + std::to_string(i) + ".z."));
  // Names as the configuration spells them: letter case differs from the server's, zone too.
  EXPECT_EQ(zone.Read(snapshots, "h7.z.", "Z", "H7.Z."), "192.0.2.7");
  EXPECT_EQ(zone.Read(snapshots, "missing.z."), "gone");
  for (int i = 0; i < zone.sets; ++i) EXPECT_EQ(got[i], "192.0.2." + std::to_string(i)) << i;
  // The first read alone, the second called for the snapshot that served all after it.
  EXPECT_EQ(zone.one_set_gets, 1);
  EXPECT_EQ(zone.whole_zone_gets, 1);
}

TEST(ZoneSnapshotsTest, ConcurrentReadsWaitForTheOneFetchUnderWay) {
  ZoneSnapshots snapshots;
  FakeZone zone;
  zone.Read(snapshots, "h0.z.");  // a first read, so the next ones call for a snapshot
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> slow_gets{0};
  ZoneSnapshots::Fetch slow = [&]() {
    ++slow_gets;
    released.wait();
    return zone.Whole()();
  };
  std::vector<std::future<std::string>> reads;
  for (int i = 1; i < 11; ++i) {
    reads.push_back(std::async(std::launch::async, [&, i] {
      auto records = snapshots.Lookup("z.", {"h" + std::to_string(i) + ".z.", "A"},
                                      zone.OneSet("h" + std::to_string(i) + ".z."), slow);
      return records && !records->records.empty() ? records->records.front().Content
                                                  : std::string("?");
    }));
  }
  std::this_thread::sleep_for(100ms);  // let them queue behind the fetch
  release.set_value();
  for (int i = 1; i < 11; ++i) EXPECT_EQ(reads[i - 1].get(), "192.0.2." + std::to_string(i));
  EXPECT_EQ(slow_gets, 1);
  EXPECT_EQ(zone.one_set_gets, 1);
}

TEST(ZoneSnapshotsTest, NothingIsServedAfterAWriteOrOnceStale) {
  struct Case {
    const char* name;
    std::chrono::milliseconds fresh;
    bool drop;
  };
  const Case kCases[] = {
      {"dropped by a write", 1h, true},
      {"stale at once", 0ms, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZoneSnapshots snapshots(ZoneSnapshots::Settings{.fresh = c.fresh});
    FakeZone zone;
    for (int i = 0; i < 5; ++i) zone.Read(snapshots, "h" + std::to_string(i) + ".z.");
    zone.content_base = 100;  // the server changed
    if (c.drop) snapshots.Drop("Z.");
    EXPECT_EQ(zone.Read(snapshots, "h1.z."), "192.0.2.101");
    EXPECT_EQ(zone.Read(snapshots, "h2.z."), "192.0.2.102");
  }
}

TEST(ZoneSnapshotsTest, AFailedWholeZoneGetFailsTheReadsItServedOnly) {
  ZoneSnapshots snapshots;
  FakeZone zone;
  zone.whole_zone_fails = true;
  zone.Read(snapshots, "h0.z.");
  EXPECT_EQ(zone.Read(snapshots, "h1.z."), "error: Error getting zone: z.");
  zone.whole_zone_fails = false;
  EXPECT_EQ(zone.Read(snapshots, "h2.z."), "192.0.2.2");
  EXPECT_EQ(zone.whole_zone_gets, 2);
}

// A zone of 1,000 sets, its size learnt from a first snapshot; one set in 100 read, or written
// by one PATCH, calls for the whole zone.
class LargeZoneSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone.sets = 1000;
    zone.Read(snapshots, "h0.z.");
    zone.Read(snapshots, "h1.z.");
    ASSERT_EQ(zone.whole_zone_gets, 1);
  }

  ZoneSnapshots snapshots{ZoneSnapshots::Settings{.fresh = 1h, .sets_per_read = 100}};
  FakeZone zone;
};

TEST_F(LargeZoneSnapshotsTest, ManyReadsCallForTheWholeZone) {
  snapshots.Drop("z.");
  for (int i = 2; i < 9; ++i) zone.Read(snapshots, "h" + std::to_string(i) + ".z.");
  EXPECT_EQ(zone.whole_zone_gets, 1);
  EXPECT_EQ(zone.one_set_gets, 8);
  EXPECT_EQ(zone.Read(snapshots, "h9.z."), "192.0.2.9");  // the tenth read
  EXPECT_EQ(zone.whole_zone_gets, 2);
}

TEST(ZoneSnapshotsTest, AWriteOfASetHidesOlderAnswersFromThatSetOnly) {
  struct Case {
    const char* name;
    bool ended;  // Written came, or the write is still under way
  };
  for (const Case& c : {Case{"after the write", true}, Case{"while it is under way", false}}) {
    SCOPED_TRACE(c.name);
    ZoneSnapshots snapshots(ZoneSnapshots::Settings{.fresh = 1h});
    FakeZone zone;
    for (int i = 0; i < 5; ++i) zone.Read(snapshots, "h" + std::to_string(i) + ".z.");
    ASSERT_EQ(zone.whole_zone_gets, 1);
    zone.content_base = 100;  // the write, as the server now answers
    snapshots.Writing("Z", {"H1.z.", "A"});
    if (c.ended) snapshots.Written("z.", {"h1.z.", "a"}, ZoneSnapshots::Clock::now(), 1);
    // The other sets still come from the snapshot; the one written from the server, each time
    // while its write is under way.
    EXPECT_EQ(zone.Read(snapshots, "h2.z."), "192.0.2.2");
    EXPECT_EQ(zone.Read(snapshots, "h1.z."), "192.0.2.101");
    EXPECT_EQ(zone.Read(snapshots, "h1.z."), "192.0.2.101");
    EXPECT_EQ(zone.whole_zone_gets, 1);
    EXPECT_EQ(zone.one_set_gets, (c.ended ? 2 : 3));
  }
}

TEST_F(LargeZoneSnapshotsTest, TheReadsAfterAPatchOfManySetsShareOneWholeZoneGet) {
  // A PATCH of ten sets, then one of five.
  auto patch = [&](int first, int count) {
    for (int i = first; i < first + count; ++i)
      snapshots.Writing("z.", {"h" + std::to_string(i) + ".z.", "A"});
    const auto answered = ZoneSnapshots::Clock::now();
    for (int i = first; i < first + count; ++i)
      snapshots.Written("z.", {"h" + std::to_string(i) + ".z.", "A"}, answered, count);
  };
  auto read = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      EXPECT_EQ(zone.Read(snapshots, "h" + std::to_string(i) + ".z."),
                "192.0.2." + std::to_string(i + zone.content_base));
    }
  };
  zone.content_base = 1;
  patch(10, 10);
  read(10, 10);
  EXPECT_EQ(zone.whole_zone_gets, 2);
  zone.content_base = 2;
  patch(20, 5);
  read(20, 5);
  EXPECT_EQ(zone.whole_zone_gets, 2);
  EXPECT_EQ(zone.one_set_gets, 1 + 5);
}

}  // namespace
}  // namespace pdns_api
