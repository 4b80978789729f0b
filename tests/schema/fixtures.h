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
  r.attributes.push_back(NewAttribute("name", ValueType::kString, true, true));
  Attribute kind = NewAttribute("kind", ValueType::kString, true);
  kind.diff_suppress = [](std::string_view, std::string_view o, std::string_view n,
                          const ResourceData&) { return base::EqualFold(o, n); };
  r.attributes.push_back(kind);
  Attribute account = NewAttribute("account", ValueType::kString, false);
  account.fixed_default = Value::String("admin");
  account.validator = [](const Value& v, std::string_view key) {
    ValidationResult r;
    if (v.str().size() > 40) r.errors.push_back(base::Error(std::string(key) + " too long"));
    if (v.str() == "warn") r.warnings.push_back("account warns");
    return r;
  };
  r.attributes.push_back(account);
  r.attributes.push_back(NewAttribute("nameservers", ValueType::kStringSet, false, true));
  r.attributes.push_back(NewAttribute("masters", ValueType::kStringSet, false, true));
  r.attributes.push_back(NewAttribute("soa_edit_api", ValueType::kString, false));
  return r;
}

inline Resource recordResource() {
  Resource r;
  r.attributes.push_back(NewAttribute("zone", ValueType::kString, true, true));
  r.attributes.push_back(NewAttribute("name", ValueType::kString, true, true));
  r.attributes.push_back(NewAttribute("type", ValueType::kString, true, true));
  r.attributes.push_back(NewAttribute("ttl", ValueType::kInt, true, true));
  Attribute records = NewAttribute("records", ValueType::kStringSet, true, true);
  records.set_hash = SetHash::kString;
  r.attributes.push_back(records);
  r.attributes.push_back(NewAttribute("set_ptr", ValueType::kBool, false, true));
  return r;
}

inline Provider testProvider() {
  Provider p;
  Attribute api_key = NewAttribute("api_key", ValueType::kString, true);
  api_key.default_func = EnvDefault("PDNS_API_KEY");
  api_key.description = "REST API authentication key";
  Attribute server_url = NewAttribute("server_url", ValueType::kString, true);
  server_url.default_func = EnvDefault("PDNS_SERVER_URL");
  Attribute insecure = NewAttribute("insecure_https", ValueType::kBool, false);
  insecure.default_func = EnvDefault("PDNS_INSECURE_HTTPS", Value::Bool(false));
  Attribute ca = NewAttribute("ca_certificate", ValueType::kString, false);
  ca.default_func = EnvDefault("PDNS_CACERT", Value::String(""));
  p.attributes = {api_key, server_url, insecure, ca};
  return p;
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
