#include "schema/plan.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/quote.h"
#include "schema/set_hash.h"

namespace schema {

namespace {

using schema::AttributePath;
using schema::Diagnostic;
using schema::Diagnostics;
using schema::PathStep;

Diagnostic errorDiag(std::string summary, std::optional<AttributePath> path = std::nullopt) {
  return Diagnostic{Diagnostic::Severity::kError, std::move(summary), "", std::move(path)};
}

Diagnostic warningDiag(std::string summary) {
  return Diagnostic{Diagnostic::Severity::kWarning, std::move(summary), "", std::nullopt};
}

AttributePath attrPath(std::string name) {
  return AttributePath{{PathStep{PathStep::Kind::kAttribute, std::move(name), 0}}};
}

std::vector<const Attribute*> byName(const std::vector<Attribute>& attributes) {
  std::vector<const Attribute*> out;
  out.reserve(attributes.size());
  for (const auto& a : attributes) out.push_back(&a);
  std::sort(out.begin(), out.end(),
            [](const Attribute* a, const Attribute* b) { return a->name < b->name; });
  return out;
}

// A default as the framework asks it: the function's answer, else the fixed value, else null.
base::Result<Value> askDefault(const Attribute& a) {
  if (a.default_func) return a.default_func();
  if (a.fixed_default) return *a.fixed_default;
  return Value::Null();
}

enum class BoolTexts {
  kStrict,      // true, 1, false, 0
  kPermissive,  // the fuller set a bool parser accepts; an empty text is false
};

std::optional<bool> parseBool(std::string_view text, BoolTexts texts) {
  if (texts == BoolTexts::kStrict) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
  }
  if (text.empty()) return false;
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// Converts a loosely typed value (a default, a stored member) to an attribute's type.
base::Result<Value> convertValue(const Value& v, const Attribute& a, BoolTexts texts) {
  if (v.is_null() || v.is_unknown()) return v;
  switch (a.type) {
    case ValueType::kString:
      switch (v.kind()) {
        case Value::Kind::kString:
          return v;
        case Value::Kind::kNumber:
          return Value::String(v.number().Text());
        case Value::Kind::kBool:
          return Value::String(boolText(v.boolean()));
        default:
          return base::Fail("a string is required");
      }
    case ValueType::kInt:
      if (v.kind() == Value::Kind::kNumber) return v;
      if (v.kind() == Value::Kind::kString) {
        if (auto n = Number::Parse(v.str())) return Value::Num(*n);
      }
      return base::Fail("a number is required");
    case ValueType::kBool:
      if (v.kind() == Value::Kind::kBool) return v;
      if (v.kind() == Value::Kind::kString) {
        if (auto b = parseBool(v.str(), texts)) return Value::Bool(*b);
      }
      return base::Fail("a bool is required");
    case ValueType::kStringSet: {
      if (v.kind() != Value::Kind::kList && v.kind() != Value::Kind::kSet) {
        return base::Fail("a set of strings is required");
      }
      std::vector<Value> elements;
      elements.reserve(v.elements().size());
      for (const auto& e : v.elements()) {
        if (e.is_null()) return base::Fail("Null value found in list");
        if (e.kind() == Value::Kind::kString) {
          elements.push_back(e);
        } else if (e.kind() == Value::Kind::kNumber) {
          elements.push_back(Value::String(e.number().Text()));
        } else if (e.kind() == Value::Kind::kBool) {
          elements.push_back(Value::String(boolText(e.boolean())));
        } else {
          return base::Fail("a set of strings is required");
        }
      }
      return Value::Set(FoldSet(std::move(elements), a.set_hash));
    }
  }
  return v;
}

// The %v form of a float64: shortest digits, exponent form below 1e-4 and from 1e6 on.
std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  const size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  const int exp = std::stoi(s.substr(e + 1));
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int mag = exp < 0 ? -exp : exp;
    out += absl::StrFormat("e%c%02d", exp < 0 ? '-' : '+', mag);
    return out;
  }
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  const size_t point = static_cast<size_t>(exp) + 1;
  if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0');
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

void validateObject(const std::vector<Attribute>& attributes, const Value& object,
                    bool whole_numbers, Diagnostics& diags) {
  for (const Attribute* a : byName(attributes)) {
    const Value v = object.Get(a->name);
    if (v.is_unknown()) continue;
    if (v.is_null()) {
      if (!a->required) continue;
      auto def = askDefault(*a);
      if (!def) {
        diags.push_back(errorDiag(absl::StrFormat("%s, error loading default: %s",
                                                  base::Quote(a->name), def.error().message())));
      } else if (def->is_null()) {
        diags.push_back(
            errorDiag(absl::StrFormat("%s: required field is not set", base::Quote(a->name))));
      }
      continue;
    }
    if (a->type == ValueType::kInt && whole_numbers && v.kind() == Value::Kind::kNumber &&
        !v.number().IsWhole()) {
      diags.push_back(errorDiag(absl::StrFormat("%s: must be a whole number, got %s", a->name,
                                                floatText(v.number().AsDouble()))));
      continue;
    }
    if (a->validator) {
      ValidationResult r = a->validator(v, a->name);
      for (auto& w : r.warnings) diags.push_back(warningDiag(std::move(w)));
      for (auto& e : r.errors) diags.push_back(errorDiag(e.message()));
    }
  }
}

void collectNulls(const Value& v, const AttributePath& path, Diagnostics& out) {
  auto nullFound = [&](AttributePath p) {
    out.push_back(Diagnostic{Diagnostic::Severity::kError, "Null value found in list",
                             "Null values are not allowed for this attribute value.",
                             std::move(p)});
  };
  switch (v.kind()) {
    case Value::Kind::kObject:
      for (const auto& [name, member] : v.attributes()) {
        AttributePath p = path;
        p.steps.push_back(PathStep{PathStep::Kind::kAttribute, name, 0});
        collectNulls(member, p, out);
      }
      break;
    case Value::Kind::kList: {
      int64_t i = 0;
      for (const auto& e : v.elements()) {
        AttributePath p = path;
        p.steps.push_back(PathStep{PathStep::Kind::kElementKeyInt, "", i++});
        if (e.is_null()) {
          nullFound(std::move(p));
        } else {
          collectNulls(e, p, out);
        }
      }
      break;
    }
    case Value::Kind::kSet:
      // A null set element has no key to step to: the path stops at the set.
      for (const auto& e : v.elements()) {
        if (e.is_null()) {
          nullFound(path);
        } else {
          collectNulls(e, path, out);
        }
      }
      break;
    default:
      break;
  }
}

std::string primitiveText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.str();
    case Value::Kind::kNumber:
      return v.number().Text();
    case Value::Kind::kBool:
      return boolText(v.boolean());
    default:
      return std::string();
  }
}

Value nullObject(const Type& type) {
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) attrs.emplace_back(name, Value::Null());
  return Value::Object(std::move(attrs));
}

bool isEmptySet(const Value& v) {
  return (v.kind() == Value::Kind::kSet || v.kind() == Value::Kind::kList) && v.elements().empty();
}

Value normalizeAttribute(const Type& type, const Value& result, const Value& reference,
                         NormalizeMode mode) {
  const bool apply = mode == NormalizeMode::kApply;
  if (reference.is_unknown()) return (!apply && result.is_null()) ? reference : result;
  if (type.kind() == Type::Kind::kSet || type.kind() == Type::Kind::kList) {
    if ((result.is_null() && isEmptySet(reference)) ||
        (isEmptySet(result) && reference.is_null())) {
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

bool nullOrZero(const Value& v) {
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

// Whether two sets of strings hold the same texts; nullopt when an element is no string.
std::optional<bool> sameTexts(const std::vector<Value>& a, const std::vector<Value>& b) {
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

// A JSON element as a loosely typed value; conversion to attribute types comes after.
base::Result<Value> fromJson(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::NULL_VALUE:
      return Value::Null();
    case element_type::BOOL:
      return Value::Bool(bool(e));
    case element_type::STRING:
      return Value::String(std::string(std::string_view(e)));
    case element_type::INT64:
      return Value::Int(int64_t(e));
    case element_type::UINT64:
      return Value::Num(Number::FromDecimal(std::to_string(uint64_t(e))));
    case element_type::DOUBLE:
      return Value::Num(Number(double(e)));
    case element_type::ARRAY: {
      std::vector<Value> elements;
      const simdjson::dom::array array(e);
      for (simdjson::dom::element child : array) {
        auto v = fromJson(child);
        if (!v) return v;
        elements.push_back(std::move(*v));
      }
      return Value::List(std::move(elements));
    }
    case element_type::OBJECT: {
      Value::Attributes members;
      const simdjson::dom::object object(e);
      for (auto field : object) {
        auto v = fromJson(field.value);
        if (!v) return v;
        members.emplace_back(std::string(field.key), std::move(*v));
      }
      return Value::Object(std::move(members));
    }
  }
  return base::Fail("unsupported JSON value");
}

// Converts loose members (name to value) to the object type, naming dropped members.
std::expected<Value, Diagnostic> coerceState(const Resource& resource,
                                             const std::map<std::string, Value>& members) {
  const Type type = resource.ObjectType();
  for (const auto& [name, v] : members) {
    if (type.attribute(name) == nullptr) {
      base::Logf("[DEBUG] attribute %s no longer present in schema", base::Quote(name));
    }
  }
  static const Attribute kId = [] {
    Attribute a;
    a.name = "id";
    return a;
  }();
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) {
    auto it = members.find(name);
    if (it == members.end()) {
      attrs.emplace_back(name, Value::Null());
      continue;
    }
    const Attribute* a = resource.Find(name);
    auto v = convertValue(it->second, a != nullptr ? *a : kId, BoolTexts::kStrict);
    if (!v) return std::unexpected(errorDiag(v.error().message(), attrPath(name)));
    attrs.emplace_back(name, std::move(*v));
  }
  return Value::Object(std::move(attrs));
}

std::vector<SchemaAttribute> schemaAttributes(const std::vector<Attribute>& attributes) {
  std::vector<SchemaAttribute> out;
  out.reserve(attributes.size() + 1);
  for (const Attribute* a : byName(attributes)) {
    SchemaAttribute s{a->name, WireType(a->type), a->description, a->required, a->optional, false};
    if (a->required && a->default_func) {
      auto def = a->default_func();
      if (!def || !def->is_null()) {
        s.required = false;
        s.optional = true;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<SchemaAttribute> ProviderSchema(const Provider& provider) {
  return schemaAttributes(provider.attributes);
}

std::vector<SchemaAttribute> ResourceSchema(const Resource& resource) {
  std::vector<SchemaAttribute> out = schemaAttributes(resource.attributes);
  SchemaAttribute id{"id", Type::String(), "", false, true, true};
  auto at =
      std::lower_bound(out.begin(), out.end(), id.name,
                       [](const SchemaAttribute& s, const std::string& n) { return s.name < n; });
  out.insert(at, std::move(id));
  return out;
}

Diagnostics CheckNullElements(const Value& object) {
  Diagnostics out;
  collectNulls(object, AttributePath{}, out);
  return out;
}

PreparedConfig PrepareConfig(const Provider& provider, const Value& config, bool whole_numbers) {
  PreparedConfig out;
  const Type type = provider.ConfigType();
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) {
    Value v = config.Get(name);
    const Attribute* a = provider.Find(name);
    if (!v.is_null() || a == nullptr) {
      attrs.emplace_back(name, std::move(v));
      continue;
    }
    auto def = askDefault(*a);
    if (!def) {
      out.diagnostics.push_back(errorDiag(absl::StrFormat(
          "error getting default for %s: %s", base::Quote(name), def.error().message())));
      return out;
    }
    if (a->type == ValueType::kBool && def->kind() == Value::Kind::kString && def->str().empty()) {
      out.diagnostics.push_back(
          warningDiag("provider set empty string as default value for bool " + name));
      v = Value::Bool(false);
    } else {
      auto converted = convertValue(*def, *a, BoolTexts::kStrict);
      if (!converted) {
        out.diagnostics.push_back(errorDiag(absl::StrFormat(
            "error setting default for %s: %s", base::Quote(name), converted.error().message())));
        return out;
      }
      v = std::move(*converted);
    }
    attrs.emplace_back(name, std::move(v));
  }
  Value prepared = Value::Object(std::move(attrs));
  Diagnostics nulls = CheckNullElements(prepared);
  if (!nulls.empty()) {
    out.diagnostics.insert(out.diagnostics.end(), nulls.begin(), nulls.end());
    return out;
  }
  validateObject(provider.attributes, prepared, whole_numbers, out.diagnostics);
  out.config = std::move(prepared);
  return out;
}

base::Result<Value> ConfigureValue(const Provider& provider, const Value& config) {
  const Type type = provider.ConfigType();
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) {
    Value v = config.Get(name);
    const Attribute* a = provider.Find(name);
    if (v.is_null() && a != nullptr) {
      auto def = askDefault(*a);
      if (!def) {
        return base::Fail(absl::StrFormat("error getting default for %s: %s", base::Quote(name),
                                          def.error().message()));
      }
      auto converted = convertValue(*def, *a, BoolTexts::kPermissive);
      if (!converted) {
        return base::Fail(absl::StrFormat("error setting default for %s: %s", base::Quote(name),
                                          converted.error().message()));
      }
      v = std::move(*converted);
    }
    attrs.emplace_back(name, std::move(v));
  }
  return Value::Object(std::move(attrs));
}

Diagnostics ValidateResourceConfig(const Resource& resource, const Value& config,
                                   bool whole_numbers) {
  Diagnostics diags;
  validateObject(resource.attributes, config, whole_numbers, diags);
  // "id" belongs to the framework; a configuration may not set it.
  if (!config.Get("id").is_null()) {
    diags.push_back(errorDiag(absl::StrFormat("%s: invalid or unknown key: %s", "", "id")));
  }
  return diags;
}

std::vector<AttributeChange> Diff(const Resource& resource, const Value& prior,
                                  const Value& proposed) {
  std::vector<AttributeChange> changes;
  std::optional<ResourceData> data;  // built only when a diff suppressor asks
  for (const Attribute& a : resource.attributes) {
    const Value before = prior.Get(a.name);
    Value after = proposed.Get(a.name);
    if (after.is_null() && a.fixed_default) after = *a.fixed_default;

    if (a.type == ValueType::kStringSet) {
      if (!after.IsWhollyKnown()) {
        changes.push_back({a.name, Value::Unknown(), a.force_new});
      } else if (const std::vector<int64_t> codes = SortedCodes(after, a.set_hash);
                 SortedCodes(before, a.set_hash) != codes) {
        Value planned = Value::Set({});
        if (after.kind() == Value::Kind::kSet && codes.size() == after.elements().size()) {
          planned = after;  // a code for each element, none shared: nothing to fold
        } else if (!after.is_null()) {
          planned = Value::Set(FoldSet(after.elements(), a.set_hash));
        }
        changes.push_back({a.name, std::move(planned), a.force_new});
      }
      continue;
    }

    if (after.is_unknown()) {
      changes.push_back({a.name, Value::Unknown(), a.force_new});
      continue;
    }
    const std::string old_text = primitiveText(before);
    const std::string new_text = primitiveText(after);
    if (old_text == new_text) continue;
    if (a.diff_suppress) {
      if (!data) data.emplace(&resource.attributes, prior, proposed);
      if (a.diff_suppress(a.name, old_text, new_text, *data)) continue;
    }
    changes.push_back({a.name, after, a.force_new});
  }
  return changes;
}

Plan PlanChange(const Resource& resource, const Value& prior, const Value& proposed) {
  Plan plan;
  const bool create = prior.is_null();
  const Type type = resource.ObjectType();
  std::vector<AttributeChange> changes = Diff(resource, prior, proposed);
  if (changes.empty() && !create) return plan;
  plan.changed = true;

  Value planned = create ? nullObject(type) : prior;
  for (const auto& c : changes) planned = planned.With(c.name, c.planned);
  if (create) planned = planned.With("id", Value::Unknown());
  planned = Normalize(type, planned, proposed, NormalizeMode::kPlan);

  // Differences the change rules see but the host would not count plan no change at all.
  bool force_no_changes = false;
  if (Equivalent(prior, planned)) {
    planned = prior;
    force_no_changes = true;
  }
  if (create && planned.Get("id").is_null()) planned = planned.With("id", Value::Unknown());

  if (!force_no_changes) {
    for (const auto& c : changes) {
      if (c.force_new) plan.requires_replace.push_back(c.name);
    }
  }
  const Value id = planned.Get("id");
  if (!plan.requires_replace.empty() || id.is_null() || id.is_unknown()) {
    plan.requires_replace.push_back("id");
  }
  plan.planned = std::move(planned);
  return plan;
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
    attrs.emplace_back(name, normalizeAttribute(type, result.Get(name), reference.Get(name), mode));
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
  const bool a_zero = nullOrZero(a);
  const bool b_zero = nullOrZero(b);
  if (a_zero || b_zero) return a_zero == b_zero;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kSet: {
      const auto& as = a.elements();
      const auto& bs = b.elements();
      if (as.size() != bs.size()) return false;
      // Strings are equivalent only when equal: compare the texts, not each pair.
      if (auto same = sameTexts(as, bs)) return *same;
      std::vector<bool> a_found(as.size()), b_found(bs.size());
      for (size_t i = 0; i < as.size(); ++i) {
        for (size_t j = 0; j < bs.size(); ++j) {
          if (Equivalent(as[i], bs[j])) a_found[i] = b_found[j] = true;
        }
      }
      return std::all_of(a_found.begin(), a_found.end(), [](bool f) { return f; }) &&
             std::all_of(b_found.begin(), b_found.end(), [](bool f) { return f; });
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

base::Status CheckPrivate(std::string_view bytes) {
  if (bytes.empty()) return base::Ok();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(simdjson::padded_string(bytes)).get(root)) {
    return base::Fail(
        absl::StrFormat("Error decoding private data: %s", simdjson::error_message(err)));
  }
  if (root.type() != simdjson::dom::element_type::OBJECT && !root.is_null()) {
    return base::Fail("Error decoding private data: a JSON object is required");
  }
  return base::Ok();
}

std::expected<Value, Diagnostic> UpgradeJsonState(const Resource& resource, std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(simdjson::padded_string(json)).get(root)) {
    return std::unexpected(errorDiag(
        absl::StrFormat("Error decoding stored state: %s", simdjson::error_message(err))));
  }
  if (root.type() != simdjson::dom::element_type::OBJECT && !root.is_null()) {
    return std::unexpected(errorDiag("Error decoding stored state: a JSON object is required"));
  }
  std::map<std::string, Value> members;
  if (!root.is_null()) {
    const simdjson::dom::object object(root);
    for (auto field : object) {
      auto v = fromJson(field.value);
      if (!v)
        return std::unexpected(errorDiag(v.error().message(), attrPath(std::string(field.key))));
      members.insert_or_assign(std::string(field.key), std::move(*v));
    }
  }
  return coerceState(resource, members);
}

std::expected<Value, Diagnostic> UpgradeFlatmapState(
    const Resource& resource, const std::map<std::string, std::string>& flatmap) {
  std::map<std::string, Value> members;
  const Type type = resource.ObjectType();
  for (const auto& [name, t] : type.attributes()) {
    if (t.kind() != Type::Kind::kSet) {
      if (auto it = flatmap.find(name); it != flatmap.end()) {
        members.emplace(name, Value::String(it->second));
      }
      continue;
    }
    // name.# holds the count, name.<key> each element.
    const std::string prefix = name + ".";
    bool present = flatmap.contains(name + ".#");
    std::vector<Value> elements;
    for (auto it = flatmap.lower_bound(prefix);
         it != flatmap.end() && it->first.starts_with(prefix); ++it) {
      if (it->first == name + ".#") continue;
      present = true;
      elements.push_back(Value::String(it->second));
    }
    if (present) members.emplace(name, Value::List(std::move(elements)));
  }
  return coerceState(resource, members);
}

}  // namespace schema
