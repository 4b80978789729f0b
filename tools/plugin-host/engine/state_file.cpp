#include "engine/state_file.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json_errors.h"
#include "base/json_write.h"
#include "json/json_value.h"

namespace plugin_host {

base::Result<StateObjects> ReadState(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return StateObjects{};
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto fail = [&](std::string_view why) {
    return base::Fail(absl::StrFormat("%s: %s", path, why));
  };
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
    StoredObject object;
    std::string_view type, private_data;
    simdjson::dom::element attributes;
    if (body["type"].get(type) != simdjson::SUCCESS ||
        body["attributes"].get(attributes) != simdjson::SUCCESS ||
        attributes.type() != simdjson::dom::element_type::OBJECT) {
      return fail(absl::StrFormat("resources.\"%s\" needs \"type\" and \"attributes\"", address));
    }
    object.type = std::string(type);
    if (body["private"].get(private_data) == simdjson::SUCCESS) {
      object.private_data = std::string(private_data);
    }
    if (body["schema_version"].get(object.schema_version) != simdjson::SUCCESS) {
      object.schema_version = 0;
    }
    object.attributes_json = simdjson::minify(attributes);
    object.value = UntypedValueFromJson(attributes);
    objects.emplace(std::string(address), std::move(object));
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
    out += ": {\n      \"type\": ";
    base::AppendJsonString(out, object.type);
    out += absl::StrFormat(",\n      \"schema_version\": %d,\n      \"private\": ",
                           object.schema_version);
    base::AppendJsonString(out, object.private_data);
    out += ",\n      \"attributes\": ";
    AppendJson(out, object.value, 2, 3);
    out += "\n    }";
  }
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

base::Status WriteFileAtomically(const std::string& path, std::string_view text) {
  std::string tmp = path + ".tmp";
  auto fail = [&](std::string_view what) {
    std::string message = absl::StrFormat("%s: %s: %s", path, what, std::strerror(errno));
    unlink(tmp.c_str());
    return base::Fail(std::move(message));
  };
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(absl::StrFormat("%s: cannot write: %s", tmp, std::strerror(errno)));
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
  if (close(fd) != 0) return fail("cannot write");
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  return base::Ok();
}

StateObjects StateStore::Snapshot() const {
  base::MutexLock lock(mu_);
  return objects_;
}

base::Status StateStore::Put(const std::string& address, StoredObject object) {
  base::MutexLock lock(mu_);
  objects_[address] = std::move(object);
  return SaveLocked();
}

base::Status StateStore::Remove(const std::string& address) {
  base::MutexLock lock(mu_);
  objects_.erase(address);
  return SaveLocked();
}

base::Status StateStore::Save() {
  base::MutexLock lock(mu_);
  return SaveLocked();
}

base::Status StateStore::SaveLocked() { return WriteFileAtomically(path_, StateJson(objects_)); }

}  // namespace plugin_host
