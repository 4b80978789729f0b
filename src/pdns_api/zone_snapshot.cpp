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
  std::optional<base::Result<std::unordered_map<std::string, Listing>>> sets;
};

bool ZoneSnapshots::Serves(const Zone& z, const std::string& set_key, Clock::time_point asked) {
  auto w = z.written.find(set_key);
  // An answer asked once the write's answer came cannot be from before it.
  return w == z.written.end() || (w->second.under_way == 0 && asked >= w->second.answered);
}

base::Result<Listing> ZoneSnapshots::Lookup(std::string_view zone, const RecordSetKey& key,
                                            const Fetch& one_set, const Fetch& whole_zone) {
  std::string zone_key = ZoneIndexKey(zone);
  const std::string set_key = RecordSetIndexKey(key.name, key.type);
  base::MutexLock lock(mu_);
  const Clock::time_point now = Clock::now();
  Zone& z = zones_[zone_key];
  auto w = z.written.find(set_key);
  const bool just_written = w != z.written.end() &&
                            (w->second.under_way > 0 || now - w->second.answered < settings_.fresh);
  if (z.snapshot && now - z.snapshot->asked >= settings_.fresh) z.snapshot.reset();
  if (z.snapshot && Serves(z, set_key, z.snapshot->asked)) {
    std::shared_ptr<Snapshot> snapshot = z.snapshot;
    while (!snapshot->done) fetched_.wait(mu_);
    return FromSnapshot(snapshot, key);
  }
  if (auto kept = z.kept.find(set_key); kept != z.kept.end()) {
    Kept answer = std::move(kept->second);
    z.kept.erase(kept);
    if (now - answer.asked < settings_.fresh && Serves(z, set_key, answer.asked)) {
      return std::move(answer.listing);
    }
  }

  if (!just_written) {
    // The reads a snapshot served do not count: at their pace a lone reader would ask for the
    // whole of a large zone again each time it goes stale, and wait for it.
    while (!z.reads.empty() && now - z.reads.front() >= settings_.fresh) z.reads.pop_front();
    z.reads.push_back(now);
  }
  const size_t enough = std::max<size_t>(2, z.sets / settings_.sets_per_read);
  // The read after a write shares its answer with the other sets of its PATCH only.
  const bool whole = just_written ? w->second.under_way == 0 && w->second.together >= enough
                                  : z.reads.size() >= enough;
  if (whole) {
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
  auto listing = one_set();
  lock.Lock();
  if (!listing) return listing;
  // Kept for the read that follows an existence test, unless the set or the zone was written
  // meanwhile.
  Zone& after = zones_[ZoneIndexKey(zone)];
  if (after.generation == generation && Serves(after, set_key, now)) {
    if (after.kept.size() >= 1024) {
      std::erase_if(after.kept,
                    [&](const auto& k) { return now - k.second.asked >= settings_.fresh; });
    }
    after.kept.insert_or_assign(set_key, Kept{now, *listing});
  }
  return listing;
}

void ZoneSnapshots::Writing(std::string_view zone, const RecordSetKey& key) {
  base::MutexLock lock(mu_);
  Zone& z = zones_[ZoneIndexKey(zone)];
  const std::string set_key = RecordSetIndexKey(key.name, key.type);
  ++z.written[set_key].under_way;
  z.kept.erase(set_key);
}

void ZoneSnapshots::Written(std::string_view zone, const RecordSetKey& key,
                            Clock::time_point answered, size_t together) {
  base::MutexLock lock(mu_);
  Zone& z = zones_[ZoneIndexKey(zone)];
  const Clock::time_point now = Clock::now();
  if (z.written.size() >= 1024) {
    // A write that ended before the oldest fresh answer was asked hides none.
    std::erase_if(z.written, [&](const auto& w) {
      return w.second.under_way == 0 && now - w.second.answered >= settings_.fresh;
    });
  }
  Write& w = z.written[RecordSetIndexKey(key.name, key.type)];
  if (w.under_way > 0) --w.under_way;
  if (answered >= w.answered) {
    w.answered = answered;
    w.together = together;
  }
}

base::Result<Listing> ZoneSnapshots::FetchSnapshot(std::string zone_key, const RecordSetKey& key,
                                                   const Fetch& whole_zone,
                                                   std::shared_ptr<Snapshot> snapshot) {
  auto listing = whole_zone();
  base::Result<std::unordered_map<std::string, Listing>> sets =
      std::unordered_map<std::string, Listing>{};
  if (!listing) {
    sets = base::Fail(listing.error());
  } else {
    for (Record& r : listing->records) {
      (*sets)[RecordSetIndexKey(r.Name, r.Type)].records.push_back(std::move(r));
    }
    for (ResourceRecordSet& c : listing->commented) {
      (*sets)[RecordSetIndexKey(c.Name, c.Type)].commented.push_back(std::move(c));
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

base::Result<Listing> ZoneSnapshots::FromSnapshot(const std::shared_ptr<Snapshot>& snapshot,
                                                  const RecordSetKey& key) {
  const auto& sets = *snapshot->sets;
  if (!sets) return base::Fail(sets.error());
  auto found = sets->find(RecordSetIndexKey(key.name, key.type));
  if (found == sets->end()) return Listing{};
  return found->second;
}

void ZoneSnapshots::Drop(std::string_view zone) {
  base::MutexLock lock(mu_);
  auto found = zones_.find(ZoneIndexKey(zone));
  if (found == zones_.end()) return;
  found->second.snapshot.reset();
  found->second.kept.clear();
  // Writes under way stay so; the ended ones are older than any answer asked from now on.
  std::erase_if(found->second.written, [](const auto& w) { return w.second.under_way == 0; });
  ++found->second.generation;
}

}  // namespace pdns_api
