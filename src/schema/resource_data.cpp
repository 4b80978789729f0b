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

}  // namespace

std::string IdOf(const Value& object) {
  Value id = object.Get("id");
  return id.kind() == Value::Kind::kString ? id.str() : std::string();
}

ResourceData::ResourceData(const std::vector<Attribute>* attributes, Value state, Value planned)
    : attributes_(attributes), state_(std::move(state)), planned_(std::move(planned)) {
  id_ = IdOf(state_);
  if (id_.empty()) id_ = IdOf(planned_);
}

const Attribute* ResourceData::Find(std::string_view key) const {
  for (const auto& a : *attributes_) {
    if (a.name == key) return &a;
  }
  return nullptr;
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

std::string ResourceData::GetString(std::string_view key) const {
  Value v = Get(key);
  return v.kind() == Value::Kind::kString ? v.str() : std::string();
}

int64_t ResourceData::GetInt(std::string_view key) const {
  Value v = Get(key);
  if (v.kind() != Value::Kind::kNumber) return 0;
  if (auto i = v.number().AsInt()) return *i;
  // Fractions are refused by validation; truncate whatever reaches here anyway.
  double d = std::trunc(v.number().AsDouble());
  if (!base::InInt64Range(d)) return 0;
  return static_cast<int64_t>(d);
}

bool ResourceData::GetBool(std::string_view key) const {
  Value v = Get(key);
  return v.kind() == Value::Kind::kBool && v.boolean();
}

std::vector<std::string> ResourceData::GetSetList(std::string_view key) const {
  Value v = Get(key);
  std::vector<std::string> out;
  if (v.kind() != Value::Kind::kSet && v.kind() != Value::Kind::kList) return out;
  const Attribute* attr = Find(key);
  std::vector<Value> strings;
  for (const auto& e : v.elements()) {
    if (e.kind() == Value::Kind::kString) strings.push_back(e);
  }
  for (const auto& e : SetOrder(std::move(strings), attr ? attr->set_hash : SetHash::kDefault)) {
    out.push_back(e.str());
  }
  return out;
}

void ResourceData::Set(std::string_view key, Value value) {
  const Attribute* attr = Find(key);
  if (attr == nullptr) Misuse(key, "no such attribute is declared");
  if (!value.is_null() && !value.is_unknown()) {
    const Value::Kind kind = value.kind();
    switch (attr->type) {
      case ValueType::kString:
        if (kind != Value::Kind::kString) Misuse(key, "a string is required");
        break;
      case ValueType::kInt:
        if (kind != Value::Kind::kNumber) Misuse(key, "a number is required");
        break;
      case ValueType::kBool:
        if (kind != Value::Kind::kBool) Misuse(key, "a bool is required");
        break;
      case ValueType::kStringSet: {
        bool strings = (kind == Value::Kind::kList || kind == Value::Kind::kSet) &&
                       std::all_of(value.elements().begin(), value.elements().end(),
                                   [](const Value& e) { return e.kind() == Value::Kind::kString; });
        if (!strings) Misuse(key, "a set of strings is required");
        value = Value::Set(FoldSet(value.elements(), attr->set_hash));
        break;
      }
    }
  }
  for (auto& [name, stored] : set_) {
    if (name == key) {
      stored = std::move(value);
      return;
    }
  }
  set_.emplace_back(std::string(key), std::move(value));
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
  if (attr->type == ValueType::kStringSet) {
    return SortedCodes(before, attr->set_hash) != SortedCodes(after, attr->set_hash);
  }
  return !(before == after);
}

}  // namespace schema
