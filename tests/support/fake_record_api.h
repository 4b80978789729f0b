// The record-set part of the PowerDNS API, in memory, for tests of many calls at once:
// one zone, PATCH REPLACE/DELETE, GET. The first PATCH of one set waits (10 s at most) for a
// second request to be in flight, so a plugin that serialised calls shows as an overlap of one;
// a PATCH of several sets shows calls at once by itself.
//
//   support::FakeRecordApi api("many.example.");
//   server.SetHandler([&](const support::RecordedRequest& r) { return api.Answer(r); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "support/scripted_server.h"

namespace support {

class FakeRecordApi {
 public:
  // The zone starts with `padding_sets` TXT sets padding<i>.<zone>, so that every read
  // decodes a zone of some size.
  explicit FakeRecordApi(std::string zone, int padding_sets = 0);

  ScriptedResponse Answer(const RecordedRequest& r);

  // The most calls seen at once: requests in flight together, or the sets of one PATCH.
  int max_in_flight() const;
  size_t rrsets() const;

 private:
  static size_t setsIn(const std::string& body);
  void waitForCompany(size_t sets);
  ScriptedResponse patch(const std::string& body);
  std::string zoneDocument();

  const std::string zone_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> rrsets_;  // "name|type" -> rrset JSON; guarded by mu_
  int in_flight_ = 0;                          // guarded by mu_
  int max_in_flight_ = 0;                      // guarded by mu_
};

}  // namespace support
