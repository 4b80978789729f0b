// Declarations and value builders the framework's rule tests share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "schema/declarations.h"
#include "schema/diagnostics.h"
#include "schema/resource_data.h"
#include "schema/value.h"

namespace schema {

// Declarations shaped like the provider and its two resources, so the rules meet the same
// flags, defaults, validator, suppressor and set hashes the real ones carry.
inline Resource zoneResource() {
  Resource r;
  r.attributes = {
      {.name = "name", .required = true, .force_new = true},
      {.name = "kind",
       .required = true,
       .diff_suppress = [](std::string_view, std::string_view o, std::string_view n,
                           const ResourceData&) { return base::EqualFold(o, n); }},
      {.name = "account",
       .fixed_default = Value::String("admin"),
       .validator =
           [](const Value& v, std::string_view key) {
             ValidationResult r;
             if (v.str().size() > 40)
               r.errors.push_back(base::Error(std::string(key) + " too long"));
             if (v.str() == "warn") r.warnings.push_back("account warns");
             return r;
           }},
      {.name = "nameservers", .type = ValueType::kStringSet, .force_new = true},
      {.name = "masters", .type = ValueType::kStringSet, .force_new = true},
      {.name = "soa_edit_api"},
  };
  return r;
}

inline Resource recordResource() {
  Resource r;
  r.attributes = {
      {.name = "zone", .required = true, .force_new = true},
      {.name = "name", .required = true, .force_new = true},
      {.name = "type", .required = true, .force_new = true},
      {.name = "ttl", .type = ValueType::kInt, .required = true, .force_new = true},
      {.name = "records",
       .type = ValueType::kStringSet,
       .required = true,
       .force_new = true,
       .set_hash = SetHash::kString},
      {.name = "set_ptr", .type = ValueType::kBool, .force_new = true},
  };
  return r;
}

inline Provider testProvider() {
  Provider p;
  p.attributes = {
      {.name = "api_key",
       .required = true,
       .default_func = EnvDefault("PDNS_API_KEY"),
       .description = "REST API authentication key"},
      {.name = "server_url", .required = true, .default_func = EnvDefault("PDNS_SERVER_URL")},
      {.name = "insecure_https",
       .type = ValueType::kBool,
       .default_func = EnvDefault("PDNS_INSECURE_HTTPS", Value::Bool(false))},
      {.name = "ca_certificate", .default_func = EnvDefault("PDNS_CACERT", Value::String(""))},
  };
  return p;
}

// A zone's whole content as one object: a set of nested objects, declared with keys as a
// provider does, the elements with a required name, a fixed default and sets of their own.
inline constexpr Key<std::string> kContentZone{"zone"};
inline constexpr Key<NestedObjects> kContentSets{"record_set"};
inline constexpr Key<std::string> kSetName{"name"};
inline constexpr Key<std::string> kSetType{"type"};
inline constexpr Key<int64_t> kSetTTL{"ttl"};
inline constexpr Key<StringSet> kSetRecords{"records"};
inline constexpr Key<bool> kSetDisabled{"disabled"};
inline constexpr Key<std::string> kSetComment{"comment"};

inline Resource zoneContentResource() {
  Resource r;
  r.attributes = {
      Declare(kContentZone, {.required = true, .force_new = true}),
      Declare(kContentSets, {.elements = {Declare(kSetName, {.required = true}),
                                          Declare(kSetType, {.required = true}),
                                          Declare(kSetTTL, {.fixed_default = Value::Int(3600)}),
                                          Declare(kSetRecords, {.set_hash = SetHash::kString}),
                                          Declare(kSetDisabled), Declare(kSetComment)}}),
  };
  return r;
}

// One element of record_set, every attribute null except those given.
inline Value recordSet(const Resource& r, Value::Attributes given) {
  Value v = NullObject(ElementType(*r.Find("record_set")));
  for (auto& [name, value] : given) v = v.With(name, value);
  return v;
}

// An environment value for support::ScopedEnv; nullptr unsets.
inline std::optional<std::string> EnvValue(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

inline Value str(const char* s) { return Value::String(s); }
inline Value strSet(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return Value::Set(std::move(out));
}

// An object of `type` with every attribute null except those given.
inline Value object(const Type& type, Value::Attributes given) {
  Value v = Value::Object({});
  for (const auto& [name, t] : type.attributes()) v = v.With(name, Value::Null());
  for (auto& [name, value] : given) v = v.With(name, value);
  return v;
}

inline std::vector<std::string> summaries(const schema::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back((d.severity == schema::Diagnostic::Severity::kWarning ? "W: " : "E: ") +
                  d.summary);
  }
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace schema
