// Reads of record sets served from as few requests as the reads allow: the reads of one zone
// that come close together share one whole-zone answer (a snapshot), the reads after a PATCH of
// many sets share one too, and the answer of a lone one-set lookup is kept for the read that
// follows it (an existence test, then the read). A write of a set makes every answer asked
// before its end useless to that set only.
//
//   ZoneSnapshots snapshots;
//   auto records = snapshots.Lookup(zone, {name, type}, one_set_get, whole_zone_get);
//   snapshots.Writing(zone, {name, type});   // around every write of a set
//   snapshots.Written(zone, {name, type}, answered, sets_in_its_patch);
//   snapshots.Drop(zone);                    // before and after a write of the zone itself
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "pdns_api/documents.h"

namespace pdns_api {

class ZoneSnapshots {
 public:
  using Clock = std::chrono::steady_clock;
  // A GET of the server: one set, or the whole zone's listing.
  using Fetch = std::function<base::Result<Listing>()>;

  struct Settings {
    // No answer is served once its request started longer ago than this: a read never shows
    // the server older than it.
    std::chrono::milliseconds fresh{1000};
    // A whole-zone GET is sent when, within `fresh`, the zone had at least one read for every
    // this many of its sets (and at least two reads), or when a PATCH wrote that many sets
    // together: the cost of the whole answer per set against that of one filtered GET,
    // measured (see the README's performance section).
    size_t sets_per_read = 100;
  };

  ZoneSnapshots() = default;
  explicit ZoneSnapshots(Settings settings) : settings_(settings) {}
  // REQUIRES: no Lookup or Drop has begun.
  void Configure(Settings settings) { settings_ = settings; }
  ZoneSnapshots(const ZoneSnapshots&) = delete;
  ZoneSnapshots& operator=(const ZoneSnapshots&) = delete;

  // The listing of the set `key` of `zone`, as `one_set` would answer (its errors and an
  // empty list for a set or zone gone): from a fresh snapshot of the zone when there is one
  // (waiting for it while it is fetched), from a kept one-set answer, from a new snapshot
  // fetched with `whole_zone` when the zone's recent reads call for one, else from `one_set`.
  base::Result<Listing> Lookup(std::string_view zone, const RecordSetKey& key, const Fetch& one_set,
                               const Fetch& whole_zone);

  // This process writes the set `key` of `zone`: until the matching Written, its lookups go to
  // the server by themselves.
  void Writing(std::string_view zone, const RecordSetKey& key);
  // A write of `key` ended when its answer came at `answered`, in a request of `together` sets
  // (1: alone). Only answers asked from then on serve the set; when `together` is large for
  // the zone, the reads of those sets that follow share one whole-zone GET.
  void Written(std::string_view zone, const RecordSetKey& key, Clock::time_point answered,
               size_t together);

  // Forgets every answer of `zone`: no read that begins after this sees one. A fetch under
  // way is still shared by the reads that already wait for it.
  void Drop(std::string_view zone);

 private:
  struct Snapshot;
  struct Kept {
    Clock::time_point asked;
    Listing listing;
  };
  // This process's writes of one set.
  struct Write {
    int under_way = 0;
    Clock::time_point answered;  // of the last to end
    size_t together = 1;         // sets in its request
  };
  struct Zone {
    std::shared_ptr<Snapshot> snapshot;
    std::deque<Clock::time_point> reads;  // those of the last `fresh`, of sets not just written
    size_t sets = 0;                      // in the last snapshot
    uint64_t generation = 0;              // counts Drop calls
    std::unordered_map<std::string, Kept> kept;
    std::unordered_map<std::string, Write> written;  // by RecordSetIndexKey
  };

  // Whether an answer asked at `asked` may serve the set `set_key` of `z`.
  static bool Serves(const Zone& z, const std::string& set_key, Clock::time_point asked);

  base::Result<Listing> FromSnapshot(const std::shared_ptr<Snapshot>& snapshot,
                                     const RecordSetKey& key);
  base::Result<Listing> FetchSnapshot(std::string zone_key, const RecordSetKey& key,
                                      const Fetch& whole_zone, std::shared_ptr<Snapshot> snapshot);

  Settings settings_;
  base::Mutex mu_;
  std::condition_variable_any fetched_;
  std::unordered_map<std::string, Zone> zones_ ABSL_GUARDED_BY(mu_);
};

// The key both the snapshot's index and the kept answers use: name and type, ASCII letters in
// lower case, as MatchesRecordSet compares them.
std::string RecordSetIndexKey(std::string_view name, std::string_view type);

// A zone name as its endpoint takes it: letter case and the final dot make no other zone.
std::string ZoneIndexKey(std::string_view zone);

}  // namespace pdns_api
