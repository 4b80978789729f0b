// The host's side of the provider calls for end-to-end tests: the launched plugin, a stub of
// vnplugin5.Provider, the wire object types, and each call answered in plain test terms.
//
//   auto host = e2e::Host::Launch({{"PDNS_API_KEY", std::nullopt}});
//   ASSERT_TRUE(host) << host.error().message();
//   auto plan = (*host)->Plan("powerdns_zone", e2e::kNull, proposed, "");
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "powerdns/provider.h"
#include "protocol/dynamic_value.h"
#include "schema/value.h"
#include "support/plugin_launcher.h"
#include "vnplugin5.grpc.pb.h"

namespace e2e {

using schema::Type;
using schema::Value;
using Strings = std::vector<std::string>;

inline const std::string kNull(1, '\xc0');  // msgpack nil: no object

inline Type ConfigType() { return powerdns::Provider().ConfigType(); }
// The wire types of the provider's own declarations.
inline Type ZoneType() { return powerdns::Provider().resources.at("powerdns_zone").ObjectType(); }
inline Type RecordType() {
  return powerdns::Provider().resources.at("powerdns_record").ObjectType();
}
// Any name other than "powerdns_zone" gets the record type, so a further resource needs its own
// branch here.
inline Type TypeOf(const std::string& type_name) {
  return type_name == "powerdns_zone" ? ZoneType() : RecordType();
}

inline Value Str(const std::string& s) { return Value::String(s); }
inline Value StrSet(std::initializer_list<std::string> texts) {
  std::vector<Value> out;
  for (const auto& t : texts) out.push_back(Value::String(t));
  return Value::Set(std::move(out));
}
// An object of `type` with every attribute null except those given.
inline Value Object(const Type& type, Value::Attributes given) {
  // Nulls go in first so that the given values replace them. For the record type with only "ttl"
  // given, the object still has "id", "name" and the rest, all null.
  Value v = Value::Object({});
  for (const auto& [name, t] : type.attributes()) v = v.With(name, Value::Null());
  for (auto& [name, value] : given) v = v.With(name, value);
  return v;
}

inline std::string Encode(const Value& v, const Type& t) { return protocol::EncodeMsgpack(v, t); }
// The record set www.example.com. A of 192.0.2.1 with `id` (unknown as a create plans it),
// encoded as the host sends it.
inline std::string WwwRecordState(const Value& id) {
  // `id` is a parameter so that one helper serves both a planned state, with an unknown id, and an
  // applied one, with a known id.
  return Encode(Object(RecordType(), {{"id", id},
                                      {"name", Str("www.example.com.")},
                                      {"records", StrSet({"192.0.2.1"})},
                                      {"set_ptr", Value::Bool(false)},
                                      {"ttl", Value::Int(300)},
                                      {"type", Str("A")},
                                      {"zone", Str("example.com.")}}),
                RecordType());
}
inline Value Decode(const std::string& bytes, const Type& t) {
  auto v = protocol::DecodeMsgpack(bytes, t);
  // A failed decode marks the test as failed but does not stop it; the caller goes on with a null
  // value.
  EXPECT_TRUE(v) << v.error().summary;
  return v ? *v : Value::Null();
}

// "E: summary" / "W: summary", one per diagnostic.
inline Strings Summaries(const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags) {
  Strings out;
  for (const auto& d : diags) {
    // Every severity but WARNING is shown as "E: ", so an unset one also reads as an error.
    out.push_back((d.severity() == vnplugin5::Diagnostic::WARNING ? "W: " : "E: ") + d.summary());
  }
  return out;
}

// The outcome of Plan. `state` and `priv` are meant to go to Apply byte for byte, as Create does,
// so they are kept encoded.
struct Planned {
  std::string state;  // msgpack
  std::string priv;
  // Sorted by Plan, so tests can compare it with a fixed list.
  Strings replace;  // attribute names
  Strings diags;
  bool legacy = false;
};

struct Applied {
  std::string state;
  std::string priv;
  Strings diags;
  bool legacy = false;
};

// Owns one plugin process and the stub that talks to it. The calls made through its methods all
// pass through Call, which sets the deadline and checks the diagnostics for watched secrets; a
// call made directly on stub() gets neither.
class Host {
 public:
  static base::Result<std::unique_ptr<Host>> Launch(
      std::map<std::string, std::optional<std::string>> env) {
    auto plugin =
        support::PluginProcess::Launch({.env = support::WithoutProviderEnv(std::move(env))});
    if (!plugin) return std::unexpected(plugin.error());
    // The constructor is private, which rules out make_unique here.
    auto host = std::unique_ptr<Host>(new Host());
    host->plugin_ = std::move(*plugin);
    // The stub is built on the plugin's channel, so plugin_ has to be set first.
    host->stub_ = vnplugin5::Provider::NewStub(host->plugin_->Channel());
    return host;
  }

  ~Host() {
    // The destructor body runs before the members are destroyed, so stderr can still be read. A
    // secret written at any time before this point is found, even one written before WatchSecret
    // was called.
    if (plugin_) expectNoSecret(plugin_->Stderr(), "the plugin's stderr");
  }

  support::PluginProcess& plugin() { return *plugin_; }
  vnplugin5::Provider::Stub& stub() { return *stub_; }

  // From now on no diagnostic that Call receives, and no line of the plugin's stderr (checked
  // when the host ends), may show `secret`. The secret itself is never printed.
  void WatchSecret(std::string secret) { secrets_.push_back(std::move(secret)); }

  // Calls one method with a deadline; a gRPC error status fails the test.
  template <typename Req, typename Resp>
  Resp Call(grpc::Status (vnplugin5::Provider::Stub::*method)(grpc::ClientContext*, const Req&,
                                                              Resp*),
            const Req& req) {
    // A gRPC client context serves a single call, so each call makes its own.
    grpc::ClientContext ctx;
    // A plugin that hangs ends the call with an error status after 60 seconds instead of blocking
    // the test run.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    Resp resp;
    // unique_ptr has no ->* operator, hence get().
    grpc::Status status = (stub_.get()->*method)(&ctx, req, &resp);
    // This does not return early: after a failed call the caller receives the response as it
    // stands, usually empty.
    EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    // The requires test drops this block for response types without a diagnostics field, so Call
    // can serve those methods too.
    if constexpr (requires { resp.diagnostics(); }) {
      for (const auto& d : resp.diagnostics()) {
        expectNoSecret(d.summary(), "a diagnostic");
        expectNoSecret(d.detail(), "a diagnostic");
      }
    }
    return resp;
  }

  vnplugin5::GetProviderSchema::Response GetSchema() {
    return Call(&vnplugin5::Provider::Stub::GetSchema, vnplugin5::GetProviderSchema::Request());
  }

  // Prepares and then configures `config` as the host does; the diagnostics of both.
  Strings PrepareAndConfigure(const Value& config) {
    vnplugin5::PrepareProviderConfig::Request prep;
    prep.mutable_config()->set_msgpack(Encode(config, ConfigType()));
    auto prepared = Call(&vnplugin5::Provider::Stub::PrepareProviderConfig, prep);
    Strings diags = Summaries(prepared.diagnostics());
    // Without a prepared config there is nothing to configure with, so Configure is not called and
    // only the first call's diagnostics are returned.
    if (!prepared.has_prepared_config()) return diags;
    vnplugin5::Configure::Request req;
    req.set_varnel_version("1.5.0");
    *req.mutable_config() = prepared.prepared_config();
    auto configured = Call(&vnplugin5::Provider::Stub::Configure, req);
    // Appended after those of the prepare step, so the list keeps the order of the calls.
    for (auto& d : Summaries(configured.diagnostics())) diags.push_back(std::move(d));
    return diags;
  }

  Strings Validate(const std::string& type_name, const Value& config) {
    vnplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(type_name);
    req.mutable_config()->set_msgpack(Encode(config, TypeOf(type_name)));
    return Summaries(
        Call(&vnplugin5::Provider::Stub::ValidateResourceTypeConfig, req).diagnostics());
  }

  Planned Plan(const std::string& type_name, const std::string& prior, const Value& proposed,
               const std::string& prior_private) {
    vnplugin5::PlanResourceChange::Request req;
    req.set_type_name(type_name);
    req.mutable_prior_state()->set_msgpack(prior);
    req.mutable_proposed_new_state()->set_msgpack(Encode(proposed, TypeOf(type_name)));
    // The config equals the proposed state except that "id" is null. A test of an update can
    // therefore pass a proposed state that carries the known id and still send a config without
    // it.
    req.mutable_config()->set_msgpack(
        Encode(proposed.With("id", Value::Null()), TypeOf(type_name)));
    req.set_prior_private(prior_private);
    auto resp = Call(&vnplugin5::Provider::Stub::PlanResourceChange, req);
    Planned out{resp.planned_state().msgpack(),
                resp.planned_private(),
                {},
                Summaries(resp.diagnostics()),
                resp.legacy_type_system()};
    for (const auto& p : resp.requires_replace()) {
      // Only paths of one step, that is top-level attributes, are expected. A longer or empty path
      // fails the test and is left out of `replace`.
      EXPECT_EQ(p.steps_size(), 1);
      if (p.steps_size() == 1) out.replace.push_back(p.steps(0).attribute_name());
    }
    std::sort(out.replace.begin(), out.replace.end());
    return out;
  }

  Applied Apply(const std::string& type_name, const std::string& prior, const std::string& planned,
                const std::string& planned_private) {
    // The planned state is also sent as the config, so whatever is unknown in the plan, such as
    // the id of a new resource, is unknown in the config as well.
    vnplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type_name);
    req.mutable_prior_state()->set_msgpack(prior);
    req.mutable_planned_state()->set_msgpack(planned);
    req.mutable_config()->set_msgpack(planned);
    req.set_planned_private(planned_private);
    auto resp = Call(&vnplugin5::Provider::Stub::ApplyResourceChange, req);
    return {resp.new_state().msgpack(), resp.private_(), Summaries(resp.diagnostics()),
            resp.legacy_type_system()};
  }

  // The new state (nullopt when none was answered), the private data and the diagnostics.
  struct Read {
    // Tells a missing state from a nil one: a response without the field gives nullopt, while an
    // answered msgpack nil gives a value equal to kNull.
    std::optional<std::string> state;
    std::string priv;
    Strings diags;
  };
  Read Refresh(const std::string& type_name, const std::string& current, const std::string& priv) {
    vnplugin5::ReadResource::Request req;
    req.set_type_name(type_name);
    req.mutable_current_state()->set_msgpack(current);
    req.set_private_(priv);
    auto resp = Call(&vnplugin5::Provider::Stub::ReadResource, req);
    Read out{std::nullopt, resp.private_(), Summaries(resp.diagnostics())};
    if (resp.has_new_state()) out.state = resp.new_state().msgpack();
    return out;
  }

  // Returns the whole response, unlike the calls above, so the caller has to pass its diagnostics
  // to Summaries itself.
  vnplugin5::ImportResourceState::Response Import(const std::string& type_name,
                                                  const std::string& id) {
    vnplugin5::ImportResourceState::Request req;
    req.set_type_name(type_name);
    req.set_id(id);
    return Call(&vnplugin5::Provider::Stub::ImportResourceState, req);
  }

  // Plans and applies the creation of `config` (its "id" left null); the applied result.
  Applied Create(const std::string& type_name, const Value& config) {
    // A nil prior state is what makes this a creation, and there is no private data yet.
    Planned plan = Plan(type_name, kNull, config, "");
    // A warning fails this too, since `diags` holds both kinds. The apply still runs afterwards.
    EXPECT_EQ(plan.diags, Strings{});
    return Apply(type_name, kNull, plan.state, plan.priv);
  }

  // Plans and applies the destruction of `state`.
  Applied Destroy(const std::string& type_name, const std::string& state, const std::string& priv) {
    // Built here rather than through Plan, which encodes an object and derives the config from it;
    // a destruction sends nil for both the proposed state and the config.
    vnplugin5::PlanResourceChange::Request req;
    req.set_type_name(type_name);
    req.mutable_prior_state()->set_msgpack(state);
    req.mutable_proposed_new_state()->set_msgpack(kNull);
    req.mutable_config()->set_msgpack(kNull);
    req.set_prior_private(priv);
    auto plan = Call(&vnplugin5::Provider::Stub::PlanResourceChange, req);
    // The plan for a destruction must itself be nil. Its bytes and private data are then passed to
    // Apply as answered.
    EXPECT_EQ(plan.planned_state().msgpack(), kNull);
    return Apply(type_name, state, plan.planned_state().msgpack(), plan.planned_private());
  }

 private:
  Host() = default;

  void expectNoSecret(std::string_view text, std::string_view where) const {
    // An empty secret would be found at position 0 of any text and fail every check, so
    // WatchSecret needs a non-empty one.
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(text.find(secret), std::string_view::npos) << where << " shows the API key";
    }
  }

  // Declared before stub_ so that it is destroyed after it: the stub goes while the process object
  // still exists.
  std::unique_ptr<support::PluginProcess> plugin_;
  std::unique_ptr<vnplugin5::Provider::Stub> stub_;
  std::vector<std::string> secrets_;
};

}  // namespace e2e
