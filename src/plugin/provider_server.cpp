/*
 * Answers the provider calls of the plugin protocol by translating between wire messages and
 * schema values and running the callbacks that a Provider holds. Every call runs its body inside
 * guarded(), which gathers diagnostics and catches exceptions; a body returns early once a step
 * has failed and left its diagnostic. Configure stores the meta that reading, applying and
 * importing require and that planning uses when it is there. GetSchema builds the schema once and
 * turns on the stricter number check for the two config validations. Calls may run on several
 * threads at once, so this shared state sits behind a mutex, a once flag and an atomic.
 */
#include "plugin/provider_server.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "protocol/convert.h"
#include "protocol/dynamic_value.h"
#include "schema/config_defaults.h"
#include "schema/diagnostics.h"
#include "schema/normalize.h"
#include "schema/plan.h"
#include "schema/resource_data.h"
#include "schema/schema_export.h"
#include "schema/state_upgrade.h"
#include "schema/validation.h"
#include "vnplugin5.grpc.pb.h"

namespace plugin {

namespace {

using schema::AttributePath;
using schema::CheckPrivate;
using schema::Diagnostic;
using schema::Diagnostics;
using schema::Meta;
using schema::NormalizeMode;
using schema::Plan;
using schema::PreparedConfig;
using schema::Provider;
using schema::Resource;
using schema::ResourceData;
using schema::SchemaAttribute;
using schema::Type;
using schema::Value;

// Written with a plan that found a change: no attribute carries extra data.
constexpr std::string_view kPlannedPrivate = R"({"_new_extra_shim":{}})";
// Goes out with the state of an apply that has an object to report, a failed update included. An
// answer without an object leaves the private field unset.
constexpr std::string_view kAppliedPrivate = "null";
constexpr std::string_view kImportedPrivate = R"({"schema_version":"0"})";

// A set of objects goes out as a nested block of SET nesting, not as an attribute of object
// type: the protocol's object types have no optional members and no flags or descriptions per
// member, a block's attributes have both; the value on the wire is the same set of objects.
void fillBlock(const std::vector<SchemaAttribute>& attributes, vnplugin5::Schema::Block* block) {
  block->set_version(0);
  for (const SchemaAttribute& a : attributes) {
    if (a.nested_block) {
      vnplugin5::Schema::NestedBlock* nested = block->add_block_types();
      nested->set_type_name(a.name);
      nested->set_nesting(vnplugin5::Schema::NestedBlock::SET);
      // A nested block is given no required flag here, so a required set is expressed as at least
      // one block.
      nested->set_min_items(a.required ? 1 : 0);
      // The members of the set may hold sets themselves, so the same function fills each level.
      fillBlock(a.block, nested->mutable_block());
      continue;
    }
    vnplugin5::Schema::Attribute* attr = block->add_attributes();
    attr->set_name(a.name);
    attr->set_type(protocol::TypeJson(a.type));
    attr->set_description(a.description);
    attr->set_required(a.required);
    attr->set_optional(a.optional);
    attr->set_computed(a.computed);
    attr->set_sensitive(a.sensitive);
  }
}

void fillSchema(const std::vector<SchemaAttribute>& attributes, vnplugin5::Schema* out) {
  out->set_version(0);
  fillBlock(attributes, out->mutable_block());
}

void setValue(vnplugin5::DynamicValue* out, const Value& value, const Type& type) {
  out->set_msgpack(protocol::EncodeMsgpack(value, type));
}

// Reads the msgpack form of the value only. On failure the reason is already in `diags` when
// nullopt comes back, so callers just return.
std::optional<Value> decode(const vnplugin5::DynamicValue& in, const Type& type,
                            Diagnostics& diags) {
  auto value = protocol::DecodeMsgpack(in.msgpack(), type);
  if (!value) {
    diags.push_back(std::move(value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

// The ID decides whether an object exists: without one a read answers null, a destroy calls no
// callback, and an apply creates instead of updating.
bool hasId(const Value& object) { return !schema::IdOf(object).empty(); }

// One instance serves all calls. The Resource pointers used in the bodies lead into `provider_`,
// which is const and held for the life of the service, so they need no lock.
class ProviderService final : public vnplugin5::Provider::Service {
 public:
  explicit ProviderService(std::shared_ptr<const Provider> provider)
      : provider_(std::move(provider)) {}

  grpc::Status GetSchema(grpc::ServerContext*, const vnplugin5::GetProviderSchema::Request*,
                         vnplugin5::GetProviderSchema::Response* resp) override {
    return guarded(resp, [&](Diagnostics&) {
      // Relaxed order is enough, since the flag stands alone and announces no other data.
      whole_numbers_.store(true, std::memory_order_relaxed);
      // The host asks several times a run; the schemas never change.
      std::call_once(schema_once_, [&] {
        // Built in a local and moved over when complete: if an exception escapes, `schema_` is
        // untouched and the once flag stays unset, so the next GetSchema tries again.
        vnplugin5::GetProviderSchema::Response built;
        fillSchema(ProviderSchema(*provider_), built.mutable_provider());
        auto& resources = *built.mutable_resource_schemas();
        for (const auto& [name, resource] : provider_->resources) {
          fillSchema(ResourceSchema(resource), &resources[name]);
        }
        schema_ = std::move(built);
      });
      *resp = schema_;
    });
  }

  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const vnplugin5::PrepareProviderConfig::Request* req,
                                     vnplugin5::PrepareProviderConfig::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      const Type type = provider_->ConfigType();
      auto config = decode(req->config(), type, diags);
      if (!config) return;
      PreparedConfig prepared = PrepareConfig(*provider_, *config, WholeNumbers());
      // Replaces the list instead of adding to it. Nothing is lost, because a decode that
      // succeeded has added nothing.
      diags = std::move(prepared.diagnostics);
      // The prepared config may be absent; the response then carries diagnostics only.
      if (prepared.config) setValue(resp->mutable_prepared_config(), *prepared.config, type);
    });
  }

  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const vnplugin5::ValidateResourceTypeConfig::Request* req,
      vnplugin5::ValidateResourceTypeConfig::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      // Uses findResource and not requireResource because the wording of the error differs here.
      const Resource* resource = findResource(req->type_name());
      if (resource == nullptr) {
        diags.push_back(Diagnostic::Error(
            absl::StrFormat("Provider doesn't support resource: %s", req->type_name())));
        return;
      }
      auto config = decode(req->config(), resource->ObjectType(), diags);
      if (!config) return;
      diags = ValidateResourceConfig(*resource, *config, WholeNumbers());
    });
  }

  grpc::Status ValidateDataSourceConfig(
      grpc::ServerContext*, const vnplugin5::ValidateDataSourceConfig::Request* req,
      vnplugin5::ValidateDataSourceConfig::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      // The provider has no data sources: GetSchema lists none, and both data source calls answer
      // with an error for whatever name is asked.
      diags.push_back(Diagnostic::Error(
          absl::StrFormat("Provider doesn't support data source: %s", req->type_name())));
    });
  }

  grpc::Status ReadDataSource(grpc::ServerContext*, const vnplugin5::ReadDataSource::Request* req,
                              vnplugin5::ReadDataSource::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      diags.push_back(
          Diagnostic::Error(absl::StrFormat("unknown data source: %s", req->type_name())));
    });
  }

  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const vnplugin5::UpgradeResourceState::Request* req,
                                    vnplugin5::UpgradeResourceState::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      const Resource* resource = requireResource(req->type_name(), diags);
      if (resource == nullptr) return;
      std::expected<Value, Diagnostic> state;
      // Old state arrives in one of two forms. A non-empty flatmap wins over JSON; with neither,
      // the call succeeds and leaves the upgraded state unset.
      if (!req->raw_state().flatmap().empty()) {
        // Copied from protobuf's map, which has no fixed order, into a sorted one.
        const std::map<std::string, std::string> flatmap(req->raw_state().flatmap().begin(),
                                                         req->raw_state().flatmap().end());
        state = UpgradeFlatmapState(*resource, flatmap);
      } else if (req->raw_state().json().empty()) {
        base::Log("[DEBUG] no state provided to upgrade");
        return;
      } else {
        state = UpgradeJsonState(*resource, req->raw_state().json());
      }
      if (!state) {
        diags.push_back(std::move(state.error()));
        return;
      }
      // Whichever form came in, the result is encoded with the type the resource has now.
      setValue(resp->mutable_upgraded_state(), *state, resource->ObjectType());
    });
  }

  grpc::Status Configure(grpc::ServerContext*, const vnplugin5::Configure::Request* req,
                         vnplugin5::Configure::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      auto config = decode(req->config(), provider_->ConfigType(), diags);
      if (!config) return;
      diags = CheckNullElements(*config);
      if (!diags.empty()) return;
      auto values = ConfigureValue(*provider_, *config);
      if (!values) {
        diags.push_back(Diagnostic::FromError(values.error()));
        return;
      }
      // Stays default-constructed for a provider without a configure callback, which still counts
      // as configured afterwards.
      Meta meta;
      if (provider_->configure) {
        // There is no earlier state for a provider, hence the null; the callback sees the
        // configured values alone.
        ResourceData data(&provider_->attributes, Value::Null(), *values);
        auto result = provider_->configure(data);
        // Taken before the result is looked at, so that warnings reach the host even when
        // configuring fails.
        AddWarnings(data, diags);
        if (!result) {
          diags.push_back(Diagnostic::FromError(result.error()));
          return;
        }
        meta = std::move(*result);
      }
      // The lock covers only the store, not the callback above, so a slow configure does not hold
      // up calls that read the meta. A failed Configure returns before this point and leaves the
      // meta of an earlier success in place.
      base::MutexLock lock(meta_mu_);
      meta_ = std::move(meta);
      configured_ = true;
    });
  }

  grpc::Status ReadResource(grpc::ServerContext*, const vnplugin5::ReadResource::Request* req,
                            vnplugin5::ReadResource::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      // Echoed first, so that every later return, errors included, carries the private data back
      // unchanged.
      resp->set_private_(req->private_());
      const Resource* resource = requireResource(req->type_name(), diags);
      if (resource == nullptr) return;
      const Type type = resource->ObjectType();
      auto current = decode(req->current_state(), type, diags);
      if (!current) return;
      if (auto ok = CheckPrivate(req->private_()); !ok) {
        diags.push_back(Diagnostic::FromError(ok.error()));
        return;
      }
      auto meta = requireMeta("ReadResource", diags);
      if (!meta) return;
      // Without an ID there is nothing to look up. This comes after requireMeta, so an
      // unconfigured provider gets an error even for such a state.
      if (!hasId(*current)) {
        setValue(resp->mutable_new_state(), Value::Null(), type);
        return;
      }
      if (resource->exists) {
        // The existence check gets a ResourceData of its own, so whatever the callback sets on it
        // does not reach the one used for reading.
        ResourceData probe(&resource->attributes, *current, Value::Null());
        auto exists = resource->exists(probe, *meta);
        if (!exists) {
          diags.push_back(Diagnostic::FromError(exists.error()));
          return;
        }
        // "Does not exist" is a normal answer, not an error: the null state tells the host that
        // the object is gone.
        if (!*exists) {
          setValue(resp->mutable_new_state(), Value::Null(), type);
          return;
        }
      }
      ResourceData data(&resource->attributes, *current, Value::Null());
      // The read callback is optional; without it the state is built from what the host sent.
      if (resource->read) {
        if (auto ok = resource->read(data, *meta); !ok) {
          diags.push_back(Diagnostic::FromError(ok.error()));
          return;
        }
      }
      // A read callback reports a vanished object by clearing the ID, with the same null answer as
      // above.
      if (data.Id().empty()) {
        setValue(resp->mutable_new_state(), Value::Null(), type);
        return;
      }
      // The current state serves twice: here as the fallback for building the new state, and below
      // as the value it is normalised against.
      const Value state = StateFromData(data, *current);
      setValue(resp->mutable_new_state(), Normalize(type, state, *current, NormalizeMode::kPlan),
               type);
    });
  }

  grpc::Status PlanResourceChange(grpc::ServerContext*,
                                  const vnplugin5::PlanResourceChange::Request* req,
                                  vnplugin5::PlanResourceChange::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      // Set ahead of the first return, so that every plan answer carries it.
      resp->set_legacy_type_system(true);
      const Resource* resource = requireResource(req->type_name(), diags);
      if (resource == nullptr) return;
      const Type type = resource->ObjectType();
      auto prior = decode(req->prior_state(), type, diags);
      if (!prior) return;
      auto proposed = decode(req->proposed_new_state(), type, diags);
      if (!proposed) return;
      // A null proposal means the object is to be destroyed. It is echoed with the prior private
      // data, before the private data or the elements are checked and without asking check_plan.
      if (proposed->is_null()) {
        *resp->mutable_planned_state() = req->proposed_new_state();
        resp->set_planned_private(req->prior_private());
        return;
      }
      if (auto ok = CheckPrivate(req->prior_private()); !ok) {
        diags.push_back(Diagnostic::FromError(ok.error()));
        return;
      }
      diags = CheckNullElements(*proposed);
      if (!diags.empty()) return;

      Plan plan = PlanChange(*resource, *prior, *proposed);
      // With no change the prior state goes back as the message received, not decoded and encoded
      // again, so the planned state cannot differ from it by encoding.
      if (!plan.changed) {
        *resp->mutable_planned_state() = req->prior_state();
        resp->set_planned_private(req->prior_private());
        return;
      }
      if (resource->check_plan) {
        // Planning works without a successful Configure, and the check is then skipped, which is
        // why this is configuredMeta and not requireMeta.
        if (auto meta = configuredMeta()) {
          schema::PlanFindings found = resource->check_plan(*prior, plan.planned, *meta);
          for (std::string& w : found.warnings) diags.push_back(Diagnostic::Warning(std::move(w)));
          for (schema::ConfigError& e : found.errors) {
            diags.push_back(Diagnostic::Error(std::move(e.message), "",
                                              AttributePath{}.Attr(std::move(e.attribute))));
          }
          // Errors end the plan with no planned state, while warnings alone let it go on. The loop
          // above moved the strings out of the entries but not the entries out of the vector, so
          // empty() still answers correctly.
          if (!found.errors.empty()) return;
        }
      }
      setValue(resp->mutable_planned_state(), plan.planned, type);
      resp->set_planned_private(std::string(kPlannedPrivate));
      // Each path has a single step, the name of a top-level attribute whose change needs a new
      // object.
      for (const std::string& name : plan.requires_replace) {
        protocol::ToProto(AttributePath{}.Attr(name), resp->add_requires_replace());
      }
    });
  }

  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const vnplugin5::ApplyResourceChange::Request* req,
                                   vnplugin5::ApplyResourceChange::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      // What the host keeps when the request cannot even be read.
      *resp->mutable_new_state() = req->prior_state();
      const Resource* resource = requireResource(req->type_name(), diags);
      if (resource == nullptr) return;
      const Type type = resource->ObjectType();
      auto prior = decode(req->prior_state(), type, diags);
      if (!prior) return;
      auto planned = decode(req->planned_state(), type, diags);
      if (!planned) return;
      if (auto ok = CheckPrivate(req->planned_private()); !ok) {
        diags.push_back(Diagnostic::FromError(ok.error()));
        return;
      }
      auto meta = requireMeta("ApplyResourceChange", diags);
      if (!meta) return;

      // Overwrites the prior state that was put into the response at the start. The callers return
      // straight after it.
      auto answerNoObject = [&] {
        setValue(resp->mutable_new_state(), Value::Null(), type);
        resp->set_legacy_type_system(false);
      };

      // A null plan is a destroy. A prior state without an ID has nothing on the server to delete,
      // so the callback is not called.
      if (planned->is_null()) {
        if (hasId(*prior)) Destroy(*resource, *prior, *meta, diags);
        answerNoObject();
        return;
      }

      // Holds both states and collects what the callback sets, the ID and warnings included; the
      // rest of the call reads its outcome from here.
      ResourceData data(&resource->attributes, *prior, *planned);
      const Applied applied = CreateOrUpdate(*resource, *prior, *planned, data, *meta, diags);
      AddWarnings(data, diags);
      // The response still holds the prior state copied in at the start, so only the private data
      // and the flag are left to fill.
      if (applied.answer == Applied::Answer::kPriorAsReceived) {
        // A failed update keeps the prior state; the next refresh reads what the server holds.
        resp->set_private_(std::string(kAppliedPrivate));
        resp->set_legacy_type_system(true);
        return;
      }
      // Tells a create that made nothing from one that failed halfway. If the callback set an ID
      // before it failed, the code below answers with a state next to the error, and the host
      // learns of the object; with no ID the answer is null.
      if (data.Id().empty()) {
        answerNoObject();
        return;
      }
      // The fallback is the plan after a create or a successful update, and the prior state when
      // the resource has no update callback.
      const Value state = StateFromData(data, applied.fallback);
      setValue(resp->mutable_new_state(), Normalize(type, state, *planned, NormalizeMode::kApply),
               type);
      resp->set_private_(std::string(kAppliedPrivate));
      resp->set_legacy_type_system(true);
    });
  }

  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const vnplugin5::ImportResourceState::Request* req,
                                   vnplugin5::ImportResourceState::Response* resp) override {
    return guarded(resp, [&](Diagnostics& diags) {
      const Resource* resource = requireResource(req->type_name(), diags);
      if (resource == nullptr) return;
      auto meta = requireMeta("ImportResourceState", diags);
      if (!meta) return;
      if (!resource->importer) {
        diags.push_back(Diagnostic::Error(
            absl::StrFormat("resource %s doesn't support import", req->type_name())));
        return;
      }
      // Nothing is known of the object but its ID, so both states are null and the importer starts
      // from the ID alone.
      ResourceData data(&resource->attributes, Value::Null(), Value::Null());
      data.SetId(req->id());
      auto results = resource->importer(data, *meta);
      if (!results) {
        diags.push_back(Diagnostic::FromError(results.error()));
        return;
      }
      // One ID may import as several objects. All of them go out under the requested type name and
      // are encoded with its type.
      for (const ResourceData& r : *results) {
        if (r.Id().empty()) {
          diags.push_back(
              Diagnostic::Error("nil entry in ImportState results. This is always a bug with\n"
                                "the resource that is being imported. Please report this as\n"
                                "a bug to Varnel."));
          // One result without an ID voids the whole import: the objects already added are taken
          // out again, so the host does not get a partial list next to the error.
          resp->clear_imported_resources();
          return;
        }
        vnplugin5::ImportResourceState::ImportedResource* out = resp->add_imported_resources();
        out->set_type_name(req->type_name());
        setValue(out->mutable_state(), StateFromData(r, Value::Null()), resource->ObjectType());
        out->set_private_(std::string(kImportedPrivate));
      }
    });
  }

  grpc::Status Stop(grpc::ServerContext*, const vnplugin5::Stop::Request*,
                    vnplugin5::Stop::Response* resp) override {
    return guarded(resp, [&](Diagnostics&) {
      // Called without taking the lock, so a stop does not wait for a Configure or an apply in
      // progress.
      if (provider_->stop) provider_->stop();
      resp->set_error("");
    });
  }

 private:
  static void Destroy(const Resource& resource, const Value& prior, const Meta& meta,
                      Diagnostics& diags) {
    // The null second value stands for the planned state: nothing is to remain.
    ResourceData data(&resource.attributes, prior, Value::Null());
    if (!resource.del) {
      diags.push_back(Diagnostic::Error("doesn't support delete"));
    } else if (auto ok = resource.del(data, meta); !ok) {
      diags.push_back(Diagnostic::FromError(ok.error()));
    }
    // Runs on all three paths, so warnings set by a failing delete are reported as well.
    AddWarnings(data, diags);
  }

  static void AddWarnings(const ResourceData& data, Diagnostics& diags) {
    for (const std::string& warning : data.warnings())
      diags.push_back(Diagnostic::Warning(warning));
  }

  // What an apply answers after its create or update.
  struct Applied {
    // Separates a failed update, where the prior state is returned untouched, from every other
    // outcome, where the state is built from the data. A failed create belongs to the second kind,
    // since it may have left an object behind.
    enum class Answer {
      kNewState,         // built from the data, with `fallback`
      kPriorAsReceived,  // an update failed
    } answer;
    Value fallback;  // what the new state holds for attributes the callback did not set
  };

  // Creates the object (the prior state has no ID) or updates it through `data`.
  static Applied CreateOrUpdate(const Resource& resource, const Value& prior, const Value& planned,
                                ResourceData& data, const Meta& meta, Diagnostics& diags) {
    if (!hasId(prior)) {
      // Starts from an empty ID, so that an ID found after the callback can only have been set by
      // it.
      data.SetId("");
      // A missing create callback is turned into a failed status, so it takes the same path as a
      // create that fails.
      if (auto ok = resource.create ? resource.create(data, meta)
                                    : base::Status(base::Fail("doesn't support create"));
          !ok) {
        diags.push_back(Diagnostic::FromError(ok.error()));
      }
      return {Applied::Answer::kNewState, planned};
    }
    if (!resource.update) {
      diags.push_back(Diagnostic::Error("doesn't support update"));
      return {Applied::Answer::kNewState, prior};
    }
    // Whatever the callback had set before failing is dropped with `data`, apart from its
    // warnings.
    if (auto ok = resource.update(data, meta); !ok) {
      diags.push_back(Diagnostic::FromError(ok.error()));
      return {Applied::Answer::kPriorAsReceived, prior};
    }
    return {Applied::Answer::kNewState, planned};
  }

  // Runs one call; whatever escapes a callback becomes an error diagnostic, never a gRPC error.
  template <typename Response, typename Body>
  grpc::Status guarded(Response* resp, Body&& body) {
    // Bodies may add to this list or assign it whole. They assign only while it is still empty, so
    // a new assignment after a push_back would lose entries.
    Diagnostics diags;
    try {
      body(diags);
    } catch (const std::exception& e) {
      // The response keeps what the body had filled in before the exception. In an apply that is
      // at least the prior state, once its copy has been made.
      diags.push_back(Diagnostic::Error(absl::StrFormat("internal error: %s", e.what())));
    } catch (...) {
      diags.push_back(Diagnostic::Error("internal error"));
    }
    // Lets the template accept a response type that has no diagnostics field; its diagnostics are
    // dropped.
    if constexpr (requires { resp->mutable_diagnostics(); }) {
      protocol::ToProto(diags, resp->mutable_diagnostics());
    }
    return grpc::Status::OK;
  }

  const Resource* findResource(const std::string& name) const {
    auto it = provider_->resources.find(name);
    return it == provider_->resources.end() ? nullptr : &it->second;
  }

  // A null result means the diagnostic has been added, so the caller only has to return.
  const Resource* requireResource(const std::string& name, Diagnostics& diags) const {
    const Resource* resource = findResource(name);
    if (resource == nullptr) {
      diags.push_back(Diagnostic::Error(absl::StrFormat("unknown resource type: %s", name)));
    }
    return resource;
  }

  // The meta of the last successful Configure; nullopt before there is one.
  std::optional<Meta> configuredMeta() const {
    base::MutexLock lock(meta_mu_);
    if (!configured_) return std::nullopt;
    // Returns a copy, so the lock is free again before any callback runs. A Configure that
    // finishes meanwhile affects later calls, not the one holding this copy.
    return meta_;
  }

  // The same, with a diagnostic when there is none.
  std::optional<Meta> requireMeta(std::string_view call, Diagnostics& diags) const {
    base::MutexLock lock(meta_mu_);
    // Asks the flag and not the meta, because a provider without a configure callback stores a
    // default Meta that is nevertheless valid.
    if (!configured_) {
      diags.push_back(Diagnostic::Error(absl::StrFormat(
          "provider is not configured: %s needs a successful Configure first", call)));
      return std::nullopt;
    }
    return meta_;
  }

  bool WholeNumbers() const { return whole_numbers_.load(std::memory_order_relaxed); }

  const std::shared_ptr<const Provider> provider_;
  // Set by the first GetSchema, which a host of protocol 5 sends before anything it validates:
  // only such a host has fractions refused where whole numbers are declared.
  std::atomic<bool> whole_numbers_{false};
  // Also makes the unlocked reads of `schema_` sound: call_once returns only after the build is
  // complete and visible to the calling thread, and nothing writes to it later.
  std::once_flag schema_once_;
  vnplugin5::GetProviderSchema::Response schema_;  // built by the first GetSchema

  // Guards the two members below together, so no call sees the flag set without the meta that
  // belongs to it. Mutable because const methods lock it.
  mutable base::Mutex meta_mu_;
  Meta meta_ ABSL_GUARDED_BY(meta_mu_);
  bool configured_ ABSL_GUARDED_BY(meta_mu_) = false;
};

}  // namespace

// The service shares ownership of `provider`, so the caller may drop its own pointer.
std::unique_ptr<grpc::Service> NewProviderService(std::shared_ptr<const Provider> provider) {
  return std::make_unique<ProviderService>(std::move(provider));
}

}  // namespace plugin
