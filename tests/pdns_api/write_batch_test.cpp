#include "pdns_api/write_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pdns_api {
namespace {

using namespace std::chrono_literals;

ResourceRecordSet Change(const std::string& name, const std::string& change_type) {
  ResourceRecordSet rrset;
  rrset.Name = name;
  rrset.Type = "A";
  rrset.ChangeType = change_type;
  rrset.TTL = 60;
  if (change_type == "REPLACE") {
    Record record;
    record.Content = "192.0.2.1";
    rrset.Records = {record};
  }
  return rrset;
}

// What went out: each PATCH as "name/changetype ...", each write alone as "alone name".
struct Wire {
  std::mutex mu;
  std::vector<std::string> sent;
  std::string refused_name;  // a PATCH holding this set is refused, or answered so:
  WriteBatches::Patched refusal = WriteBatches::Patched::kRefused;

  WriteBatches::Patched Patch(const ZonePatchRequest& patch) {
    std::string line;
    bool refused = false;
    for (const auto& s : patch.RecordSets) {
      line += (line.empty() ? "" : " ") + s.Name + "/" + s.ChangeType;
      refused = refused || s.Name == refused_name;
    }
    std::lock_guard lock(mu);
    sent.push_back(line);
    return refused ? refusal : WriteBatches::Patched::kAccepted;
  }
  WriteBatches::SendPatch Sender() {
    return [this](std::string_view, const ZonePatchRequest& p) { return Patch(p); };
  }
  void Alone(const std::string& name, bool maybe_made = false) {
    std::lock_guard lock(mu);
    sent.push_back("alone " + name + (maybe_made ? " (maybe made)" : ""));
  }
};

// Writes `changes` to one zone while a first write, sent alone, holds the zone's turn: they all
// queue behind it. Returns, per change, whether it went out in an accepted PATCH.
std::vector<bool> WriteBehindAFirst(WriteBatches& batches, Wire& wire,
                                    const std::vector<ResourceRecordSet>& changes) {
  std::promise<void> release, out;
  std::shared_future<void> released = release.get_future().share();
  const ResourceRecordSet first = Change("first.", "REPLACE");
  auto holder = std::async(std::launch::async, [&] {
    return batches
        .Write("z.", first, wire.Sender(),
               [&](bool) {
                 out.set_value();
                 released.wait();
                 wire.Alone("first.");
               })
        .batched;
  });
  out.get_future().wait();
  std::vector<std::future<bool>> writes;
  for (size_t i = 0; i < changes.size(); ++i) {
    writes.push_back(std::async(std::launch::async, [&, i] {
      return batches
          .Write("z.", changes[i], wire.Sender(),
                 [&, i](bool maybe_made) { wire.Alone(changes[i].Name, maybe_made); })
          .batched;
    }));
    // In this order, so that the PATCHes are known.
    for (int tries = 0; batches.Queued("z.") != i + 1 && tries < 5000; ++tries) {
      std::this_thread::sleep_for(1ms);
    }
  }
  release.set_value();
  EXPECT_FALSE(holder.get());
  std::vector<bool> batched;
  for (auto& w : writes) batched.push_back(w.get());
  return batched;
}

TEST(WriteBatchesTest, AWriteWithNothingInFlightGoesAloneAtOnce) {
  Wire wire;
  WriteBatches batches;
  for (const char* name : {"a.", "b."}) {
    const ResourceRecordSet change = Change(name, "REPLACE");
    EXPECT_FALSE(
        batches.Write("z.", change, wire.Sender(), [&](bool) { wire.Alone(name); }).batched);
  }
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"alone a.", "alone b."}));
}

TEST(WriteBatchesTest, WritesThatArriveWhileOneIsInFlightShareTheNextPatch) {
  const std::vector<ResourceRecordSet> changes = {Change("a.", "REPLACE"), Change("b.", "DELETE"),
                                                  Change("c.", "REPLACE"), Change("d.", "DELETE")};
  // Room for a. and b. (each with its comma), not for c. beside them.
  const size_t two = PatchBytes(changes[0]) + PatchBytes(changes[1]);
  struct Case {
    const char* name;
    size_t max_body;
    std::string refused;
    std::vector<std::string> sent;
    std::vector<bool> batched;
    WriteBatches::Patched refusal = WriteBatches::Patched::kRefused;
  };
  const Case kCases[] = {
      {"one PATCH, DELETEs first",
       kMaxPatchBody,
       "",
       {"alone first.", "b./DELETE d./DELETE a./REPLACE c./REPLACE"},
       {true, true, true, true}},
      {"split at the body limit",
       two,
       "",
       {"alone first.", "b./DELETE a./REPLACE", "d./DELETE c./REPLACE"},
       {true, true, true, true}},
      {"a refused PATCH is sent again set by set",
       kMaxPatchBody,
       "c.",
       {"alone first.", "b./DELETE d./DELETE a./REPLACE c./REPLACE", "alone *", "alone *",
        "alone *", "alone *"},
       {false, false, false, false}},
      // A 5xx or a lost answer: each write alone may find its set made already.
      {"a PATCH of unknown outcome is sent again set by set, each maybe made",
       kMaxPatchBody,
       "c.",
       {"alone first.", "b./DELETE d./DELETE a./REPLACE c./REPLACE", "alone * (maybe made)",
        "alone * (maybe made)", "alone * (maybe made)", "alone * (maybe made)"},
       {false, false, false, false},
       WriteBatches::Patched::kUnknown},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    wire.refused_name = c.refused;
    wire.refusal = c.refusal;
    WriteBatches batches(c.max_body);
    EXPECT_EQ(WriteBehindAFirst(batches, wire, changes), c.batched);
    ASSERT_EQ(wire.sent.size(), c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      // The resends go out side by side, in no set order.
      if (c.sent[i].starts_with("alone *")) {
        EXPECT_EQ(wire.sent[i].rfind("alone ", 0), 0u) << wire.sent[i];
        EXPECT_EQ(wire.sent[i].ends_with(" (maybe made)"), c.sent[i].ends_with(" (maybe made)"))
            << wire.sent[i];
      } else {
        EXPECT_EQ(wire.sent[i], c.sent[i]);
      }
    }
  }
}

TEST(WriteBatchesTest, TwoWritesOfOneSetNeverShareAPatch) {
  Wire wire;
  WriteBatches batches;
  const std::vector<ResourceRecordSet> changes = {Change("a.", "REPLACE"), Change("b.", "REPLACE"),
                                                  Change("a.", "DELETE"), Change("c.", "REPLACE")};
  WriteBehindAFirst(batches, wire, changes);
  // The DELETE of a. waits for the PATCH after the one with its REPLACE; c. queued behind it.
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"alone first.", "a./REPLACE b./REPLACE",
                                                 "a./DELETE c./REPLACE"}));
}

TEST(WriteBatchesTest, WritersThatComeStraightBackShareOnePatchInsteadOfTakingTurns) {
  // As a host working through many objects: each writer writes again as soon as it is
  // answered. Without the wait for them, one comes back first and goes alone, the rest after it.
  constexpr int kWriters = 10, kRounds = 5;
  Wire wire;
  WriteBatches batches;
  const auto slow = [&](std::string_view, const ZonePatchRequest& p) {
    std::this_thread::sleep_for(50ms);
    return wire.Patch(p);
  };
  std::vector<std::future<void>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::async(std::launch::async, [&, w] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(round) + ".";
        const ResourceRecordSet change = Change(name, "REPLACE");
        batches.Write("z.", change, slow, [&](bool) {
          std::this_thread::sleep_for(50ms);
          wire.Alone(name);
        });
      }
    }));
  }
  for (auto& w : writers) w.get();
  // The first alone, then one PATCH a round (two more for a straggler on a slow machine).
  EXPECT_LE(wire.sent.size(), static_cast<size_t>(1 + kRounds + 2))
      << ::testing::PrintToString(wire.sent);
}

}  // namespace
}  // namespace pdns_api
