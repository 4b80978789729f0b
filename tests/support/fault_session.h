// One launched plugin as the host drives it in the fault and load tests: every provider call
// has a deadline, every diagnostic it answers is kept, and at the end nothing the plugin
// wrote or answered may contain the API key.
//
//   auto session = faults::Session::Launch();
//   ASSERT_TRUE(session);
//   session->Configure(server.url());          // api_key = faults::kApiKey
//   auto read = session->Refresh("powerdns_zone", state);
//   session->ExpectKeyNeverShown();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/host_calls.h"
#include "support/plugin_launcher.h"
#include "vnplugin5.grpc.pb.h"

namespace faults {

using e2e::Strings;
using schema::Value;

// Sent with every request; must never show in stderr or in a diagnostic.
inline constexpr char kApiKey[] = "k3y-6f1c0a9e-never-shown";

class Session {
 public:
  // Launches the plugin with no PDNS_ variables but those in `env` and calls GetSchema, as
  // every host does first. Repeated requests wait 1 ms, not the user's seconds.
  static std::unique_ptr<Session> Launch(
      std::map<std::string, std::optional<std::string>> env = {}) {
    env.try_emplace("PDNS_RETRY_DELAY_MS", "1");
    auto plugin =
        support::PluginProcess::Launch({.env = support::WithoutProviderEnv(std::move(env))});
    if (!plugin) {
      ADD_FAILURE() << plugin.error().message();
      return nullptr;
    }
    std::unique_ptr<Session> session(new Session(std::move(*plugin)));
    session->Call(&Stub::GetSchema, vnplugin5::GetProviderSchema::Request());
    return session;
  }

  using Stub = vnplugin5::Provider::Stub;

  support::PluginProcess& plugin() { return *plugin_; }
  // A stub on a connection of its own.
  std::unique_ptr<Stub> NewStub() const { return vnplugin5::Provider::NewStub(plugin_->Channel()); }

  // One call with a deadline. A status other than OK fails the test; the diagnostics are kept.
  template <typename Req, typename Resp>
  Resp Call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    Resp resp;
    const grpc::Status status = (stub_.get()->*method)(&ctx, req, &resp);
    EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    if constexpr (requires { resp.diagnostics(); }) Keep(resp.diagnostics());
    return resp;
  }

  // Prepares and configures against `url` with kApiKey; the summaries of both answers.
  Strings Configure(const std::string& url) {
    const Value config = e2e::Object(
        e2e::ConfigType(), {{"api_key", e2e::Str(kApiKey)}, {"server_url", e2e::Str(url)}});
    vnplugin5::PrepareProviderConfig::Request prep;
    prep.mutable_config()->set_msgpack(e2e::Encode(config, e2e::ConfigType()));
    auto prepared = Call(&Stub::PrepareProviderConfig, prep);
    Strings out = e2e::Summaries(prepared.diagnostics());
    vnplugin5::Configure::Request req;
    *req.mutable_config() = prepared.prepared_config();
    for (auto& s : e2e::Summaries(Call(&Stub::Configure, req).diagnostics())) out.push_back(s);
    return out;
  }

  vnplugin5::ReadResource::Response Refresh(const std::string& type, const std::string& state,
                                            const std::string& priv = "") {
    vnplugin5::ReadResource::Request req;
    req.set_type_name(type);
    req.mutable_current_state()->set_msgpack(state);
    req.set_private_(priv);
    return Call(&Stub::ReadResource, req);
  }

  vnplugin5::ApplyResourceChange::Response Apply(const std::string& type, const std::string& prior,
                                                 const std::string& planned,
                                                 const std::string& planned_private = "") {
    vnplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type);
    req.mutable_prior_state()->set_msgpack(prior);
    req.mutable_planned_state()->set_msgpack(planned);
    req.mutable_config()->set_msgpack(planned);
    req.set_planned_private(planned_private);
    return Call(&Stub::ApplyResourceChange, req);
  }

  vnplugin5::ImportResourceState::Response Import(const std::string& type, const std::string& id) {
    vnplugin5::ImportResourceState::Request req;
    req.set_type_name(type);
    req.set_id(id);
    return Call(&Stub::ImportResourceState, req);
  }

  // Keeps diagnostics answered outside Call (calls made on other stubs or threads).
  void Keep(const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags) {
    std::lock_guard lock(mu_);
    for (const auto& d : diags) {
      shown_.push_back(d.summary());
      shown_.push_back(d.detail());
    }
  }

  // The key must appear in no line of stderr and in no diagnostic kept.
  void ExpectKeyNeverShown() const {
    const std::string err = plugin_->Stderr();
    EXPECT_EQ(err.find(kApiKey), std::string::npos) << "stderr shows the API key";
    std::lock_guard lock(mu_);
    for (const std::string& text : shown_) {
      EXPECT_EQ(text.find(kApiKey), std::string::npos) << "a diagnostic shows the API key";
    }
  }

 private:
  explicit Session(std::unique_ptr<support::PluginProcess> plugin)
      : plugin_(std::move(plugin)), stub_(NewStub()) {}

  std::unique_ptr<support::PluginProcess> plugin_;
  std::unique_ptr<Stub> stub_;
  mutable std::mutex mu_;
  Strings shown_;  // guarded by mu_
};

}  // namespace faults
