#include "pdns_api/write_batch.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "pdns_api/zone_snapshot.h"

namespace pdns_api {

std::vector<std::shared_ptr<WriteBatches::Entry>> WriteBatches::TakeBatch(Zone& zone) {
  std::vector<std::shared_ptr<Entry>> batch;
  std::unordered_set<std::string_view> keys;
  size_t bytes = 0;
  auto next = zone.queued.begin();
  for (; next != zone.queued.end(); ++next) {
    Entry& e = **next;
    // A second write of one set waits for the next PATCH: within one, their order is lost.
    if (keys.contains(e.key)) break;
    if (!batch.empty() && bytes + e.bytes > max_body_) break;
    keys.insert(e.key);
    bytes += e.bytes;
    batch.push_back(*next);
  }
  zone.queued.erase(zone.queued.begin(), next);
  return batch;
}

namespace {

// The longest a PATCH waits for writes to gather: a server that took long once does not make
// every write after it wait as long.
constexpr auto kMaxGather = std::chrono::milliseconds(100);

}  // namespace

void WriteBatches::TurnEnded(Zone& zone, size_t sent, Clock::time_point began) {
  const Clock::time_point now = Clock::now();
  zone.sending = false;
  zone.expected = zone.queued.size() + sent;
  zone.gather_until = now + std::min<Clock::duration>(now - began, kMaxGather);
  changed_.notify_all();
}

WriteBatches::Sent WriteBatches::Write(std::string_view zone, const ResourceRecordSet& change,
                                       const SendPatch& send_patch, const SendAlone& alone) {
  auto entry = std::make_shared<Entry>();
  entry->change = &change;
  entry->key = RecordSetIndexKey(change.Name, change.Type);
  entry->bytes = PatchBytes(change);
  const std::string zone_key = ZoneIndexKey(zone);

  base::MutexLock lock(mu_);
  // Zones are never erased: the reference stays good while the lock is let go.
  Zone& z = zones_[zone_key];
  z.queued.push_back(entry);
  if (z.gathering) arrived_.notify_all();
  for (;;) {
    switch (entry->state) {
      case State::kDone:
        return entry->sent;
      case State::kResendAlone:
        lock.Unlock();
        alone(entry->maybe_made);
        return Sent{.answered = Clock::now()};
      case State::kSendAlone: {
        // Holds the zone's turn, as a PATCH of one would.
        const Clock::time_point began = Clock::now();
        lock.Unlock();
        alone(false);
        const Sent sent{.answered = Clock::now()};
        lock.Lock();
        TurnEnded(z, 1, began);
        return sent;
      }
      case State::kQueued:
      case State::kInFlight:
        break;
    }
    if (z.sending || z.gathering || z.queued.empty()) {
      changed_.wait(mu_);
      continue;
    }
    if (z.queued.size() < z.expected) {
      // This write sends the next batch; the others wait their turn as for a PATCH in flight.
      z.gathering = true;
      const Clock::time_point until = z.gather_until;
      while (z.queued.size() < z.expected && Clock::now() < until) arrived_.wait_until(mu_, until);
      z.gathering = false;
    }
    z.expected = 0;
    std::vector<std::shared_ptr<Entry>> batch = TakeBatch(z);
    z.sending = true;
    if (batch.size() == 1) {
      // Alone, the write goes out as it always did: with its own errors and lost-answer rules.
      batch.front()->state = State::kSendAlone;
      changed_.notify_all();
      continue;
    }
    ZonePatchRequest patch;
    patch.RecordSets.reserve(batch.size());
    // DELETEs first: a set may make room for another (a CNAME where an A was).
    std::stable_partition(batch.begin(), batch.end(),
                          [](const auto& e) { return e->change->ChangeType == "DELETE"; });
    for (const auto& e : batch) {
      e->state = State::kInFlight;
      patch.RecordSets.push_back(*e->change);
    }
    const Clock::time_point began = Clock::now();
    lock.Unlock();
    const Patched patched = send_patch(zone, patch);
    const bool accepted = patched == Patched::kAccepted;
    const Sent sent{.batched = true, .together = batch.size(), .answered = Clock::now()};
    lock.Lock();
    for (const auto& e : batch) {
      e->state = accepted ? State::kDone : State::kResendAlone;
      e->sent = sent;
      e->maybe_made = patched == Patched::kUnknown;
    }
    TurnEnded(z, batch.size(), began);
  }
}

size_t WriteBatches::Queued(std::string_view zone) {
  base::MutexLock lock(mu_);
  auto found = zones_.find(ZoneIndexKey(zone));
  return found == zones_.end() ? 0 : found->second.queued.size();
}

}  // namespace pdns_api
