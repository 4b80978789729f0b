// Declarations of a provider: attributes, resource definitions with their callbacks, and the
// provider definition. Plain data; the framework (provider_server and the rules beside it) acts
// on them, and never names anything of the provider that declares them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "schema/set_hash.h"
#include "schema/value.h"

namespace schema {

class ResourceData;

// What a successful configure returns and every callback receives: the provider's own state
// (its client), kept with its type, so a callback gets back only what configure stored.
//
//   Meta meta = Meta::Of(std::make_shared<const Client>(...));
//   const Client* client = meta.Get<Client>();  // nullptr when empty or of another type
class Meta {
 public:
  Meta() = default;

  template <typename T>
  static Meta Of(std::shared_ptr<const T> state) {
    Meta meta;
    meta.state_ = std::move(state);
    return meta;
  }

  template <typename T>
  const T* Get() const {
    const auto* held = std::any_cast<std::shared_ptr<const T>>(&state_);
    return held != nullptr ? held->get() : nullptr;
  }

 private:
  std::any state_;
};

// kObjectSet: a set of nested objects whose attributes the declaration lists (Attribute::elements).
enum class ValueType { kString, kInt, kBool, kStringSet, kObjectSet };

// What callbacks read and write for a set of strings, and for a set of nested objects.
using StringSet = std::vector<std::string>;
class NestedObject;  // resource_data.h
using NestedObjects = std::vector<NestedObject>;

// The name of an attribute together with the C++ type its callbacks read and write: one
// constant per attribute, shared by its declaration, its callbacks and its checks, so a name
// written wrong does not compile and a value of the wrong type is not accepted.
//
//   inline constexpr schema::Key<int64_t> kRecordTtl{"ttl"};
//   resource.attributes.push_back(schema::Declare(kRecordTtl, {.required = true}));
//   int64_t ttl = data.Get(kRecordTtl);
//   data.Set(kRecordTtl, 300);
//   config.Get(kRecordTtl.name);  // a whole configuration, as checks see it
//
// T is std::string, int64_t, bool, StringSet or NestedObjects.
template <typename T>
struct Key {
  std::string_view name;
};

// The declared value type of an attribute whose callbacks use T.
template <typename T>
consteval ValueType ValueTypeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ValueType::kString;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return ValueType::kInt;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ValueType::kBool;
  } else if constexpr (std::is_same_v<T, StringSet>) {
    return ValueType::kStringSet;
  } else {
    static_assert(std::is_same_v<T, NestedObjects>,
                  "an attribute holds a string, int64_t, bool, StringSet or NestedObjects");
    return ValueType::kObjectSet;
  }
}

struct ValidationResult {
  std::vector<std::string> warnings;
  std::vector<base::Error> errors;
};

// Runs on a known configured value; `key` is the attribute name.
using Validator = std::function<ValidationResult(const Value& value, std::string_view key)>;

// A finding of a resource's own check of a whole configuration: the attribute it concerns and
// what to write instead.
struct ConfigError {
  std::string attribute;
  std::string message;
};

// Checks attributes together (a record's content by its type, its name against its zone).
// Runs after the attribute validators; values unknown at plan time are the check's to skip.
using ConfigCheck = std::function<std::vector<ConfigError>(const Value& config)>;

// What a resource's check of a planned change found: errors stop the plan, warnings go with it.
struct PlanFindings {
  std::vector<ConfigError> errors;
  std::vector<std::string> warnings;
};

// Checks a planned object against the configured provider (what its server takes) and against
// the prior state (null for a new object: what the change removes); asked only when the plan
// changes something, and only once the provider is configured.
using PlanCheck =
    std::function<PlanFindings(const Value& prior, const Value& planned, const Meta& meta)>;

// True when the change from `old_value` to `new_value` (texts) is to be ignored.
using DiffSuppressor = std::function<bool(std::string_view key, std::string_view old_value,
                                          std::string_view new_value, const ResourceData& data)>;

// The default of an attribute when the configuration leaves it null; a null Value means none.
using DefaultFunc = std::function<base::Result<Value>()>;

// One attribute. Declared with designated initializers, and through Declare when a Key names it:
//
//   schema::Declare(kZoneName, {.required = true, .force_new = true})
//   schema::Attribute{.name = "tags", .type = ValueType::kStringSet}
struct Attribute {
  // Every member has an initializer, so a declaration names only what it sets.
  std::string name = {};
  ValueType type = ValueType::kString;
  bool required = false;
  // When not required: a configuration may set it. False, with computed, for what only the
  // provider sets.
  bool optional = true;
  bool force_new = false;
  // Optional and filled by the provider when the configuration leaves it null: such a null plans
  // no change, and a create plans it unknown for the callback to set.
  bool computed = false;
  bool sensitive = false;                   // the host keeps its value out of plans and output
  std::optional<Value> fixed_default = {};  // used when the configuration leaves it null
  DefaultFunc default_func = {};            // environment default; empty when none
  Validator validator = {};
  DiffSuppressor diff_suppress = {};
  SetHash set_hash = SetHash::kDefault;  // kStringSet only
  // kObjectSet only: the attributes of each element (flags, defaults and validators included;
  // force_new and diff_suppress are not consulted inside an element). GetSchema declares the
  // set as a nested block; required means at least one element.
  std::vector<Attribute> elements = {};
  std::string description = {};
};

// `attribute` with the name and value type of `key`.
template <typename T>
Attribute Declare(Key<T> key, Attribute attribute = {}) {
  attribute.name = std::string(key.name);
  attribute.type = ValueTypeOf<T>();
  return attribute;
}

// A default read afresh from environment variable `variable` on every call: its text when set
// and non-empty, else `fixed` (Null for none).
DefaultFunc EnvDefault(std::string variable, Value fixed = Value::Null());

// The wire type of an attribute: string, number (for int), bool, set of string, set of objects.
Type WireType(const Attribute& attribute);
// The object type of one element of a kObjectSet attribute.
Type ElementType(const Attribute& set);

using CrudFunc = std::function<base::Status(ResourceData& data, const Meta& meta)>;
using ExistsFunc = std::function<base::Result<bool>(ResourceData& data, const Meta& meta)>;
using ImportFunc =
    std::function<base::Result<std::vector<ResourceData>>(ResourceData& data, const Meta& meta)>;

// Hands the resource data back untouched.
ImportFunc ImportPassthrough();

// The callbacks' contracts. create sets the ID when the object is on the server, also beside
// an error (the state then keeps it). read refreshes the data from the server: a read that
// clears the ID means the object is gone and the state drops it; an error means nothing is
// known, so a read that fails never clears the ID. update leaves in the data, on an error, what
// the server still holds. exists answers false only when the server says the object is not
// there.
struct Resource {
  std::vector<Attribute> attributes;  // declared order
  CrudFunc create;
  CrudFunc read;
  CrudFunc update;  // may be empty: every change then replaces
  CrudFunc del;
  ExistsFunc exists;
  ImportFunc importer;       // may be empty: the type cannot be imported
  ConfigCheck check_config;  // may be empty
  PlanCheck check_plan;      // may be empty

  const Attribute* Find(std::string_view name) const;
  // The object type on the wire: the declared attributes plus the computed string "id".
  Type ObjectType() const;
};

using ConfigureFunc = std::function<base::Result<Meta>(ResourceData& data)>;

struct Provider {
  std::vector<Attribute> attributes;
  std::map<std::string, Resource, std::less<>> resources;
  ConfigureFunc configure;
  // Called on the host's Stop: ends the provider's work in flight. May be empty.
  std::function<void()> stop;

  const Attribute* Find(std::string_view name) const;
  Type ConfigType() const;
};

// The attributes in ascending byte order of their names.
std::vector<const Attribute*> SortedByName(const std::vector<Attribute>& attributes);

}  // namespace schema
