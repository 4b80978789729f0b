// Record-set writes of one zone that are under way at the same time, sent as one PATCH: a group
// commit. The first write of a zone goes out at once, by itself; the writes that arrive while a
// PATCH of that zone is in flight go together in the next one, DELETEs first, split so that no
// PATCH passes a body limit. After a PATCH, the next one waits a little for the writers it
// answered to come back with their next writes (as a host working through many objects does):
// up to as long as that PATCH took, since the server takes about as long for one set as for a
// hundred. The server applies a PATCH as one transaction, so a refused batch changed nothing:
// each of its writes is then sent again alone, and a bad set fails only itself.
//
//   WriteBatches batches;
//   Created<std::string> result{id, {}};
//   WriteBatches::Sent sent = batches.Write(zone, change, send_patch, [&](bool maybe_made) {
//     result = CreateAlone(change, maybe_made);
//   });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "pdns_api/documents.h"
#include "pdns_api/patch_split.h"

namespace pdns_api {

class WriteBatches {
 public:
  // What became of a PATCH: accepted (2xx), refused (nothing made), or unknown (a 5xx or a lost
  // answer, after which the server may have applied it).
  enum class Patched { kAccepted, kRefused, kUnknown };
  // Sends one PATCH of `zone` holding `patch`.
  using SendPatch = std::function<Patched(std::string_view zone, const ZonePatchRequest& patch)>;
  // Sends one write by itself; `maybe_made` when a PATCH that held it may have applied it.
  using SendAlone = std::function<void(bool maybe_made)>;

  using Clock = std::chrono::steady_clock;

  struct Sent {
    // In a PATCH of several that the server accepted (sent with `send_patch` of whichever write
    // sent it); false when it went alone, through `alone` on this thread (a batch of one, or a
    // refused batch), whose outcome is then the write's.
    bool batched = false;
    size_t together = 1;         // the sets of that PATCH
    Clock::time_point answered;  // when its answer came
  };

  explicit WriteBatches(size_t max_body = kMaxPatchBody) : max_body_(max_body) {}
  WriteBatches(const WriteBatches&) = delete;
  WriteBatches& operator=(const WriteBatches&) = delete;

  // Applies `change` (ChangeType "REPLACE" or "DELETE") to `zone` and returns when it is done.
  Sent Write(std::string_view zone, const ResourceRecordSet& change, const SendPatch& send_patch,
             const SendAlone& alone);

  // How many writes of `zone` wait for their turn.
  size_t Queued(std::string_view zone);

 private:
  enum class State { kQueued, kInFlight, kDone, kSendAlone, kResendAlone };
  struct Entry {
    const ResourceRecordSet* change;
    std::string key;  // RecordSetIndexKey
    size_t bytes;     // encoded
    State state = State::kQueued;
    Sent sent;                // once kDone
    bool maybe_made = false;  // once kResendAlone
  };
  struct Zone {
    std::vector<std::shared_ptr<Entry>> queued;
    bool sending = false;  // a PATCH, or a write alone that holds the zone's turn, is in flight
    // After a PATCH: the next waits until this many writes are queued, or until `gather_until`.
    size_t expected = 0;
    Clock::time_point gather_until;
    bool gathering = false;  // a write waits so, for the batch it will send
  };

  // The zone's turn is free again after a send of `sent` writes that began at `began`.
  void TurnEnded(Zone& zone, size_t sent, Clock::time_point began)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // The next batch from `zone`'s queue, in arrival order: one write of each set at most, and
  // within the body limit (always at least one write).
  std::vector<std::shared_ptr<Entry>> TakeBatch(Zone& zone) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const size_t max_body_;
  base::Mutex mu_;
  std::condition_variable_any changed_;
  std::condition_variable_any arrived_;  // for a gathering write
  std::unordered_map<std::string, Zone> zones_ ABSL_GUARDED_BY(mu_);
};

}  // namespace pdns_api
