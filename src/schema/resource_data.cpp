#include "schema/resource_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/decimal.h"

namespace schema {

namespace {

Value ZeroValue(ValueType type) {
  switch (type) {
    case ValueType::kString:
      return Value::String("");
    case ValueType::kInt:
      return Value::Int(0);
    case ValueType::kBool:
      return Value::Bool(false);
    case ValueType::kStringSet:
    case ValueType::kObjectSet:
      return Value::Set({});
  }
  return Value();
}

// A programming error of the provider: no configuration or server answer can cause it.
[[noreturn]] void Misuse(std::string_view key, std::string_view problem) {
  std::fprintf(stderr, "ResourceData::Set(\"%.*s\"): %.*s\n", static_cast<int>(key.size()),
               key.data(), static_cast<int>(problem.size()), problem.data());
  std::abort();
}

const Attribute* FindIn(const std::vector<Attribute>& attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.name == key) return &a;
  }
  return nullptr;
}

bool IsCollection(const Value& v) {
  return v.kind() == Value::Kind::kList || v.kind() == Value::Kind::kSet;
}

// An element of the object set `set` as a whole object of its element type, each attribute
// conformed; REQUIRES: `element` is an object.
Value ConformElement(const Attribute& set, const Value& element, std::string_view where) {
  for (const auto& [name, v] : element.attributes()) {
    if (FindIn(set.elements, name) == nullptr) {
      Misuse(std::string(where) + "." + name, "no such attribute is declared");
    }
  }
  Value::Attributes attrs;
  attrs.reserve(set.elements.size());
  for (const Attribute& a : set.elements) {
    attrs.emplace_back(a.name, Conform(a, element.Get(a.name), std::string(where) + "." + a.name));
  }
  return Value::Object(std::move(attrs));
}

}  // namespace

std::string IdOf(const Value& object) {
  Value id = object.Get("id");
  return id.kind() == Value::Kind::kString ? id.str() : std::string();
}

std::string TextOf(const Value& v) {
  return v.kind() == Value::Kind::kString ? v.str() : std::string();
}

int64_t IntOf(const Value& v) {
  if (v.kind() != Value::Kind::kNumber) return 0;
  if (auto i = v.number().AsInt()) return *i;
  // Fractions are refused by validation; truncate whatever reaches here anyway.
  double d = std::trunc(v.number().AsDouble());
  if (!base::InInt64Range(d)) return 0;
  return static_cast<int64_t>(d);
}

bool BoolOf(const Value& v) { return v.kind() == Value::Kind::kBool && v.boolean(); }

StringSet TextsOf(const Value& set, const Attribute& declared) {
  StringSet out;
  if (!IsCollection(set)) return out;
  std::vector<Value> strings;
  for (const auto& e : set.elements()) {
    if (e.kind() == Value::Kind::kString) strings.push_back(e);
  }
  for (const auto& e : SetOrder(std::move(strings), declared)) out.push_back(e.str());
  return out;
}

NestedObjects ElementsOf(const Value& set, const Attribute& declared) {
  NestedObjects out;
  if (!IsCollection(set)) return out;
  std::vector<Value> objects;
  for (const auto& e : set.elements()) {
    if (e.kind() == Value::Kind::kObject) objects.push_back(e);
  }
  for (auto& e : SetOrder(std::move(objects), declared)) {
    out.push_back(NestedObject(&declared, std::move(e)));
  }
  return out;
}

Value Conform(const Attribute& declared, Value value, std::string_view where) {
  if (value.is_null() || value.is_unknown()) return value;
  const Value::Kind kind = value.kind();
  const auto all = [&](Value::Kind want) {
    return IsCollection(value) && std::all_of(value.elements().begin(), value.elements().end(),
                                              [&](const Value& e) { return e.kind() == want; });
  };
  switch (declared.type) {
    case ValueType::kString:
      if (kind != Value::Kind::kString) Misuse(where, "a string is required");
      return value;
    case ValueType::kInt:
      if (kind != Value::Kind::kNumber) Misuse(where, "a number is required");
      return value;
    case ValueType::kBool:
      if (kind != Value::Kind::kBool) Misuse(where, "a bool is required");
      return value;
    case ValueType::kStringSet:
      if (!all(Value::Kind::kString)) Misuse(where, "a set of strings is required");
      return Value::Set(FoldSet(value.elements(), declared));
    case ValueType::kObjectSet: {
      if (!all(Value::Kind::kObject)) Misuse(where, "a set of objects is required");
      std::vector<Value> elements;
      elements.reserve(value.elements().size());
      for (const Value& e : value.elements())
        elements.push_back(ConformElement(declared, e, where));
      return Value::Set(FoldSet(std::move(elements), declared));
    }
  }
  return value;
}

const Attribute& NestedObject::Find(std::string_view key) const {
  const Attribute* a = FindIn(set_->elements, key);
  if (a == nullptr) Misuse(set_->name + "." + std::string(key), "no such attribute is declared");
  return *a;
}

ResourceData::ResourceData(const std::vector<Attribute>* attributes, Value state, Value planned)
    : attributes_(attributes), state_(std::move(state)), planned_(std::move(planned)) {
  id_ = IdOf(state_);
  if (id_.empty()) id_ = IdOf(planned_);
}

const Attribute* ResourceData::Find(std::string_view key) const {
  return FindIn(*attributes_, key);
}

const Attribute& ResourceData::FindDeclared(std::string_view key) const {
  const Attribute* a = Find(key);
  if (a == nullptr) Misuse(key, "no such attribute is declared");
  return *a;
}

Value ResourceData::Raw(std::string_view key) const {
  for (const auto& [name, value] : set_) {
    if (name == key) return value;
  }
  // A planned object speaks for every attribute, nulls included.
  if (planned_.kind() == Value::Kind::kObject) return planned_.Get(key);
  return state_.Get(key);
}

bool ResourceData::IsSet(std::string_view key) const {
  return std::any_of(set_.begin(), set_.end(), [&](const auto& s) { return s.first == key; });
}

Value ResourceData::Get(std::string_view key) const {
  Value v = Raw(key);
  const Attribute* attr = Find(key);
  if (attr == nullptr) return v;
  if (v.is_null() || v.is_unknown()) return ZeroValue(attr->type);
  return v;
}

void ResourceData::Set(std::string_view key, Value value) {
  value = Conform(FindDeclared(key), std::move(value), key);
  for (auto& [name, stored] : set_) {
    if (name == key) {
      stored = std::move(value);
      return;
    }
  }
  set_.emplace_back(std::string(key), std::move(value));
}

NestedObject ResourceData::NewElement(Key<NestedObjects> key) const {
  const Attribute& set = FindDeclared(key.name);
  if (set.type != ValueType::kObjectSet) Misuse(key.name, "no set of objects is declared");
  return NestedObject(&set, NullObject(ElementType(set)));
}

bool ResourceData::HasChange(std::string_view key) const {
  if (planned_.kind() != Value::Kind::kObject) return false;
  const Value planned = planned_.Get(key);
  // An unknown planned value is not given yet, so it changes nothing.
  if (planned.is_unknown()) return false;
  const Attribute* attr = Find(key);
  if (attr == nullptr) return !(state_.Get(key) == planned);
  Value before = state_.Get(key);
  if (before.is_null() || before.is_unknown()) before = ZeroValue(attr->type);
  Value after = planned.is_null() ? ZeroValue(attr->type) : planned;
  if (attr->type == ValueType::kStringSet || attr->type == ValueType::kObjectSet) {
    return !SameElements(before, after, *attr);
  }
  return !(before == after);
}

}  // namespace schema
