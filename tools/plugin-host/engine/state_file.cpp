/*
 * Keeps the state as one JSON file plus a journal of the changes made since that file was last
 * written. StateStore::Put and Remove change the map in memory and append an entry to the journal;
 * Save writes the whole map to the file and then removes the journal. ReadState goes the other
 * way, loading the file and replaying the journal over it, so changes of a run that ended before
 * Save are picked up by the next. The map, the journal's descriptor and the time of the last sync
 * are guarded by one mutex.
 */
#include "engine/state_file.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/json_errors.h"
#include "base/json_write.h"
#include "base/log.h"
#include "json/json_value.h"
#include "schema/json_value.h"

namespace plugin_host {

namespace {

// An entry written sooner than this after the last sync waits for a later append, for Save or for
// the destructor to reach the disk.
constexpr auto kSyncInterval = std::chrono::milliseconds(100);

std::string JournalPath(const std::string& path) { return path + ".journal"; }

std::optional<StoredObject> ObjectFromJson(simdjson::dom::element body) {
  StoredObject object;
  std::string_view type, private_data;
  simdjson::dom::element attributes;
  // Only type and attributes are required. A missing "private" leaves the string empty, and a
  // missing schema version reads as 0.
  if (body["type"].get(type) != simdjson::SUCCESS ||
      body["attributes"].get(attributes) != simdjson::SUCCESS ||
      attributes.type() != simdjson::dom::element_type::OBJECT) {
    return std::nullopt;
  }
  object.type = std::string(type);
  if (body["private"].get(private_data) == simdjson::SUCCESS) {
    object.private_data = std::string(private_data);
  }
  if (body["schema_version"].get(object.schema_version) != simdjson::SUCCESS) {
    object.schema_version = 0;
  }
  // The attributes are kept twice, as compact text and as a parsed value. AppendObjectJson writes
  // from `value`, so a change made only to the text would not be saved.
  object.attributes_json = simdjson::minify(attributes);
  object.value = schema::UntypedValueFromJson(attributes);
  return object;
}

// The object as the state file holds it; `indent` < 0: on one line.
void AppendObjectJson(std::string& out, const StoredObject& object, int indent) {
  // The state file nests an object's members three levels deep, hence six spaces here and depth 3
  // with indent 2 for the attributes below. A negative indent drops the line breaks, which keeps a
  // journal entry on one line.
  const std::string nl = indent < 0 ? "" : "\n      ";
  const std::string sp = indent < 0 ? "" : " ";
  out += "{" + nl + "\"type\":" + sp;
  base::AppendJsonString(out, object.type);
  out += absl::StrFormat(",%s\"schema_version\":%s%d,%s\"private\":%s", nl, sp,
                         object.schema_version, nl, sp);
  base::AppendJsonString(out, object.private_data);
  out += "," + nl + "\"attributes\":" + sp;
  AppendJson(out, object.value, indent, indent < 0 ? 0 : 3);
  out += indent < 0 ? "}" : "\n    }";
}

// Applies the journal's entries, one JSON document each, in order: {"put": ADDRESS, "object":
// {...}} or {"remove": ADDRESS}. A last entry cut off by a crash is ignored.
base::Status ReplayJournal(const std::string& path, StateObjects& objects) {
  // Only a missing file means there is nothing to replay; if access() fails otherwise, ReadFile
  // gets to report it.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return base::Ok();
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  simdjson::dom::parser parser;
  simdjson::dom::document_stream entries;
  const simdjson::padded_string padded(*text);  // the stream reads from it
  if (parser.parse_many(padded).get(entries) != simdjson::SUCCESS) {
    return base::Ok();
  }
  for (auto entry : entries) {
    simdjson::dom::element e;
    if (entry.get(e) != simdjson::SUCCESS) break;  // the cut-off end
    std::string_view address;
    simdjson::dom::element body;
    // Replay may run over a state file that already holds these changes, when a run ended after
    // Save's rename but before its unlink. That does no harm: erasing an absent address does
    // nothing, a put replaces the object, and the last entry for an address decides.
    if (e["remove"].get(address) == simdjson::SUCCESS) {
      objects.erase(std::string(address));
    } else if (e["put"].get(address) == simdjson::SUCCESS &&
               e["object"].get(body) == simdjson::SUCCESS) {
      auto object = ObjectFromJson(body);
      // A complete entry without a usable object is an error, unlike a cut-off one, because
      // skipping it would silently lose a resource.
      if (!object)
        return base::Fail(absl::StrFormat("%s: an entry for %s has no object", path, address));
      objects[std::string(address)] = std::move(*object);
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<StateObjects> ReadState(const std::string& path) {
  // No state file does not mean no state: a first run that ended before Save leaves its objects in
  // the journal alone.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    StateObjects objects;
    if (auto replayed = ReplayJournal(JournalPath(path), objects); !replayed) {
      return base::Fail(replayed.error());
    }
    return objects;
  }
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto fail = [&](std::string_view why) {
    return base::Fail(absl::StrFormat("%s: %s", path, why));
  };
  // The journal may end in half an entry, but this file is replaced whole by a rename, so text
  // that does not parse is an error.
  if (auto error = parser.parse(simdjson::padded_string(*text)).get(root); error) {
    return fail(absl::StrFormat("not valid JSON: %s", base::JsonErrorText(error)));
  }
  int64_t version = 0;
  simdjson::dom::object resources;
  if (root["version"].get(version) != simdjson::SUCCESS || version != 1 ||
      root["resources"].get(resources) != simdjson::SUCCESS) {
    return fail("not a plugin-host state file of version 1");
  }
  StateObjects objects;
  for (auto [address, body] : resources) {
    auto object = ObjectFromJson(body);
    if (!object) {
      return fail(absl::StrFormat("resources.\"%s\" needs \"type\" and \"attributes\"", address));
    }
    objects.emplace(std::string(address), std::move(*object));
  }
  // Replayed last, since the journal's entries are newer than the file and must win.
  if (auto replayed = ReplayJournal(JournalPath(path), objects); !replayed) {
    return base::Fail(replayed.error());
  }
  return objects;
}

std::string StateJson(const StateObjects& objects) {
  std::string out = "{\n  \"version\": 1,\n  \"resources\": {";
  bool first = true;
  for (const auto& [address, object] : objects) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    base::AppendJsonString(out, address);
    out += ": ";
    AppendObjectJson(out, object, 2);
  }
  // `first` is still true when there were no objects, and the braces then close on the same line
  // as "resources": {}.
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

// Readers of `path` see the old text or the new, not a mixture. The temporary file sits beside the
// target because rename() works only within one filesystem. Its name is fixed, so two calls for
// the same path must not overlap; Save holds the mutex throughout.
base::Status WriteFileAtomically(const std::string& path, std::string_view text) {
  std::string tmp = path + ".tmp";
  auto fail = [&](std::string_view what) {
    // The message is built before unlink(), which may overwrite errno.
    std::string message = absl::StrFormat("%s: %s: %s", path, what, std::strerror(errno));
    unlink(tmp.c_str());
    return base::Fail(std::move(message));
  };
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(absl::StrFormat("%s: cannot write: %s", tmp, std::strerror(errno)));
  // write() may take only part of the text: if it takes 4096 of 10000 bytes, the next round goes
  // on with the remaining 5904. A signal that arrives before any byte is written gives EINTR and a
  // retry.
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return fail("cannot write");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  // The rename must never publish a file whose bytes are not on disk yet.
  if (fsync(fd) != 0) {
    close(fd);
    return fail("cannot sync");
  }
  // Some filesystems report a failed write only at close, so its result is checked before the
  // rename.
  if (close(fd) != 0) return fail("cannot write");
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  return base::Ok();
}

StateObjects StateStore::Snapshot() const {
  // The copy is made under the lock, so the caller can read it while other threads go on changing
  // the store.
  base::MutexLock lock(mu_);
  return objects_;
}

base::Status StateStore::Put(const std::string& address, StoredObject object) {
  // The entry is built before the lock is taken, which keeps the lock short, and before `object`
  // is moved into the map.
  std::string entry = "{\"put\":";
  base::AppendJsonString(entry, address);
  entry += ",\"object\":";
  AppendObjectJson(entry, object, -1);
  entry += "}\n";
  base::MutexLock lock(mu_);
  // Map and journal change under one lock, so replay order matches the order in memory. If the
  // append fails the map keeps the object, and a later Save can still write it.
  objects_[address] = std::move(object);
  return AppendLocked(entry);
}

base::Status StateStore::Remove(const std::string& address) {
  std::string entry = "{\"remove\":";
  base::AppendJsonString(entry, address);
  entry += "}\n";
  base::MutexLock lock(mu_);
  objects_.erase(address);
  return AppendLocked(entry);
}

base::Status StateStore::Save() {
  base::MutexLock lock(mu_);
  // If this fails the journal is left as it was and still holds the changes.
  if (auto saved = WriteFileAtomically(path_, StateJson(objects_)); !saved) return saved;
  // The state file now holds all the journal did.
  if (journal_fd_ >= 0) {
    close(journal_fd_);
    journal_fd_ = -1;
  }
  // ENOENT is no failure here, as a run without changes creates no journal.
  if (unlink(JournalPath(path_).c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        absl::StrFormat("%s: cannot remove: %s", JournalPath(path_), std::strerror(errno)));
  }
  return base::Ok();
}

StateStore::~StateStore() {
  // Syncs and closes without saving: the journal stays on disk for the next ReadState.
  base::MutexLock lock(mu_);
  if (journal_fd_ >= 0) {
    (void)fsync(journal_fd_);
    close(journal_fd_);
  }
}

base::Status StateStore::AppendLocked(std::string_view entry) {
  const std::string path = JournalPath(path_);
  // The caller holds the mutex. The journal is opened at the first change, and O_APPEND places new
  // entries after those an earlier run left.
  if (journal_fd_ < 0) {
    journal_fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (journal_fd_ < 0) {
      return base::Fail(absl::StrFormat("%s: cannot write: %s", path, std::strerror(errno)));
    }
  }
  // One write per entry: once it returns the entry survives the process, killed or not.
  if (!base::WriteAll(journal_fd_, entry)) {
    return base::Fail(absl::StrFormat("%s: cannot write: %s", path, std::strerror(errno)));
  }
  // And at most every 100 ms the disk catches up, for a crash of the machine.
  const auto now = std::chrono::steady_clock::now();
  // One fsync covers all entries written before it: with a sync at 0 ms, an entry at 40 ms waits
  // and one at 120 ms syncs both. The time moves on only after success, so a failed sync is tried
  // again at the next entry.
  if (now - last_sync_ >= kSyncInterval) {
    if (fsync(journal_fd_) != 0) {
      return base::Fail(absl::StrFormat("%s: cannot sync: %s", path, std::strerror(errno)));
    }
    last_sync_ = now;
  }
  return base::Ok();
}

}  // namespace plugin_host
