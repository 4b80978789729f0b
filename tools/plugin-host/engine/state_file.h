// The state file: what plugin-host knows of each managed object, by address. Written whole and
// atomically (a temporary file renamed over the old one), so a reader or a crash never sees half
// a file. Between two such writes each change goes to a journal beside it (STATE.journal, one
// entry a change), which every reader of the state applies and the next whole write removes:
// recording one object costs the same however many the state holds.
//
//   {"version": 1, "resources": {"powerdns_zone.example": {"type": "powerdns_zone",
//    "schema_version": 0, "private": "null", "attributes": {"id": "example.com.", ...}}}}
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "schema/value.h"

namespace plugin_host {

struct StoredObject {
  std::string type;
  int64_t schema_version = 0;
  std::string private_data;     // the plugin's private bytes, handed back unchanged
  std::string attributes_json;  // as read from the file, for UpgradeResourceState
  schema::Value value;          // current value once upgraded or applied
};

// Objects by address, in address order.
using StateObjects = std::map<std::string, StoredObject, std::less<>>;

// Reads `path` and applies its journal; a missing file is an empty state.
base::Result<StateObjects> ReadState(const std::string& path);

// The whole state as the file holds it.
std::string StateJson(const StateObjects& objects);

// Holds the state of a run and records every change; safe for concurrent use. Each change is
// on file (in the journal) when Put or Remove returns, and on disk within 100 ms.
class StateStore {
 public:
  StateStore(std::string path, StateObjects objects)
      : path_(std::move(path)), objects_(std::move(objects)) {}
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  ~StateStore();

  StateObjects Snapshot() const;
  // Sets or removes the object at `address`, and appends the change to the journal.
  base::Status Put(const std::string& address, StoredObject object);
  base::Status Remove(const std::string& address);
  // Writes the whole state file and removes the journal.
  base::Status Save();

 private:
  base::Status AppendLocked(std::string_view entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  const std::string path_;
  mutable base::Mutex mu_;
  StateObjects objects_ ABSL_GUARDED_BY(mu_);
  int journal_fd_ ABSL_GUARDED_BY(mu_) = -1;
  std::chrono::steady_clock::time_point last_sync_ ABSL_GUARDED_BY(mu_);
};

// Writes `text` to `path` through a temporary file in the same directory and rename(2).
base::Status WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace plugin_host
