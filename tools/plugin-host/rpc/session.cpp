/*
 * Carries out provider operations as gRPC calls to a plugin process that the session owns. Most
 * calls take the same path: values are encoded as msgpack against a schema type, the stub makes
 * the call, a transport failure becomes an error, diagnostics go to the sink, and the answer is
 * decoded. Start comes first because the schema it fetches supplies those types; nothing here
 * writes the schema afterwards, so concurrent resource calls can read it. Apply departs from the
 * path by answering a state even on failure. Stop drops the stub, so no call may be running then
 * or follow it.
 */
#include "rpc/session.h"

#include <grpcpp/client_context.h>

#include "console/output.h"
#include "protocol/convert.h"
#include "protocol/dynamic_value.h"

namespace plugin_host {
namespace {

// The type used for a resource name the schema lacks. Being static, it outlives every session, so
// TypeOf can return it by reference.
const schema::Type& NullType() {
  static const schema::Type type = schema::Type::Object({});
  return type;
}

// An empty address drops the prefix: a GetSchema call ending with code 14 reads "the plugin's
// GetSchema call failed: gRPC status 14: " plus the message, while address "disk.a" would put
// "disk.a: " in front.
base::Error CallFailed(std::string_view call, const std::string& address,
                       const grpc::Status& status) {
  return base::Error(absl::StrFormat(
      "%s%sthe plugin's %s call failed: gRPC status %d: %s", address, address.empty() ? "" : ": ",
      call, static_cast<int>(status.error_code()), status.error_message()));
}

// Gives one text per path, in the plugin's order and with repeats kept.
std::vector<std::string> ReplacePaths(
    const google::protobuf::RepeatedPtrField<vnplugin5::AttributePath>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(PathText(protocol::FromProto(path)));
  return names;
}

}  // namespace

// With no diagnostics the sink is not called and `kept` is left untouched, so a caller should pass
// an empty list. Diagnostics without an error among them reach the sink and still give Ok. When
// there is an error, the sink has already had the details, so the returned text names just the
// place and the call.
template <typename Diags>
base::Status Session::Deliver(std::string_view call, std::string_view where, const Diags& diags,
                              schema::Diagnostics* kept) const {
  if (diags.empty()) return base::Ok();
  schema::Diagnostics converted = protocol::FromProto(diags);
  diagnostics_(where, converted);
  // Worked out before the move into `kept`, after which `converted` can no longer be relied on.
  const bool error = schema::HasError(converted);
  if (kept != nullptr) *kept = std::move(converted);
  if (!error) return base::Ok();
  return base::Fail(
      Shown(absl::StrFormat("%s: the plugin's %s call reported an error", where, call)));
}

// An early return after the launch destroys the session and with it the PluginProcess, whose
// destructor kills a plugin that is still running.
base::Result<std::unique_ptr<Session>> Session::Start(LaunchOptions options,
                                                      DiagnosticSink diagnostics) {
  auto process = PluginProcess::Launch(std::move(options));
  if (!process) return base::Fail(process.error());
  std::unique_ptr<Session> session(new Session());
  // Set before the first call, because Deliver invokes the sink without checking it: an empty
  // std::function would throw at the first diagnostic.
  session->diagnostics_ = std::move(diagnostics);
  session->process_ = std::move(*process);
  session->stub_ = vnplugin5::Provider::NewStub(session->process_->channel());

  // A ClientContext serves a single RPC, so each call in this file gets a new one.
  grpc::ClientContext context;
  vnplugin5::GetProviderSchema::Request request;
  vnplugin5::GetProviderSchema::Response response;
  grpc::Status status = session->stub_->GetSchema(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("GetSchema", "", status));
  RETURN_IF_ERROR(session->Deliver("GetSchema", "the provider", response.diagnostics()));
  auto schema = SchemaFromResponse(response);
  if (!schema) return base::Fail(schema.error());
  session->schema_ = std::move(*schema);
  return session;
}

// An unknown type name is not an error here: the caller goes on with the empty object type.
const schema::Type& Session::TypeOf(const std::string& type) const {
  const BlockInfo* block = schema_.Resource(type);
  return block != nullptr ? block->type : NullType();
}

std::string Session::Encode(const schema::Value& value, const schema::Type& type) const {
  return protocol::EncodeMsgpack(value, type);
}

base::Result<schema::Value> Session::Decode(std::string_view call, const std::string& address,
                                            const vnplugin5::DynamicValue& value,
                                            const schema::Type& type) const {
  // An answer without msgpack bytes counts as null and skips the decoder, so a ReadResource reply
  // that leaves out new_state gives a null value, not an error.
  if (value.msgpack().empty()) return schema::Value::Null();
  auto decoded = protocol::DecodeMsgpack(value.msgpack(), type);
  if (!decoded) {
    return base::Fail(absl::StrFormat("%s: the plugin's %s answer does not decode: %s", address,
                                      call, decoded.error().summary));
  }
  return *decoded;
}

// Answers the plugin's bytes undecoded, so that ConfigureProvider can pass them on exactly as
// received.
base::Result<vnplugin5::DynamicValue> Session::Prepare(const schema::Value& config) {
  vnplugin5::PrepareProviderConfig::Request prepare;
  prepare.mutable_config()->set_msgpack(Encode(config, schema_.provider.type));
  vnplugin5::PrepareProviderConfig::Response prepared;
  grpc::ClientContext context;
  grpc::Status status = stub_->PrepareProviderConfig(&context, prepare, &prepared);
  if (!status.ok()) return base::Fail(CallFailed("PrepareProviderConfig", "", status));
  RETURN_IF_ERROR(Deliver("PrepareProviderConfig", "the provider", prepared.diagnostics()));
  return prepared.prepared_config();
}

base::Result<schema::Value> Session::PrepareProvider(const schema::Value& config) {
  auto prepared = Prepare(config);
  if (!prepared) return base::Fail(prepared.error());
  return Decode("PrepareProviderConfig", "the provider", *prepared, schema_.provider.type);
}

// Runs Prepare itself, so PrepareProvider need not be called first.
base::Result<schema::Value> Session::ConfigureProvider(const schema::Value& config) {
  auto prepared = Prepare(config);
  if (!prepared) return base::Fail(prepared.error());
  vnplugin5::Configure::Request configure;
  configure.set_varnel_version("plugin-host");
  *configure.mutable_config() = *prepared;
  vnplugin5::Configure::Response configured;
  grpc::ClientContext context;
  grpc::Status status = stub_->Configure(&context, configure, &configured);
  if (!status.ok()) return base::Fail(CallFailed("Configure", "", status));
  RETURN_IF_ERROR(Deliver("Configure", "the provider", configured.diagnostics()));
  // Configure's reply is read for diagnostics alone, so the value comes from the prepared bytes,
  // and a decoding error names PrepareProviderConfig. The plugin has already taken the
  // configuration by now, even if this decoding fails.
  return Decode("PrepareProviderConfig", "the provider", *prepared, schema_.provider.type);
}

base::Result<schema::Value> Session::Upgrade(const std::string& address, const std::string& type,
                                             int64_t version, const std::string& attributes_json) {
  vnplugin5::UpgradeResourceState::Request request;
  request.set_type_name(type);
  request.set_version(version);
  // The stored JSON goes out unparsed, with `version` beside it, since it may follow an older
  // schema than the one held here. Only the answer is decoded, against the current type.
  request.mutable_raw_state()->set_json(attributes_json);
  vnplugin5::UpgradeResourceState::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->UpgradeResourceState(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("UpgradeResourceState", address, status));
  RETURN_IF_ERROR(Deliver("UpgradeResourceState", address, response.diagnostics()));
  return Decode("UpgradeResourceState", address, response.upgraded_state(), TypeOf(type));
}

// Private data passes through uninterpreted in both directions; the caller keeps what comes back
// with the value.
base::Result<ReadResult> Session::Read(const std::string& address, const std::string& type,
                                       const schema::Value& current,
                                       const std::string& private_data) {
  vnplugin5::ReadResource::Request request;
  request.set_type_name(type);
  request.mutable_current_state()->set_msgpack(Encode(current, TypeOf(type)));
  request.set_private_(private_data);
  vnplugin5::ReadResource::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->ReadResource(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("ReadResource", address, status));
  RETURN_IF_ERROR(Deliver("ReadResource", address, response.diagnostics()));
  auto value = Decode("ReadResource", address, response.new_state(), TypeOf(type));
  if (!value) return base::Fail(value.error());
  return ReadResult{std::move(*value), response.private_()};
}

// Ok means that no diagnostic was an error; the sink may still have had others.
base::Status Session::Validate(const std::string& address, const std::string& type,
                               const schema::Value& config) {
  vnplugin5::ValidateResourceTypeConfig::Request request;
  request.set_type_name(type);
  request.mutable_config()->set_msgpack(Encode(config, TypeOf(type)));
  vnplugin5::ValidateResourceTypeConfig::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->ValidateResourceTypeConfig(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("ValidateResourceTypeConfig", address, status));
  RETURN_IF_ERROR(Deliver("ValidateResourceTypeConfig", address, response.diagnostics()));
  return base::Ok();
}

base::Result<PlanResult> Session::Plan(const std::string& address, const std::string& type,
                                       const schema::Value& prior, const schema::Value& proposed,
                                       const schema::Value& config,
                                       const std::string& prior_private) {
  // One reference serves all three encodings and the decoding of the answer.
  const schema::Type& t = TypeOf(type);
  vnplugin5::PlanResourceChange::Request request;
  request.set_type_name(type);
  request.mutable_prior_state()->set_msgpack(Encode(prior, t));
  request.mutable_proposed_new_state()->set_msgpack(Encode(proposed, t));
  request.mutable_config()->set_msgpack(Encode(config, t));
  request.set_prior_private(prior_private);
  vnplugin5::PlanResourceChange::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->PlanResourceChange(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("PlanResourceChange", address, status));
  RETURN_IF_ERROR(Deliver("PlanResourceChange", address, response.diagnostics()));
  // Reached only when no diagnostic was an error, so a planned state sent along with an error is
  // dropped.
  auto planned = Decode("PlanResourceChange", address, response.planned_state(), t);
  if (!planned) return base::Fail(planned.error());
  return PlanResult{std::move(*planned), response.planned_private(),
                    ReplacePaths(response.requires_replace())};
}

// Returns a plain ApplyResult because the caller needs a state to store whatever happened. For
// example, a create has a null prior; if the plugin answers an object together with an error
// diagnostic, the result holds that object with `failed` true and `error` empty. If the RPC itself
// fails, the result holds the null prior and `error` is set.
ApplyResult Session::Apply(const std::string& address, const std::string& type,
                           const schema::Value& prior, const schema::Value& planned,
                           const schema::Value& config, const std::string& planned_private) {
  const schema::Type& t = TypeOf(type);
  vnplugin5::ApplyResourceChange::Request request;
  request.set_type_name(type);
  request.mutable_prior_state()->set_msgpack(Encode(prior, t));
  request.mutable_planned_state()->set_msgpack(Encode(planned, t));
  request.mutable_config()->set_msgpack(Encode(config, t));
  request.set_planned_private(planned_private);
  vnplugin5::ApplyResourceChange::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->ApplyResourceChange(&context, request, &response);
  if (!status.ok()) {
    // Nothing is known of what happened: keep what the state held.
    return {prior, planned_private, true, CallFailed("ApplyResourceChange", address, status), {}};
  }
  ApplyResult result;
  // Deliver's own error is reduced to this flag, since the diagnostics are kept in the result.
  // There is no early return, so the new state is still read after an error.
  result.failed =
      !Deliver("ApplyResourceChange", address, response.diagnostics(), &result.diagnostics);
  auto value = Decode("ApplyResourceChange", address, response.new_state(), t);
  // An undecodable answer leaves no new state to report, so the prior value is returned, along
  // with the diagnostics already collected.
  if (!value) {
    return {prior, planned_private, true, value.error(), std::move(result.diagnostics)};
  }
  result.value = std::move(*value);
  result.private_data = response.private_();
  return result;
}

// One id may bring back several objects, or none, which gives an empty list and no error.
base::Result<std::vector<ReadResult>> Session::Import(const std::string& address,
                                                      const std::string& type,
                                                      const std::string& id) {
  vnplugin5::ImportResourceState::Request request;
  request.set_type_name(type);
  request.set_id(id);
  vnplugin5::ImportResourceState::Response response;
  grpc::ClientContext context;
  grpc::Status status = stub_->ImportResourceState(&context, request, &response);
  if (!status.ok()) return base::Fail(CallFailed("ImportResourceState", address, status));
  RETURN_IF_ERROR(Deliver("ImportResourceState", address, response.diagnostics()));
  std::vector<ReadResult> objects;
  for (const auto& imported : response.imported_resources()) {
    // Each object is decoded by the type name it carries, which may differ from the requested
    // `type`.
    auto value =
        Decode("ImportResourceState", address, imported.state(), TypeOf(imported.type_name()));
    // One undecodable object fails the whole import; those decoded before it are discarded.
    if (!value) return base::Fail(value.error());
    objects.push_back({std::move(*value), imported.private_()});
  }
  return objects;
}

// A second call finds no process and answers Ok, even if the first one failed.
base::Status Session::Stop() {
  if (!process_) return base::Ok();
  // The stub goes before the process whose channel it uses; the status is held in `stopped` so
  // that the process object can be destroyed before returning.
  stub_.reset();
  auto stopped = process_->Stop();
  process_.reset();
  return stopped;
}

}  // namespace plugin_host
