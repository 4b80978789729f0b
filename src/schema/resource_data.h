// The per-call view of one object that callbacks receive. A get answers from the newest of:
// what the callback set, the planned or configured values, the prior state.
//
//   std::string zone = data.Get(kRecordZone);
//   data.Set(kRecordRecords, contents);  // stored as the declared set, folding equal codes
//   data.SetId(rrset_id);
//
// Setting an attribute that the object does not declare, or a value of another type, is a
// programming error: it ends the process with a message on the standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace schema {

// The "id" of an object value: its text, or empty when it has none or it is not a string.
std::string IdOf(const Value& object);

class ResourceData {
 public:
  // `attributes` must outlive the data. `state` and `planned` are objects of the attributes
  // (plus "id"), or null. The ID starts as the id of `state` (else of `planned`), else empty.
  ResourceData(const std::vector<Attribute>* attributes, Value state, Value planned);

  // The value, or the zero value of the attribute's type ("", 0, false, empty set) when null,
  // unknown or never given. A set's elements come in set order.
  template <typename T>
  T Get(Key<T> key) const;
  // As above, as a Value (the framework's generic form).
  Value Get(std::string_view key) const;

  // Stores a value into the new state; a set is folded by the attribute's hash.
  template <typename T>
  void Set(Key<T> key, std::type_identity_t<T> value);
  // As above for a Value of the attribute's type (a list stands for a set), or null.
  void Set(std::string_view key, Value value);

  const std::string& Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

  // Whether the planned value differs from the prior state's.
  template <typename T>
  bool HasChange(Key<T> key) const {
    return HasChange(key.name);
  }
  bool HasChange(std::string_view key) const;

  // Whether the callback stored `key`.
  bool IsSet(std::string_view key) const;
  // The value the callback stored, else the planned value, else the prior one (raw: null and
  // unknown stay as they are).
  Value Raw(std::string_view key) const;

  const Value& state() const { return state_; }
  const Value& planned() const { return planned_; }
  const std::vector<Attribute>& declarations() const { return *attributes_; }

  // Warnings for the host. Configure sends them as warning diagnostics, also beside the
  // callback's error.
  void AddWarning(std::string summary) { warnings_.push_back(std::move(summary)); }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  const Attribute* Find(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  StringSet GetSetList(std::string_view key) const;

  const std::vector<Attribute>* attributes_;
  Value state_;
  Value planned_;
  std::vector<std::pair<std::string, Value>> set_;  // what the callback stored
  std::string id_;
  std::vector<std::string> warnings_;
};

template <typename T>
T ResourceData::Get(Key<T> key) const {
  if constexpr (std::is_same_v<T, std::string>) {
    return GetString(key.name);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return GetInt(key.name);
  } else if constexpr (std::is_same_v<T, bool>) {
    return GetBool(key.name);
  } else {
    static_assert(std::is_same_v<T, StringSet>);
    return GetSetList(key.name);
  }
}

template <typename T>
void ResourceData::Set(Key<T> key, std::type_identity_t<T> value) {
  if constexpr (std::is_same_v<T, std::string>) {
    Set(key.name, Value::String(std::move(value)));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Set(key.name, Value::Int(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    Set(key.name, Value::Bool(value));
  } else {
    static_assert(std::is_same_v<T, StringSet>);
    Set(key.name, Value::List(Value::Strings(std::move(value))));
  }
}

}  // namespace schema
