// The per-call view of one object that callbacks receive. A get answers from the newest of:
// what the callback set, the planned or configured values, the prior state.
//
//   std::string zone = data.Get(kRecordZone);
//   data.Set(kRecordRecords, contents);  // stored as the declared set, folding equal codes
//   data.SetId(rrset_id);
//
// Sets of nested objects (ValueType::kObjectSet) are read and built element by element:
//
//   inline constexpr schema::Key<schema::NestedObjects> kRecordSets{"record_set"};
//   inline constexpr schema::Key<std::string> kSetName{"name"};      // attributes of an element
//   inline constexpr schema::Key<schema::StringSet> kSetRecords{"records"};
//
//   for (const schema::NestedObject& set : data.Get(kRecordSets)) {  // in set order
//     Send(set.Get(kSetName), set.Get(kSetRecords));
//   }
//   schema::NestedObjects read;
//   for (const auto& found : server_sets) {
//     schema::NestedObject set = data.NewElement(kRecordSets);    // every attribute null
//     set.Set(kSetName, found.name);
//     set.Set(kSetRecords, found.contents);
//     read.push_back(std::move(set));
//   }
//   data.Set(kRecordSets, std::move(read));  // equal elements kept once
//
// Setting an attribute that the object (or element) does not declare, or a value of another
// type, is a programming error: it ends the process with a message on the standard error.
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

// One element of a set of nested objects: an object with every attribute the set declares.
// Gets answer the zero value of the attribute's type for null, as ResourceData's do.
class NestedObject {
 public:
  template <typename T>
  T Get(Key<T> key) const;
  template <typename T>
  void Set(Key<T> key, std::type_identity_t<T> value);

  const Value& value() const { return value_; }

 private:
  friend class ResourceData;
  friend NestedObjects ElementsOf(const Value& set, const Attribute& declared);
  // REQUIRES: `set` is declared kObjectSet and outlives the element; `value` is an element of
  // it (an object of its element type).
  NestedObject(const Attribute* set, Value value) : set_(set), value_(std::move(value)) {}
  const Attribute& Find(std::string_view key) const;

  const Attribute* set_;
  Value value_;
};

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

  // Stores a value into the new state; a set is folded by the attribute's hash or keys.
  template <typename T>
  void Set(Key<T> key, std::type_identity_t<T> value);
  // As above for a Value of the attribute's type (a list stands for a set), or null.
  void Set(std::string_view key, Value value);

  // A new element of the set `key` names, every attribute null.
  NestedObject NewElement(Key<NestedObjects> key) const;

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
  const Attribute& FindDeclared(std::string_view key) const;  // REQUIRES: declared

  const std::vector<Attribute>* attributes_;
  Value state_;
  Value planned_;
  std::vector<std::pair<std::string, Value>> set_;  // what the callback stored
  std::string id_;
  std::vector<std::string> warnings_;
};

// The typed reads and writes both share: a value of attribute `declared` as T (null and unknown
// as T's zero value) and a T as a value of it (checked: a misuse ends the process).
std::string TextOf(const Value& v);
int64_t IntOf(const Value& v);
bool BoolOf(const Value& v);
StringSet TextsOf(const Value& set, const Attribute& declared);
NestedObjects ElementsOf(const Value& set, const Attribute& declared);
// `value` checked against `declared` (null and unknown pass), a set folded. `where` names the
// attribute in the message of a misuse.
Value Conform(const Attribute& declared, Value value, std::string_view where);

template <typename T>
T FromValue(const Value& v, const Attribute& declared) {
  if constexpr (std::is_same_v<T, std::string>) {
    return TextOf(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return IntOf(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return BoolOf(v);
  } else if constexpr (std::is_same_v<T, StringSet>) {
    return TextsOf(v, declared);
  } else {
    static_assert(std::is_same_v<T, NestedObjects>);
    return ElementsOf(v, declared);
  }
}

template <typename T>
Value ToValue(T value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(std::move(value));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Value::Int(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(value);
  } else if constexpr (std::is_same_v<T, StringSet>) {
    return Value::List(Value::Strings(std::move(value)));
  } else {
    static_assert(std::is_same_v<T, NestedObjects>);
    std::vector<Value> elements;
    elements.reserve(value.size());
    for (NestedObject& e : value) elements.push_back(e.value());
    return Value::List(std::move(elements));
  }
}

template <typename T>
T ResourceData::Get(Key<T> key) const {
  return FromValue<T>(Raw(key.name), FindDeclared(key.name));
}

template <typename T>
void ResourceData::Set(Key<T> key, std::type_identity_t<T> value) {
  Set(key.name, ToValue<T>(std::move(value)));
}

template <typename T>
T NestedObject::Get(Key<T> key) const {
  return FromValue<T>(value_.Get(key.name), Find(key.name));
}

template <typename T>
void NestedObject::Set(Key<T> key, std::type_identity_t<T> value) {
  const Attribute& declared = Find(key.name);
  value_ = value_.With(key.name, Conform(declared, ToValue<T>(std::move(value)), key.name));
}

}  // namespace schema
