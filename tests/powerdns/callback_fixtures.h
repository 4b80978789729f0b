// What the client, operation and resource-callback tests share: canned answers, set values in
// and out, captured log lines, a client that needs no construction requests.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "powerdns/client.h"
#include "schema/value.h"
#include "support/scripted_server.h"

namespace powerdns {

inline support::ScriptedResponse Reply(int status, std::string body = "") {
  support::ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline schema::Value strSet(const std::vector<std::string>& texts) {
  std::vector<schema::Value> out;
  for (const auto& t : texts) out.push_back(schema::Value::String(t));
  return schema::Value::Set(std::move(out));
}

// The texts of a set or list value, order ignored.
inline std::set<std::string> strings(const schema::Value& v) {
  std::set<std::string> out;
  if (v.kind() == schema::Value::Kind::kSet || v.kind() == schema::Value::Kind::kList) {
    for (const auto& e : v.elements()) out.insert(e.str());
  }
  return out;
}

// Every log line written while it lives.
class LogLines {
 public:
  LogLines()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }) {}
  // How many lines carry exactly `message` after the date and time.
  int Count(std::string_view message) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) {
      std::string_view s = l;
      if (s.ends_with('\n')) s.remove_suffix(1);
      if (s.size() > message.size() && s.ends_with(message) &&
          s[s.size() - message.size() - 1] == ' ') {
        ++n;
      }
    }
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  base::ScopedLogCapture capture_;
};

// A client of `url` that already speaks API generation 1, so a server sees only the requests
// of the operation under test.
inline std::unique_ptr<Client> clientOf(const std::string& url) {
  auto client = std::make_unique<Client>();
  client->ServerURL = url;
  client->APIKey = "scripted-key";
  client->APIVersion = 1;
  client->HTTP = std::make_unique<http::Transport>(http::TlsSettings{});
  return client;
}

}  // namespace powerdns
