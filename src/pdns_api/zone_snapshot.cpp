#include "pdns_api/zone_snapshot.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace pdns_api {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ZoneIndexKey(std::string_view zone) {
  if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
  std::string key(zone);
  std::transform(key.begin(), key.end(), key.begin(), LowerAscii);
  return key;
}

std::string RecordSetIndexKey(std::string_view name, std::string_view type) {
  std::string key;
  key.reserve(name.size() + type.size() + 1);
  for (char c : name) key += LowerAscii(c);
  key += '\n';  // in neither a name nor a type the server lists
  for (char c : type) key += LowerAscii(c);
  return key;
}

struct ZoneSnapshots::Snapshot {
  Clock::time_point asked;
  bool done = false;
  // The zone's sets by RecordSetIndexKey, or the fetch's error. Written once, before `done`.
  std::optional<base::Result<std::unordered_map<std::string, std::vector<Record>>>> sets;
};

base::Result<std::vector<Record>> ZoneSnapshots::Lookup(std::string_view zone,
                                                        const RecordSetKey& key,
                                                        const Fetch& one_set,
                                                        const Fetch& whole_zone) {
  std::string zone_key = ZoneIndexKey(zone);
  const std::string set_key = RecordSetIndexKey(key.name, key.type);
  base::MutexLock lock(mu_);
  const Clock::time_point now = Clock::now();
  Zone& z = zones_[zone_key];
  if (z.snapshot && now - z.snapshot->asked >= settings_.fresh) z.snapshot.reset();
  if (z.snapshot) {
    std::shared_ptr<Snapshot> snapshot = z.snapshot;
    while (!snapshot->done) fetched_.wait(mu_);
    return FromSnapshot(snapshot, key);
  }
  if (auto kept = z.kept.find(set_key); kept != z.kept.end()) {
    Kept answer = std::move(kept->second);
    z.kept.erase(kept);
    if (now - answer.asked < settings_.fresh) return std::move(answer.records);
  }

  while (!z.reads.empty() && now - z.reads.front() >= settings_.fresh) z.reads.pop_front();
  z.reads.push_back(now);
  if (z.reads.size() >= std::max<size_t>(2, z.sets / settings_.sets_per_read)) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->asked = now;
    z.snapshot = snapshot;
    lock.Unlock();
    auto result = FetchSnapshot(std::move(zone_key), key, whole_zone, std::move(snapshot));
    lock.Lock();
    return result;
  }

  const uint64_t generation = z.generation;
  lock.Unlock();
  auto records = one_set();
  lock.Lock();
  if (!records) return records;
  // Kept for the read that follows an existence test, unless the zone was written meanwhile.
  Zone& after = zones_[ZoneIndexKey(zone)];
  if (after.generation == generation) {
    if (after.kept.size() >= 1024) {
      std::erase_if(after.kept,
                    [&](const auto& k) { return now - k.second.asked >= settings_.fresh; });
    }
    after.kept.insert_or_assign(set_key, Kept{now, *records});
  }
  return records;
}

base::Result<std::vector<Record>> ZoneSnapshots::FetchSnapshot(std::string zone_key,
                                                               const RecordSetKey& key,
                                                               const Fetch& whole_zone,
                                                               std::shared_ptr<Snapshot> snapshot) {
  auto listing = whole_zone();
  base::Result<std::unordered_map<std::string, std::vector<Record>>> sets =
      std::unordered_map<std::string, std::vector<Record>>{};
  if (!listing) {
    sets = base::Fail(listing.error());
  } else {
    for (Record& r : *listing) {
      (*sets)[RecordSetIndexKey(r.Name, r.Type)].push_back(std::move(r));
    }
  }
  base::MutexLock lock(mu_);
  if (sets) zones_[zone_key].sets = sets->size();
  // A failed fetch serves the reads that waited for it, not the ones after them.
  if (!sets && zones_[zone_key].snapshot == snapshot) zones_[zone_key].snapshot.reset();
  snapshot->sets = std::move(sets);
  snapshot->done = true;
  fetched_.notify_all();
  return FromSnapshot(snapshot, key);
}

base::Result<std::vector<Record>> ZoneSnapshots::FromSnapshot(
    const std::shared_ptr<Snapshot>& snapshot, const RecordSetKey& key) {
  const auto& sets = *snapshot->sets;
  if (!sets) return base::Fail(sets.error());
  auto found = sets->find(RecordSetIndexKey(key.name, key.type));
  if (found == sets->end()) return std::vector<Record>{};
  return found->second;
}

void ZoneSnapshots::Drop(std::string_view zone) {
  base::MutexLock lock(mu_);
  auto found = zones_.find(ZoneIndexKey(zone));
  if (found == zones_.end()) return;
  found->second.snapshot.reset();
  found->second.kept.clear();
  ++found->second.generation;
}

}  // namespace pdns_api
