// One conversation with the plugin, in the host's order: GetSchema, PrepareProviderConfig,
// Configure, then resource calls. Each call hands the plugin's diagnostics, labelled with the
// resource address, to the session's sink as they arrive; a call that got an error diagnostic
// fails with an error of kind kShown, the sink having had what went wrong. Resource calls may run
// on several threads at once, and so may the sink.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rpc/host_schema.h"
#include "rpc/launcher.h"
#include "schema/diagnostics.h"
#include "schema/value.h"
#include "vnplugin5.grpc.pb.h"

namespace plugin_host {

// Receives the diagnostics of one call; `where` is the resource address, or "the provider".
using DiagnosticSink =
    std::function<void(std::string_view where, const schema::Diagnostics& diagnostics)>;

struct ReadResult {
  schema::Value value;  // null when the object is gone
  std::string private_data;
};

struct ApplyResult {
  schema::Value value;  // null when no object is left
  std::string private_data;
  bool failed = false;               // diagnostics reported, or `error`
  std::optional<base::Error> error;  // a failure beyond the diagnostics
  schema::Diagnostics diagnostics;   // as reported
};

struct PlanResult {
  schema::Value planned;
  std::string planned_private;
  std::vector<std::string> requires_replace;  // attribute names
};

class Session {
 public:
  // Launches the plugin and fetches its schema.
  static base::Result<std::unique_ptr<Session>> Start(LaunchOptions options,
                                                      DiagnosticSink diagnostics);

  const HostSchema& schema() const { return schema_; }

  // PrepareProviderConfig: the plugin's validation of the provider configuration, with no
  // request to a server. Answers the prepared configuration (defaults from the environment
  // filled in, null when the plugin answered none).
  base::Result<schema::Value> PrepareProvider(const schema::Value& config);
  // PrepareProvider, then Configure with the prepared configuration, which it answers.
  base::Result<schema::Value> ConfigureProvider(const schema::Value& config);

  // The stored JSON of an object as a value of its type's current schema.
  base::Result<schema::Value> Upgrade(const std::string& address, const std::string& type,
                                      int64_t version, const std::string& attributes_json);
  base::Result<ReadResult> Read(const std::string& address, const std::string& type,
                                const schema::Value& current, const std::string& private_data);
  base::Status Validate(const std::string& address, const std::string& type,
                        const schema::Value& config);
  base::Result<PlanResult> Plan(const std::string& address, const std::string& type,
                                const schema::Value& prior, const schema::Value& proposed,
                                const schema::Value& config, const std::string& prior_private);
  // Answers the new state even when the apply failed: a failed create may leave an object.
  ApplyResult Apply(const std::string& address, const std::string& type, const schema::Value& prior,
                    const schema::Value& planned, const schema::Value& config,
                    const std::string& planned_private);
  base::Result<std::vector<ReadResult>> Import(const std::string& address, const std::string& type,
                                               const std::string& id);

  // Shuts the plugin down and waits for it.
  base::Status Stop();

 private:
  Session() = default;
  const schema::Type& TypeOf(const std::string& type) const;
  // PrepareProviderConfig's prepared configuration, as the plugin encoded it.
  base::Result<vnplugin5::DynamicValue> Prepare(const schema::Value& config);
  std::string Encode(const schema::Value& value, const schema::Type& type) const;
  // Hands the diagnostics of `call` to the sink, and to `kept` when given; fails (kind kShown)
  // when one is an error.
  template <typename Diags>
  base::Status Deliver(std::string_view call, std::string_view where, const Diags& diags,
                       schema::Diagnostics* kept = nullptr) const;
  base::Result<schema::Value> Decode(std::string_view call, const std::string& address,
                                     const vnplugin5::DynamicValue& value,
                                     const schema::Type& type) const;

  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<vnplugin5::Provider::Stub> stub_;
  HostSchema schema_;
  DiagnosticSink diagnostics_;
};

}  // namespace plugin_host
