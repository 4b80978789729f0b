// Peak resident memory of the plugin executable while it reads large answers of a scripted
// server: one valid zone document, several at once, a body without end. VmHWM and VmRSS of
// /proc/PID/status give the figure; each is held to the bound the README names: a call reads at
// most twice its answer above what the process held before, and the answers held at once stay
// within PDNS_RESPONSE_MEMORY_BYTES.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "support/fault_session.h"
#include "support/scripted_server.h"

namespace memory {
namespace {

using e2e::Encode;
using e2e::Object;
using e2e::Str;
using e2e::StrSet;
using faults::Session;
using support::Delivery;
using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

constexpr size_t kMiB = size_t{1} << 20;
// What a call needs beside the answer it reads: libcurl's and gRPC's buffers, a thread's stack,
// the decoded state.
constexpr size_t kOverhead = 16 * kMiB;

// The field `name` ("VmHWM", "VmRSS") of /proc/PID/status, in bytes.
size_t StatusBytes(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  ADD_FAILURE() << name << " not in /proc/" << pid << "/status";
  return 0;
}

// A document of zone example.com. of about `bytes`, spelt as the server spells it: the apex NS
// set, www A, then sets of one A record each, as a server without the filter answers any read
// of the zone.
std::string ZoneDocument(size_t bytes) {
  std::string doc =
      R"({"account": "", "api_rectify": false, "catalog": "", "dnssec": false, "id": )"
      R"("example.com.", "kind": "Native", "masters": [], "name": "example.com.", "nsec3narrow": )"
      R"(false, "nsec3param": "", "rrsets": [{"comments": [], "name": "example.com.", "records": )"
      R"([{"content": "ns1.example.net.", "disabled": false}], "ttl": 3600, "type": "NS"}, )"
      R"({"comments": [], "name": "www.example.com.", "records": [{"content": "192.0.2.1", )"
      R"("disabled": false}], "ttl": 300, "type": "A"})";
  doc.reserve(bytes + 256);
  for (int i = 0; doc.size() < bytes; ++i) {
    absl::StrAppendFormat(&doc,
                          R"(, {"comments": [], "name": "h%d.example.com.", "records": )"
                          R"([{"content": "198.51.100.%d", "disabled": false}], "ttl": 300, )"
                          R"("type": "A"})",
                          i, i % 256);
  }
  return doc + R"(], "serial": 1, "soa_edit_api": ""})";
}

std::string ZoneState() {
  return Encode(Object(e2e::ZoneType(), {{"account", Str("")},
                                         {"api_rectify", schema::Value::Bool(false)},
                                         {"catalog", Str("")},
                                         {"dnssec", schema::Value::Bool(false)},
                                         {"id", Str("example.com.")},
                                         {"kind", Str("Native")},
                                         {"masters", StrSet({})},
                                         {"name", Str("example.com.")},
                                         {"nameservers", StrSet({"ns1.example.net."})},
                                         {"nsec3narrow", schema::Value::Bool(false)},
                                         {"nsec3param", Str("")},
                                         {"presigned", schema::Value::Bool(false)},
                                         {"soa_edit_api", Str("")}}),
                e2e::ZoneType());
}

// Answers Configure's two requests and the existence test of the zone (asked without its
// sets), and every read of the zone with `answer`.
void ServeZone(ScriptedServer& server, std::function<ScriptedResponse()> answer) {
  server.SetHandler([answer = std::move(answer)](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    }
    if (r.target.ends_with("?rrsets=false")) {
      return {.status = 200,
              .headers = {},
              .body = R"({"id": "example.com.", "kind": "Native", "name": "example.com."})"};
    }
    return answer();
  });
}

// The refresh of one resource on a stub of its own: "" when it read the state back, otherwise
// its diagnostics.
std::string Refresh(Session& session, const std::string& type, const std::string& state) {
  auto stub = session.NewStub();
  vnplugin5::ReadResource::Request req;
  req.set_type_name(type);
  req.mutable_current_state()->set_msgpack(state);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  vnplugin5::ReadResource::Response resp;
  const grpc::Status status = stub->ReadResource(&ctx, req, &resp);
  if (!status.ok()) return "gRPC: " + status.error_message();
  session.Keep(resp.diagnostics());
  std::string out;
  for (const auto& s : e2e::Summaries(resp.diagnostics())) out += s + "\n";
  if (!out.empty()) return out;
  const schema::Type t = e2e::TypeOf(type);
  const schema::Value got = e2e::Decode(resp.new_state().msgpack(), t);
  const schema::Value want = e2e::Decode(state, t);
  for (const auto& [name, unused] : t.attributes()) {
    if (got.Get(name) != want.Get(name)) out += "the state read back differs in " + name + "\n";
  }
  return out;
}

// What the plugin's resident memory grew by at its peak while `calls` ran, past what it held
// before.
template <typename F>
size_t PeakGrowth(Session& session, F&& calls) {
  const pid_t pid = session.plugin().pid();
  const size_t before = StatusBytes(pid, "VmRSS");
  calls();
  return StatusBytes(pid, "VmHWM") - before;
}

class PeakMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "ASan's shadow memory and quarantine make resident memory no measure of the "
                    "plugin's; the build without sanitizers runs this test";
#endif
  }
};

// One answer read alone: at most twice the answer above the resident memory at rest, however
// it arrives and whatever reads it.
TEST_F(PeakMemoryTest, OneLargeAnswerTakesAtMostTwiceItsSize) {
  const std::string zone = ZoneDocument(64 * kMiB);
  struct Case {
    const char* name;
    const char* type;
    std::string state;
    Delivery delivery;
  };
  const Case kCases[] = {
      {"zone refresh, Content-Length", "powerdns_zone", ZoneState(), Delivery::kWhole},
      {"zone refresh, chunked", "powerdns_zone", ZoneState(), Delivery::kChunked},
      {"record refresh, Content-Length", "powerdns_record",
       e2e::WwwRecordState(Str("www.example.com.:::A")), Delivery::kWhole},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ServeZone(server, [&] {
      return ScriptedResponse{.status = 200, .headers = {}, .body = zone, .delivery = c.delivery};
    });
    auto session = Session::Launch();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->Configure(server.url()), e2e::Strings{});
    std::string read;
    const size_t grown = PeakGrowth(*session, [&] { read = Refresh(*session, c.type, c.state); });
    EXPECT_EQ(read, "");
    std::printf("%s: peak %.1f MiB above rest for an answer of %.1f MiB (%.2fx)\n", c.name,
                double(grown) / kMiB, double(zone.size()) / kMiB, double(grown) / zone.size());
    EXPECT_LE(grown, 2 * zone.size() + kOverhead);
    session->ExpectKeyNeverShown();
    EXPECT_EQ(session->plugin().Shutdown(), 0);
  }
}

// Six refreshes at once, their answers sent together, against a budget of one and a half
// answers: what is held stays within twice the budget, and a call that finds no room says so.
TEST_F(PeakMemoryTest, AnswersReadAtOnceStayWithinTheBudget) {
  constexpr int kCalls = 6;
  const std::string zone = ZoneDocument(64 * kMiB);
  const size_t budget = 96 * kMiB;
  ScriptedServer server;
  std::mutex mu;
  std::condition_variable all_asked;
  int asked = 0;
  ServeZone(server, [&] {
    std::unique_lock lock(mu);
    ++asked;
    all_asked.notify_all();
    all_asked.wait_for(lock, std::chrono::seconds(10), [&] { return asked >= kCalls; });
    return ScriptedResponse{.status = 200, .headers = {}, .body = zone};
  });
  auto session = Session::Launch({{"PDNS_RESPONSE_MEMORY_BYTES", std::to_string(budget)}});
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), e2e::Strings{});
  std::vector<std::string> reads(kCalls);
  const size_t grown = PeakGrowth(*session, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&, i] { reads[i] = Refresh(*session, "powerdns_zone", ZoneState()); });
    }
    for (auto& t : threads) t.join();
  });
  const std::string refused = absl::StrFormat(
      "E: Couldn't fetch PowerDNS Zone: Get \"%s/api/v1/servers/localhost/zones/"
      "example.com.?rrset_name=example.com.&rrset_type=NS\": the response bodies read at once "
      "would take more than 96 MiB, request given up\n",
      server.url());
  int read_back = 0;
  for (const std::string& read : reads) {
    if (read.empty()) {
      ++read_back;
    } else {
      EXPECT_EQ(read, refused);
    }
  }
  EXPECT_GE(read_back, 1);
  std::printf(
      "%d of %d read back; peak %.1f MiB above rest for answers of %.1f MiB (budget %zu MiB)\n",
      read_back, kCalls, double(grown) / kMiB, double(zone.size()) / kMiB, budget / kMiB);
  EXPECT_LE(grown, 2 * budget + kOverhead);
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// A chunked body without end is cut at the body bound, held once: it is never copied whole to
// grow.
TEST_F(PeakMemoryTest, AnEndlessBodyIsCutBeforeItIsHeldTwice) {
  const size_t limit = 64 * kMiB;
  ScriptedServer server;
  ServeZone(server, [] {
    return ScriptedResponse{.status = 200,
                            .headers = {},
                            .body = std::string(64 << 10, ' '),
                            .delivery = Delivery::kEndless};
  });
  auto session = Session::Launch({{"PDNS_MAX_RESPONSE_BYTES", std::to_string(limit)}});
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), e2e::Strings{});
  std::string read;
  const size_t grown =
      PeakGrowth(*session, [&] { read = Refresh(*session, "powerdns_zone", ZoneState()); });
  EXPECT_NE(read.find("response body larger than 64 MiB, request given up"), std::string::npos)
      << read;
  std::printf("endless body cut at %zu MiB: peak %.1f MiB above rest\n", limit / kMiB,
              double(grown) / kMiB);
  EXPECT_LE(grown, limit + kOverhead);
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

}  // namespace
}  // namespace memory
