// Many provider calls at once in one process, straight into the provider service: the shared
// provider, its configured client and the transport under concurrent use, with no gRPC in
// between (this suite also runs under ThreadSanitizer, which gRPC's own uninstrumented
// hand-over of messages would drown in reports).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/provider_server.h"
#include "powerdns/provider.h"
#include "support/fake_record_api.h"
#include "support/host_calls.h"
#include "support/run_at_once.h"
#include "support/scripted_server.h"

namespace powerdns {
namespace {

using e2e::kNull;
using e2e::Object;
using e2e::RecordType;
using e2e::Str;
using e2e::StrSet;
using schema::Value;

constexpr int kRecordSets = 16;
const std::string kZone = "calls.example.";

// The service, called as gRPC would call it; each call answers its first diagnostic or "".
class Service {
 public:
  // svc_ is taken from service_, which is declared first and therefore initialised first. Swapping
  // the two members would cast a pointer that is not yet set.
  Service()
      : service_(plugin::NewProviderService(std::make_shared<const schema::Provider>(Provider()))),
        svc_(dynamic_cast<vnplugin5::Provider::Service*>(service_.get())) {}

  std::string Configure(const std::string& url) {
    vnplugin5::Configure::Request req;
    req.mutable_config()->set_msgpack(
        e2e::Encode(Object(e2e::ConfigType(), {{"api_key", Str("k")}, {"server_url", Str(url)}}),
                    e2e::ConfigType()));
    vnplugin5::Configure::Response resp;
    // There is no gRPC server behind the call, so the context is null. The returned status is
    // ignored and the outcome is judged by the diagnostics in the response.
    svc_->Configure(nullptr, &req, &resp);
    return first(resp.diagnostics());
  }

  // Plans the change from `prior` to `proposed` (msgpack) and applies it; the new state.
  std::string Change(const std::string& prior, const std::string& proposed, std::string& state) {
    // One path serves two changes: kNull as `prior` creates the object, and kNull as `proposed`
    // destroys it. If the plan fails, `state` keeps what the caller had in it.
    vnplugin5::PlanResourceChange::Request plan;
    plan.set_type_name("powerdns_record");
    plan.mutable_prior_state()->set_msgpack(prior);
    plan.mutable_proposed_new_state()->set_msgpack(proposed);
    plan.mutable_config()->set_msgpack(proposed);
    vnplugin5::PlanResourceChange::Response planned;
    svc_->PlanResourceChange(nullptr, &plan, &planned);
    if (auto d = first(planned.diagnostics()); !d.empty()) return "plan: " + d;
    vnplugin5::ApplyResourceChange::Request apply;
    apply.set_type_name("powerdns_record");
    // The planned state and the private bytes go into the apply as the plan answered them. The
    // planned state also stands in for the configuration here, in place of `proposed`.
    apply.mutable_prior_state()->set_msgpack(prior);
    *apply.mutable_planned_state() = planned.planned_state();
    *apply.mutable_config() = planned.planned_state();
    apply.set_planned_private(planned.planned_private());
    vnplugin5::ApplyResourceChange::Response applied;
    svc_->ApplyResourceChange(nullptr, &apply, &applied);
    // Taken before the diagnostics are looked at, so the caller gets the answered state even when
    // the apply reports an error.
    state = applied.new_state().msgpack();
    if (auto d = first(applied.diagnostics()); !d.empty()) return "apply: " + d;
    return "";
  }

  std::string Read(const std::string& current, std::string& state) {
    vnplugin5::ReadResource::Request req;
    req.set_type_name("powerdns_record");
    req.mutable_current_state()->set_msgpack(current);
    vnplugin5::ReadResource::Response resp;
    svc_->ReadResource(nullptr, &req, &resp);
    state = resp.new_state().msgpack();
    return first(resp.diagnostics());
  }

  std::string Import(const std::string& id, std::string& state) {
    vnplugin5::ImportResourceState::Request req;
    req.set_type_name("powerdns_record");
    req.set_id(id);
    vnplugin5::ImportResourceState::Response resp;
    svc_->ImportResourceState(nullptr, &req, &resp);
    // Any other number of objects leaves `state` untouched. The test passes in an empty string, so
    // its comparison fails then even without a diagnostic.
    if (resp.imported_resources_size() == 1) state = resp.imported_resources(0).state().msgpack();
    return first(resp.diagnostics());
  }

 private:
  static std::string first(const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& d) {
    // Severity is not looked at, so a warning fails a step just as an error does.
    return d.empty() ? "" : d[0].summary();
  }

  std::unique_ptr<grpc::Service> service_;
  // Points into the object service_ owns and must not be deleted.
  vnplugin5::Provider::Service* svc_;
};

TEST(ConcurrentCallsTest, EachRecordSetLivesItsOwnLifeAtOnce) {
  // Declared before the server, whose handler refers to it, so it is destroyed after the server
  // and the handler never outlives what it calls.
  support::FakeRecordApi api(kZone);
  support::ScriptedServer server;
  server.SetHandler([&](const support::RecordedRequest& r) { return api.Answer(r); });
  Service service;
  ASSERT_EQ(service.Configure(server.url()), "");

  // One full life of a record set, told apart by `i`: for 3 it is r3.calls.example. with TTL 63
  // and address 192.0.2.4. Name, TTL and address all differ between lives, so an answer mixed up
  // with another call's shows as a wrong object. It returns "" on success, or the step that
  // failed.
  auto life = [&](int i) -> std::string {
    const std::string name = "r" + std::to_string(i) + "." + kZone;
    const std::string id = name + ":::A";
    const Value config =
        Object(RecordType(), {{"zone", Str(kZone)},
                              {"name", Str(name)},
                              {"type", Str("A")},
                              {"ttl", Value::Int(60 + i)},
                              {"records", StrSet({"192.0.2." + std::to_string(i + 1)})}});
    // The configuration plus the computed id, encoded once. Create, read and import must each
    // answer exactly these bytes.
    const std::string want = e2e::Encode(config.With("id", Str(id)), RecordType());
    std::string created, read, imported, gone;
    if (auto d = service.Change(kNull, e2e::Encode(config, RecordType()), created); !d.empty()) {
      return "create: " + d;
    }
    if (created != want) return "create answered another object";
    if (auto d = service.Read(created, read); !d.empty()) return "read: " + d;
    if (read != want) return "read answered another object";
    // The import id is itself a JSON text, such as
    // {"zone":"calls.example.","id":"r3.calls.example.:::A"} for 3.
    if (auto d = service.Import(R"({"zone":")" + kZone + R"(","id":")" + id + R"("})", imported);
        !d.empty()) {
      return "import: " + d;
    }
    if (imported != want) return "import answered another object";
    // Starts from the state that was read, and must end in the encoded null that stands for no
    // object.
    if (auto d = service.Change(read, kNull, gone); !d.empty()) return "destroy: " + d;
    if (gone != kNull) return "destroy left an object";
    return "";
  };
  support::RunAtOnce(kRecordSets, life, std::chrono::minutes(2));
  // At least two requests must have overlapped at the fake API. Without this the test would also
  // pass if the calls were run one after another.
  EXPECT_GE(api.max_in_flight(), 2);
  // Every life destroys its own set, so one left over means a delete was lost or hit another set.
  EXPECT_EQ(api.rrsets(), 0u);
}

}  // namespace
}  // namespace powerdns
