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

bool WriteBatches::Write(std::string_view zone, const ResourceRecordSet& change,
                         const SendPatch& send_patch, const std::function<void()>& alone) {
  auto entry = std::make_shared<Entry>();
  entry->change = &change;
  entry->key = RecordSetIndexKey(change.Name, change.Type);
  entry->bytes = PatchBytes(change);
  const std::string zone_key = ZoneIndexKey(zone);

  base::MutexLock lock(mu_);
  // Zones are never erased: the reference stays good while the lock is let go.
  Zone& z = zones_[zone_key];
  z.queued.push_back(entry);
  for (;;) {
    switch (entry->state) {
      case State::kDone:
        return true;
      case State::kResendAlone:
        lock.Unlock();
        alone();
        return false;
      case State::kSendAlone:
        // Holds the zone's turn, as a PATCH of one would.
        lock.Unlock();
        alone();
        lock.Lock();
        z.sending = false;
        changed_.notify_all();
        return false;
      case State::kQueued:
      case State::kInFlight:
        break;
    }
    if (z.sending || z.queued.empty()) {
      changed_.wait(mu_);
      continue;
    }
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
    lock.Unlock();
    const bool accepted = send_patch(zone, patch);
    lock.Lock();
    for (const auto& e : batch) e->state = accepted ? State::kDone : State::kResendAlone;
    z.sending = false;
    changed_.notify_all();
  }
}

size_t WriteBatches::Queued(std::string_view zone) {
  base::MutexLock lock(mu_);
  auto found = zones_.find(ZoneIndexKey(zone));
  return found == zones_.end() ? 0 : found->second.queued.size();
}

}  // namespace pdns_api
