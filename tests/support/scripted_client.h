// What the tests of the API client and of the resource callbacks share: canned answers,
// captured log lines, a client that needs no construction requests.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "http/transport.h"
#include "pdns_api/client.h"
#include "support/scripted_server.h"

namespace support {

inline ScriptedResponse Reply(int status, std::string body = "") {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Every log line written while it lives.
class LogLines {
 public:
  LogLines()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }) {}
  // How many lines hold `text` anywhere.
  int CountContaining(std::string_view text) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  // How many lines begin with `prefix` after the date and time.
  int CountStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) {
      // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
      n += l.size() > 20 && std::string_view(l).substr(20).starts_with(prefix);
    }
    return n;
  }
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

// A client of `url` that already speaks API generation 1, repeats without waiting and shares
// no answer between reads, so a server sees only the requests of the operation under test,
// and a script that changes its answers is seen at once.

inline std::unique_ptr<pdns_api::Client> ScriptedClient(
    const std::string& url,
    pdns_api::RetrySchedule retry = {.tries = 5, .first_delay = std::chrono::milliseconds(1)}) {
  auto client = pdns_api::Client::Create(
      url, "scripted-key", 1, std::make_unique<http::Transport>(http::TlsSettings{}), "", retry);
  client->SetSnapshotSettings({.fresh = std::chrono::milliseconds(0)});
  return client;
}

}  // namespace support
