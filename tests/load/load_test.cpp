// One plugin process under 64 concurrent clients for a bounded time, against an in-memory
// PowerDNS API: every call answers correctly, and the resident memory of the last quarter of
// the run stays where it was in the first.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "health.grpc.pb.h"
#include "support/fake_record_api.h"
#include "support/fault_session.h"
#include "support/scripted_server.h"

namespace load {
namespace {

using e2e::Decode;
using e2e::Encode;
using e2e::kNull;
using e2e::Object;
using e2e::RecordType;
using e2e::Str;
using e2e::StrSet;
using faults::Session;
using faults::Strings;
using schema::Value;
using std::chrono::steady_clock;

// The client index also becomes the last octet of two IPv4 addresses, here 0 to 63, so a count
// above 256 would produce invalid records.
constexpr int kClients = 64;
constexpr auto kRunTime = std::chrono::seconds(20);
constexpr int kMaxRoundsPerClient = 20'000;  // bounds the loop should the clock misbehave
constexpr char kZone[] = "load.example.";
constexpr int kPaddingRecordSets = 500;  // so every read decodes a zone of some size

// Reads the kernel's figure for the given process. For a line such as "VmRSS:   51200 kB",
// substr(6) drops the label, and stol skips the blanks and stops at the unit, giving 51200. The
// result is -1 when the file can't be opened or has no such line, as when the process is gone.
long vmRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Takes a copy because nth_element reorders its input. The vector must not be empty. For an even
// count this is the upper of the two middle values: {4, 1, 3, 2} gives 3.
long median(std::vector<long> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One client's round: the calls a host makes over one record set's life, each checked.
class Client {
 public:
  Client(Session& session, int index)
      : session_(session),
        stub_(session.NewStub()),
        health_(grpc::health::v1::Health::NewStub(session.plugin().Channel())),
        name_("c" + std::to_string(index) + "." + kZone),
        config_(
            Object(RecordType(), {{"zone", Str(kZone)},
                                  {"name", Str(name_)},
                                  {"type", Str("A")},
                                  {"ttl", Value::Int(300)},
                                  {"records", StrSet({"192.0.2." + std::to_string(index),
                                                      "198.51.100." + std::to_string(index)})}})),
        want_(config_.With("id", Str(name_ + ":::A"))) {}

  // "" or what went wrong.
  std::string Round() {
    grpc::health::v1::HealthCheckRequest check;
    check.set_service("plugin");
    grpc::health::v1::HealthCheckResponse serving;
    if (auto s = call(&grpc::health::v1::Health::Stub::Check, *health_, check, &serving);
        !s.empty()) {
      return "health: " + s;
    }

    vnplugin5::PlanResourceChange::Request plan;
    plan.set_type_name("powerdns_record");
    // A null prior state makes this the plan of a create; the proposed state is simply the
    // configuration.
    plan.mutable_prior_state()->set_msgpack(kNull);
    plan.mutable_proposed_new_state()->set_msgpack(Encode(config_, RecordType()));
    plan.mutable_config()->set_msgpack(Encode(config_, RecordType()));
    vnplugin5::PlanResourceChange::Response planned;
    if (auto s = call(&Session::Stub::PlanResourceChange, *stub_, plan, &planned); !s.empty()) {
      return "plan: " + s;
    }

    vnplugin5::ApplyResourceChange::Request create;
    create.set_type_name("powerdns_record");
    create.mutable_prior_state()->set_msgpack(kNull);
    *create.mutable_planned_state() = planned.planned_state();
    *create.mutable_config() = plan.config();
    // The plan's private bytes go back unchanged with the planned state, as a host would pass them
    // from plan to apply.
    create.set_planned_private(planned.planned_private());
    vnplugin5::ApplyResourceChange::Response created;
    if (auto s = call(&Session::Stub::ApplyResourceChange, *stub_, create, &created); !s.empty()) {
      return "create: " + s;
    }
    // The expected object is the configuration plus the id, so a changed ttl, a missing address or
    // an unset id fails here.
    if (!(Decode(created.new_state().msgpack(), RecordType()) == want_)) {
      return "create: wrong object";
    }

    vnplugin5::ReadResource::Request read;
    read.set_type_name("powerdns_record");
    *read.mutable_current_state() = created.new_state();
    // protobuf appends an underscore to this accessor because "private" is a C++ keyword.
    read.set_private_(created.private_());
    vnplugin5::ReadResource::Response refreshed;
    if (auto s = call(&Session::Stub::ReadResource, *stub_, read, &refreshed); !s.empty()) {
      return "read: " + s;
    }
    // Presence is tested first, so a response without any state is reported instead of being
    // decoded.
    if (!refreshed.has_new_state() ||
        !(Decode(refreshed.new_state().msgpack(), RecordType()) == want_)) {
      return "read: wrong object";
    }

    // The import id is a small JSON object; for client 7 it is
    // {"zone":"load.example.","id":"c7.load.example.:::A"}.
    vnplugin5::ImportResourceState::Request import;
    import.set_type_name("powerdns_record");
    import.set_id(std::string(R"({"zone":")") + kZone + R"(","id":")" + name_ + R"(:::A"})");
    vnplugin5::ImportResourceState::Response imported;
    if (auto s = call(&Session::Stub::ImportResourceState, *stub_, import, &imported); !s.empty()) {
      return "import: " + s;
    }
    if (imported.imported_resources_size() != 1) return "import: nothing imported";

    // A null planned state asks for deletion. Removing the record set at the end lets the next
    // round create the same name again from a null prior state.
    vnplugin5::ApplyResourceChange::Request destroy;
    destroy.set_type_name("powerdns_record");
    *destroy.mutable_prior_state() = refreshed.new_state();
    destroy.mutable_planned_state()->set_msgpack(kNull);
    destroy.mutable_config()->set_msgpack(kNull);
    vnplugin5::ApplyResourceChange::Response destroyed;
    if (auto s = call(&Session::Stub::ApplyResourceChange, *stub_, destroy, &destroyed);
        !s.empty()) {
      return "destroy: " + s;
    }
    if (destroyed.new_state().msgpack() != kNull) return "destroy: an object is left";
    return "";
  }

 private:
  // Calls with a deadline; "" when the call succeeded without diagnostics.
  template <typename Stub, typename Req, typename Resp>
  std::string call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                   Stub& stub, const Req& req, Resp* resp) {
    // A ClientContext serves a single call, so each call gets a new one. The deadline turns a
    // hanging call into an error status instead of blocking the client thread for good.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    const grpc::Status status = (stub.*method)(&ctx, req, resp);
    if (!status.ok()) {
      return "status " + std::to_string(status.error_code()) + " " + status.error_message();
    }
    // The health response has no diagnostics, so this branch is compiled only for response types
    // that do. Diagnostics are handed to the session before the check, so those of a failed call
    // are kept too. Even a warning counts as a failure.
    if constexpr (requires { resp->diagnostics(); }) {
      session_.Keep(resp->diagnostics());
      if (resp->diagnostics_size() > 0) return resp->diagnostics(0).summary();
    }
    return "";
  }

  Session& session_;
  std::unique_ptr<Session::Stub> stub_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
  // Declaration order matters from here on: config_ is built from name_, and want_ from config_,
  // and members are initialised in the order they are declared.
  const std::string name_;
  const Value config_;
  const Value want_;
};

TEST(LoadTest, SixtyFourClientsAtOnce) {
  // Declared before the server because the handler holds a reference to it; destruction runs in
  // reverse, so the server goes first.
  support::FakeRecordApi api(kZone, kPaddingRecordSets);
  support::ScriptedServer server;
  server.SetHandler([&](const support::RecordedRequest& r) { return api.Answer(r); });
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), Strings{});
  // Sampling this pid leaves out the memory of the test process, where the fake API and the
  // clients live.
  const pid_t pid = session->plugin().pid();

  const auto start = steady_clock::now();
  const auto end = start + kRunTime;
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> warmed{0};  // clients past their first round
  // Declared after the state the client threads use by reference. If an assertion returns early,
  // the futures are destroyed first, and their destructors wait for the threads to end.
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < kClients; ++i) {
    // The async policy forces a real thread; a deferred task would not start until get(). The
    // index is captured by value because the loop goes on changing it.
    clients.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      Client client(*session, i);
      for (int n = 0; n < kMaxRoundsPerClient && !stop && steady_clock::now() < end; ++n) {
        if (std::string error = client.Round(); !error.empty()) {
          stop = true;  // one failure is enough to report; the others wind down
          return error;
        }
        ++rounds;
        if (n == 0) ++warmed;
      }
      return "";
    }));
  }
  // Sampled once every client has finished a round: on a busy machine the start-up, while the
  // plugin's threads and buffers grow, would otherwise fill the first quarter.
  std::vector<long> rss_kib;
  // At ten samples a second, a full run gives at most about 200. A client that fails its first
  // round never counts as warmed, but it sets stop, which ends this loop.
  while (steady_clock::now() < end && !stop) {
    if (warmed == kClients) rss_kib.push_back(vmRssKib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(clients[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(clients[i].get(), "");
  }
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  std::printf("%d rounds of 7 calls in %.1f s (%.0f calls/s); RSS samples %zu\n", rounds.load(),
              seconds, rounds * 7 / seconds, rss_kib.size());

  // With at least 20 samples each quarter holds five or more, so median never gets an empty range.
  ASSERT_GE(rss_kib.size(), 20u);
  const size_t quarter = rss_kib.size() / 4;
  const long first = median({rss_kib.begin(), rss_kib.begin() + quarter});
  // Medians keep a brief spike from deciding the result. The limit below allows a tenth plus 2048
  // KiB: a first quarter at 40000 KiB lets the last reach 46048.
  const long last = median({rss_kib.end() - quarter, rss_kib.end()});
  std::printf("VmRSS median: first quarter %ld KiB, last quarter %ld KiB\n", first, last);
#if defined(__SANITIZE_ADDRESS__)
  // ASan holds freed memory in quarantine, so resident memory grows by design there.
#else
  // glibc adds malloc arenas as the server's threads come and go, a few hundred KiB a step.
  EXPECT_LE(last, first + first / 10 + 2048) << "resident memory grew under steady load";
#endif
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

}  // namespace
}  // namespace load
