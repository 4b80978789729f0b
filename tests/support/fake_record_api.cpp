/*
 * Answers API requests from a map that holds each record set as ready JSON text. Answer counts the
 * request as in flight, then picks the reply by method and path: a PATCH first waits for company
 * and then changes the map, a GET of the zone joins the map's values into one document. The
 * helpers that touch shared state lock mu_ themselves, so none of them may be called with it held.
 */
#include "support/fake_record_api.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>

namespace support {

namespace {

// Counts a request in flight for its lifetime.
class Busy {
 public:
  // The peak is raised under the lock before the notify, so a PATCH woken in waitForCompany
  // already sees it. The destructor lowers only the current count; the peak never falls.
  Busy(std::mutex& mu, std::condition_variable& cv, int& in_flight, int& max_in_flight)
      : mu_(mu), in_flight_(in_flight) {
    std::lock_guard lock(mu_);
    max_in_flight = std::max(max_in_flight, ++in_flight_);
    cv.notify_all();
  }
  ~Busy() {
    std::lock_guard lock(mu_);
    --in_flight_;
  }

 private:
  std::mutex& mu_;
  int& in_flight_;
};

}  // namespace

FakeRecordApi::FakeRecordApi(std::string zone, int padding_sets) : zone_(std::move(zone)) {
  for (int i = 0; i < padding_sets; ++i) {
    const std::string name = "padding" + std::to_string(i) + "." + zone_;
    rrsets_[name + "|TXT"] = R"({"name":")" + name +
                             R"(","type":"TXT","ttl":3600,"records":[{"content":"\"padding\"",)"
                             R"("disabled":false}]})";
  }
}

ScriptedResponse FakeRecordApi::Answer(const RecordedRequest& r) {
  // Lives until the reply is built, so a PATCH still counts as in flight while it waits.
  Busy busy(mu_, cv_, in_flight_, max_in_flight_);
  const std::string zone_path = "/api/v1/servers/localhost/zones/" + zone_;
  if (r.method == "GET" && r.path() == "/api/v1/servers") return {200, {}, "[]"};
  if (r.method == "GET" && r.path() == "/api/v1/servers/localhost") {
    return {200, {}, R"({"version":"5.1.5"})"};
  }
  if (r.method == "GET" && r.path() == zone_path) return {200, {}, zoneDocument()};
  if (r.method == "PATCH" && r.path() == zone_path) {
    waitForCompany(setsIn(r.body));
    return patch(r.body);
  }
  return {404, {}, "Not Found"};
}

int FakeRecordApi::max_in_flight() const {
  std::lock_guard lock(mu_);
  return max_in_flight_;
}

size_t FakeRecordApi::rrsets() const {
  std::lock_guard lock(mu_);
  return rrsets_.size();
}

size_t FakeRecordApi::setsIn(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::array sets;
  // get yields an error code, so a body that does not parse or has no "rrsets" array counts as 0
  // sets; patch then answers it with 400.
  return parser.parse(body)["rrsets"].get(sets) ? 0 : sets.size();
}

void FakeRecordApi::waitForCompany(size_t sets) {
  std::unique_lock lock(mu_);
  // Writes under way together go out as one PATCH: its sets were calls at once.
  max_in_flight_ = std::max(max_in_flight_, static_cast<int>(sets));
  // The wait releases mu_, which lets another request's Busy raise the peak from 1 to 2 and end
  // it. Once the peak is 2, later PATCHes pass at once. A timeout is not an error: the PATCH is
  // still answered and the peak stays 1.
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return max_in_flight_ >= 2; });
}

ScriptedResponse FakeRecordApi::patch(const std::string& body) {
  try {
    simdjson::dom::parser parser;
    const simdjson::dom::element doc = parser.parse(body);
    const simdjson::dom::array sets = doc["rrsets"];
    // Held across the loop, so a GET cannot read the map between two sets of one PATCH.
    std::lock_guard lock(mu_);
    for (simdjson::dom::element set : sets) {
      const std::string name{std::string_view(set["name"])};
      const std::string type{std::string_view(set["type"])};
      if (std::string_view(set["changetype"]) == "DELETE") {
        rrsets_.erase(name + "|" + type);
        continue;
      }
      std::string records;
      const simdjson::dom::array contents = set["records"];
      for (simdjson::dom::element rec : contents) {
        if (!records.empty()) records += ",";
        records += R"({"content":")" + std::string(std::string_view(rec["content"])) +
                   R"(","disabled":false})";
      }
      rrsets_[name + "|" + type] = R"({"name":")" + name + R"(","type":")" + type + R"(","ttl":)" +
                                   std::to_string(int64_t(set["ttl"])) + R"(,"records":[)" +
                                   records + "]}";
    }
  } catch (const simdjson::simdjson_error& e) {
    return {400, {}, e.what()};
  }
  return {204, {}, ""};
}

std::string FakeRecordApi::zoneDocument() {
  std::lock_guard lock(mu_);
  std::string sets;
  for (const auto& [key, json] : rrsets_) sets += (sets.empty() ? "" : ",") + json;
  return R"({"id":")" + zone_ + R"(","name":")" + zone_ + R"(","kind":"Native","rrsets":[)" + sets +
         "]}";
}

}  // namespace support
