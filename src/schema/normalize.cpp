#include "schema/normalize.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace schema {

namespace {

bool IsEmptySet(const Value& v) {
  return (v.kind() == Value::Kind::kSet || v.kind() == Value::Kind::kList) && v.elements().empty();
}

Value NormalizeAttribute(const Type& type, const Value& result, const Value& reference,
                         NormalizeMode mode) {
  const bool apply = mode == NormalizeMode::kApply;
  if (reference.is_unknown()) return (!apply && result.is_null()) ? reference : result;
  if (type.kind() == Type::Kind::kSet || type.kind() == Type::Kind::kList) {
    if ((result.is_null() && IsEmptySet(reference)) ||
        (IsEmptySet(result) && reference.is_null())) {
      return apply ? reference : result;
    }
    if (!reference.is_null() && reference.IsWhollyKnown()) return apply ? reference : result;
    return result;
  }
  if (type.kind() == Type::Kind::kString && result.is_null() &&
      reference.kind() == Value::Kind::kString && reference.str().empty()) {
    return reference;
  }
  return result;
}

// Whether two sets of strings hold the same texts; nullopt when an element is no string.
std::optional<bool> SameTexts(const std::vector<Value>& a, const std::vector<Value>& b) {
  const auto isString = [](const Value& v) { return v.kind() == Value::Kind::kString; };
  if (!std::all_of(a.begin(), a.end(), isString) || !std::all_of(b.begin(), b.end(), isString)) {
    return std::nullopt;
  }
  absl::flat_hash_set<std::string_view> in_a;
  in_a.reserve(a.size());
  for (const Value& e : a) in_a.insert(e.str());
  absl::flat_hash_set<std::string_view> in_b;
  in_b.reserve(b.size());
  for (const Value& e : b) {
    if (!in_a.contains(e.str())) return false;
    in_b.insert(e.str());
  }
  return in_b.size() == in_a.size();
}

}  // namespace

bool NullOrZero(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kUnknown:
      return false;
    case Value::Kind::kString:
      return v.str().empty();
    case Value::Kind::kNumber:
      return v.number().IsWhole() && v.number().AsDouble() == 0;
    case Value::Kind::kBool:
      return !v.boolean();
    case Value::Kind::kList:
    case Value::Kind::kSet:
      return v.elements().empty();
    case Value::Kind::kObject:
      return v.attributes().empty();
  }
  return false;
}

void AppendSized(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// A text two values share exactly when they are Equivalent, so that sets compare by sorting
// instead of pair by pair.
std::string EquivalenceKey(const Value& v) {
  if (v.is_unknown()) return "u";
  if (NullOrZero(v)) return "z";
  std::string key;
  switch (v.kind()) {
    case Value::Kind::kString:
      key = "s";
      AppendSized(key, v.str());
      break;
    case Value::Kind::kNumber:
      // Whole numbers are equivalent when equal; others when equal as float64.
      key = v.number().IsWhole()
                ? "n" + v.number().Text()
                : "f" + std::to_string(std::bit_cast<uint64_t>(v.number().AsDouble()));
      break;
    case Value::Kind::kBool:
      key = "t";  // false is a zero value
      break;
    case Value::Kind::kList:
      key = "l" + std::to_string(v.elements().size());
      for (const Value& e : v.elements()) AppendSized(key, EquivalenceKey(e));
      break;
    case Value::Kind::kSet: {
      std::vector<std::string> keys;
      keys.reserve(v.elements().size());
      for (const Value& e : v.elements()) keys.push_back(EquivalenceKey(e));
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      key = "S" + std::to_string(v.elements().size());
      for (const std::string& k : keys) AppendSized(key, k);
      break;
    }
    case Value::Kind::kObject:
      key = "o" + std::to_string(v.attributes().size());
      for (const auto& [name, member] : v.attributes()) {
        AppendSized(key, name);
        AppendSized(key, EquivalenceKey(member));
      }
      break;
    default:
      break;
  }
  return key;
}

Value Normalize(const Type& object_type, const Value& result, const Value& reference,
                NormalizeMode mode) {
  if (result.kind() != Value::Kind::kObject || reference.kind() != Value::Kind::kObject ||
      object_type.kind() != Type::Kind::kObject) {
    return result;
  }
  Value::Attributes attrs;
  attrs.reserve(object_type.attributes().size());
  for (const auto& [name, type] : object_type.attributes()) {
    attrs.emplace_back(name, NormalizeAttribute(type, result.Get(name), reference.Get(name), mode));
  }
  return Value::Object(std::move(attrs));
}

bool Equivalent(const Value& a, const Value& b) {
  // Collections and objects are compared part by part below; equality first would walk them twice.
  const bool composite =
      a.kind() == b.kind() && (a.kind() == Value::Kind::kSet || a.kind() == Value::Kind::kList ||
                               a.kind() == Value::Kind::kObject);
  if (!composite && a == b) return true;
  if (a.is_unknown() || b.is_unknown()) return a.is_unknown() == b.is_unknown();
  const bool a_zero = NullOrZero(a);
  const bool b_zero = NullOrZero(b);
  if (a_zero || b_zero) return a_zero == b_zero;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kSet: {
      const auto& as = a.elements();
      const auto& bs = b.elements();
      if (as.size() != bs.size()) return false;
      // Strings are equivalent only when equal: compare the texts, not each pair.
      if (auto same = SameTexts(as, bs)) return *same;
      // Every element with an equivalent in the other set, and the other way round.
      return EquivalenceKey(a) == EquivalenceKey(b);
    }
    case Value::Kind::kList: {
      const auto& as = a.elements();
      const auto& bs = b.elements();
      if (as.size() != bs.size()) return false;
      for (size_t i = 0; i < as.size(); ++i) {
        if (!Equivalent(as[i], bs[i])) return false;
      }
      return true;
    }
    case Value::Kind::kObject: {
      const auto& as = a.attributes();
      const auto& bs = b.attributes();
      if (as.size() != bs.size()) return false;
      for (size_t i = 0; i < as.size(); ++i) {
        if (as[i].first != bs[i].first || !Equivalent(as[i].second, bs[i].second)) return false;
      }
      return true;
    }
    case Value::Kind::kNumber: {
      const Number& x = a.number();
      const Number& y = b.number();
      if (x.IsWhole() || y.IsWhole()) return false;
      return x.AsDouble() == y.AsDouble();
    }
    default:
      return false;
  }
}

Value StateFromData(const ResourceData& data, const Value& fallback) {
  Value::Attributes attrs;
  attrs.reserve(data.declarations().size() + 1);
  for (const Attribute& a : data.declarations()) {
    Value v = data.IsSet(a.name) ? data.Raw(a.name) : fallback.Get(a.name);
    if (v.is_unknown()) v = Value::Null();
    attrs.emplace_back(a.name, std::move(v));
  }
  attrs.emplace_back("id", Value::String(data.Id()));
  return Value::Object(std::move(attrs));
}

}  // namespace schema
