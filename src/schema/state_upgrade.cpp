/*
 * Reads stored state, as JSON or as a flat map of texts, and brings it to the resource's current
 * object type. Both readers first collect loose values by member name, then hand them to
 * coerceState, which drops unknown names, fills gaps with null and converts the rest by
 * declaration. CheckPrivate stands apart: it only tests that private data has an acceptable form
 * and keeps nothing of it.
 */
#include "schema/state_upgrade.h"

#include <simdjson.h>

#include <utility>

#include "absl/strings/str_format.h"
#include "base/json_errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "schema/conversion.h"
#include "schema/json_value.h"

namespace schema {

namespace {

// Converts loose members (name to value) to the object type, naming dropped members.
std::expected<Value, Diagnostic> coerceState(const Resource& resource,
                                             const std::map<std::string, Value>& members) {
  const Type type = resource.ObjectType();
  for (const auto& [name, v] : members) {
    if (type.attribute(name) == nullptr) {
      base::Logf("[DEBUG] attribute %s no longer present in schema", base::Quote(name));
    }
  }
  // Used for a name that the object type has but Find does not return, with the type an Attribute
  // has by default.
  static const Attribute kId = [] {
    Attribute a;
    a.name = "id";
    return a;
  }();
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  // Driven by the type, not by the stored members, so the result has an entry for each attribute
  // of the type even when the state lacks it.
  for (const auto& [name, t] : type.attributes()) {
    auto it = members.find(name);
    if (it == members.end()) {
      attrs.emplace_back(name, Value::Null());
      continue;
    }
    const Attribute* a = resource.Find(name);
    auto v = ConvertValue(it->second, a != nullptr ? *a : kId, BoolTexts::kStrict);
    // The first member that fails to convert ends the upgrade; no partial object is returned.
    if (!v)
      return std::unexpected(
          Diagnostic::Error(v.error().message(), "", AttributePath{}.Attr(name)));
    attrs.emplace_back(name, std::move(*v));
  }
  return Value::Object(std::move(attrs));
}

}  // namespace

base::Status CheckPrivate(std::string_view bytes) {
  if (bytes.empty()) return base::Ok();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // simdjson may read beyond the end of its input, hence the padded copy. The element refers to
  // memory owned by the parser, which must therefore outlive it.
  if (auto err = parser.parse(simdjson::padded_string(bytes)).get(root)) {
    return base::Fail(absl::StrFormat("Error decoding private data: %s", base::JsonErrorText(err)));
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
    return std::unexpected(Diagnostic::Error(
        absl::StrFormat("Error decoding stored state: %s", base::JsonErrorText(err))));
  }
  if (root.type() != simdjson::dom::element_type::OBJECT && !root.is_null()) {
    return std::unexpected(
        Diagnostic::Error("Error decoding stored state: a JSON object is required"));
  }
  // A literal null leaves this map empty, so the state becomes an object whose attributes are all
  // null.
  std::map<std::string, Value> members;
  if (!root.is_null()) {
    const simdjson::dom::object object(root);
    for (auto field : object) {
      // A key that occurs twice keeps its last value: {"a":1,"a":2} gives 2.
      members.insert_or_assign(std::string(field.key), UntypedValueFromJson(field.value));
    }
  }
  return coerceState(resource, members);
}

std::expected<Value, Diagnostic> UpgradeFlatmapState(
    const Resource& resource, const std::map<std::string, std::string>& flatmap) {
  std::map<std::string, Value> members;
  const Type type = resource.ObjectType();
  for (const auto& [name, t] : type.attributes()) {
    // Flat states were written before any resource held nested objects.
    if (t.kind() == Type::Kind::kSet && t.element().kind() == Type::Kind::kObject) continue;
    if (t.kind() != Type::Kind::kSet) {
      if (auto it = flatmap.find(name); it != flatmap.end()) {
        // The text is passed on as it is; coerceState converts it to a number or bool where the
        // declaration asks for one.
        members.emplace(name, Value::String(it->second));
      }
      continue;
    }
    // name.# holds the count, name.<key> each element.
    const std::string prefix = name + ".";
    // The count key only shows that the set exists; its number is not read. With "tags.#" alone
    // the result is an empty list, with no "tags." key at all the member stays missing and becomes
    // null.
    bool present = flatmap.contains(name + ".#");
    std::vector<Value> elements;
    // The map is ordered, so the keys with this prefix are adjacent. "tags.#", "tags.11" = "x" and
    // "tags.27" = "y" give the list "x", "y", in the order of the key texts.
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
