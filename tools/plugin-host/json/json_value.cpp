/*
 * Converts between JSON and typed schema values, and words the errors for a person editing the
 * file. Reading is driven by the schema type: ValueFromJson checks the kind and hands arrays and
 * objects to helpers that call it again for each part, passing down a JsonPlace that grows by one
 * step a level. The first error ends the read and carries that place. Writing mirrors this, with
 * AppendJson and its array and object helpers calling each other; DisplayValue is a separate form
 * for messages.
 */
#include "json/json_value.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_write.h"
#include "base/quote.h"

namespace plugin_host {
namespace {

// Decides whether a key can stand bare in a dotted path: a letter or underscore first, then
// letters, digits, '_' or '-'. The casts matter because the <cctype> functions are undefined for a
// negative char, which a UTF-8 byte can be.
bool IsIdentifier(std::string_view key) {
  if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) {
    return false;
  }
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

base::Error At(const JsonPlace& place, std::string_view message) {
  return base::Error(place.Message(message));
}

std::string_view KindName(const schema::Type& type) {
  switch (type.kind()) {
    case schema::Type::Kind::kString:
      return "a string";
    case schema::Type::Kind::kNumber:
      return "a number";
    case schema::Type::Kind::kBool:
      return "a bool (true or false)";
    case schema::Type::Kind::kList:
    case schema::Type::Kind::kSet:
      return "an array";
    case schema::Type::Kind::kObject:
      return "an object";
  }
  return "a value";
}

// The caller has checked that `e` is a number, which is what makes value_unsafe valid here.
// simdjson reports UINT64 only for whole numbers too large for int64_t, so those go through their
// decimal text: 18446744073709551615 keeps every digit, where a double would round it.
schema::Number NumberFromJson(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::INT64:
      return schema::Number(int64_t(e.get_int64().value_unsafe()));
    case element_type::UINT64:
      return schema::Number::FromDecimal(std::to_string(e.get_uint64().value_unsafe()));
    default:
      return schema::Number(e.get_double().value_unsafe());
  }
}

// The JSON text of each element, in text order, so that a set is written the same way whatever
// order its elements are held in. The order is that of characters, not of numbers: 10 comes before
// 9.
std::vector<std::string> SortedJsonTexts(const std::vector<schema::Value>& elements, int indent,
                                         int depth) {
  std::vector<std::string> texts;
  for (const auto& e : elements) {
    std::string t;
    AppendJson(t, e, indent, depth);
    texts.push_back(std::move(t));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A negative indent means compact output, with no line breaks at all. Otherwise indent 2 at depth
// 3 starts a line with six spaces.
void Newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent * depth), ' ');
}

}  // namespace

// Returns a longer copy and leaves this place as it was, so one parent serves all its members. The
// text, for people, and the steps, for FindValue, must grow together. After `resources`, the key
// `powerdns_zone.example` goes through base::Quote, since its dot would otherwise read as two
// steps.
JsonPlace JsonPlace::Key(std::string_view key) const {
  JsonPlace next = *this;
  next.steps_.push_back(JsonStep::Key(key));
  if (!next.text_.empty()) next.text_ += '.';
  if (IsIdentifier(key)) {
    next.text_ += key;
  } else {
    next.text_ += base::Quote(key);
  }
  return next;
}

JsonPlace JsonPlace::Index(size_t index) const {
  JsonPlace next = *this;
  next.steps_.push_back(JsonStep::Index(index));
  next.text_ += absl::StrFormat("[%d]", index);
  return next;
}

// For errors about the member's name itself, such as an unknown attribute, where pointing at its
// value would mislead.
JsonPlace JsonPlace::AtName() const {
  JsonPlace same = *this;
  same.at_name_ = true;
  return same;
}

// Adds as much of the place as is known: the path if there is one, then the source's name, then
// line and column if FindValue can follow the steps, as in `main.json:3:5: zone.name: a string is
// required`. The text is searched only here, so a read without errors pays nothing for positions.
std::string JsonPlace::Message(std::string_view message) const {
  std::string out =
      text_.empty() ? std::string(message) : absl::StrFormat("%s: %s", text_, message);
  if (source_ == nullptr) return out;
  const std::optional<TextPosition> at = FindValue(source_->text, steps_, at_name_);
  if (!at) return absl::StrFormat("%s: %s", source_->name, out);
  return absl::StrFormat("%s:%d:%d: %s", source_->name, at->line, at->column, out);
}

namespace {

// The elements of a set read so far, looked up by a hash that equal values share (the text of
// a string, else the kind alone), so that a set of many strings reads in linear time.
class SetElements {
 public:
  // False when `elements` holds `v` already; else true, with `v` to be appended next.
  bool Add(const std::vector<schema::Value>& elements, const schema::Value& v) {
    std::vector<size_t>& bucket = buckets_[Key(v)];
    // Different values can share a bucket, so equality decides, not the hash.
    for (size_t index : bucket) {
      if (elements[index] == v) return false;
    }
    // This is the index `v` will have once appended. The caller must append it before the next
    // Add, or the index points at the wrong element or past the end.
    bucket.push_back(elements.size());
    return true;
  }

 private:
  static size_t Key(const schema::Value& v) {
    if (v.kind() == schema::Value::Kind::kString) return std::hash<std::string_view>()(v.str());
    return static_cast<size_t>(v.kind());
  }
  std::unordered_map<size_t, std::vector<size_t>> buckets_;
};

}  // namespace

namespace {

// A JSON array as a list, or as a set holding each value once.
base::Result<schema::Value> CollectionFromJson(simdjson::dom::element e, const schema::Type& type,
                                               const JsonPlace& place) {
  const bool set = type.kind() == schema::Type::Kind::kSet;
  std::vector<schema::Value> elements;
  SetElements unique;
  size_t i = 0;
  for (simdjson::dom::element item : ArrayOf(e)) {
    // The index counts every item of the array, dropped duplicates included, so an error names the
    // position in the source: in ["a", "a", 5] read as a set of strings, the fault is at [2].
    ASSIGN_OR_RETURN(schema::Value v, ValueFromJson(item, type.element(), place.Index(i++)));
    if (set && !unique.Add(elements, v)) continue;
    elements.push_back(std::move(v));
  }
  return set ? schema::Value::Set(std::move(elements)) : schema::Value::List(std::move(elements));
}

// A JSON object as an object of `type`: every attribute known and given once, the others null.
base::Result<schema::Value> ObjectFromJson(simdjson::dom::element e, const schema::Type& type,
                                           const JsonPlace& place) {
  std::set<std::string, std::less<>> seen;
  schema::Value::Attributes attrs;
  for (auto [key, item] : ObjectOf(e)) {
    JsonPlace here = place.Key(key);
    const schema::Type* attr_type = type.attribute(key);
    if (attr_type == nullptr) {
      std::string known;
      for (const auto& [name, t] : type.attributes()) {
        if (name == "id") continue;  // computed: never configured
        known += known.empty() ? "" : ", ";
        known += name;
      }
      return base::Fail(At(here.AtName(), "unknown attribute; known are " + known));
    }
    // The parser keeps both members of a repeated name, so the check has to be made here.
    // FindValue reports a name's last occurrence, so for {"a": 1, "a": 2} the message points at
    // the second "a".
    if (!seen.emplace(key).second) return base::Fail(At(here.AtName(), "given twice"));
    ASSIGN_OR_RETURN(schema::Value v, ValueFromJson(item, *attr_type, here));
    attrs.emplace_back(std::string(key), std::move(v));
  }
  // Fills in what the JSON left out, so an absent attribute and one given as null read alike.
  for (const auto& [name, t] : type.attributes()) {
    if (!seen.contains(name)) attrs.emplace_back(name, schema::Value::Null());
  }
  return schema::Value::Object(std::move(attrs));
}

// Elements are written one level deeper than the brackets, and the closing bracket returns to
// `depth`. An empty array stays "[]" even when indenting.
void AppendArray(std::string& out, const schema::Value& value, int indent, int depth) {
  if (value.elements().empty()) {
    out += "[]";
    return;
  }
  std::vector<std::string> texts;
  if (value.kind() == schema::Value::Kind::kSet) {
    texts = SortedJsonTexts(value.elements(), indent, depth + 1);
  } else {
    for (const auto& e : value.elements()) {
      std::string t;
      AppendJson(t, e, indent, depth + 1);
      texts.push_back(std::move(t));
    }
  }
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    Newline(out, indent, depth + 1);
    out += texts[i];
  }
  Newline(out, indent, depth);
  out += ']';
}

// Keeps the attributes in the order the value holds them. One attribute gives {"a":1} when
// compact; with an indent it gets its own line and a space after the colon.
void AppendObject(std::string& out, const schema::Value& value, int indent, int depth) {
  if (value.attributes().empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [name, v] : value.attributes()) {
    if (!first) out += ',';
    first = false;
    Newline(out, indent, depth + 1);
    base::AppendJsonString(out, name);
    out += indent < 0 ? ":" : ": ";
    AppendJson(out, v, indent, depth + 1);
  }
  Newline(out, indent, depth);
  out += '}';
}

}  // namespace

base::Result<schema::Value> ValueFromJson(simdjson::dom::element e, const schema::Type& type,
                                          const JsonPlace& place) {
  using simdjson::dom::element_type;
  using Kind = schema::Type::Kind;
  // Comes before the check of kinds, so null is accepted for every type, at any depth.
  if (e.type() == element_type::NULL_VALUE) return schema::Value::Null();
  // No kind is converted to another: "5" is refused where a number is wanted. Each mismatch breaks
  // out of the switch to the one failure below, which names the kind required.
  switch (type.kind()) {
    case Kind::kString:
      if (e.type() != element_type::STRING) break;
      return schema::Value::String(std::string(e.get_string().value_unsafe()));
    case Kind::kNumber:
      if (e.type() != element_type::INT64 && e.type() != element_type::UINT64 &&
          e.type() != element_type::DOUBLE) {
        break;
      }
      return schema::Value::Num(NumberFromJson(e));
    case Kind::kBool:
      if (e.type() != element_type::BOOL) break;
      return schema::Value::Bool(e.get_bool().value_unsafe());
    case Kind::kList:
    case Kind::kSet:
      if (e.type() != element_type::ARRAY) break;
      return CollectionFromJson(e, type, place);
    case Kind::kObject:
      if (e.type() != element_type::OBJECT) break;
      return ObjectFromJson(e, type, place);
  }
  return base::Fail(At(place, std::string(KindName(type)) + " is required"));
}

void AppendJson(std::string& out, const schema::Value& value, int indent, int depth) {
  using Kind = schema::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
    // JSON has no word for an unknown value, so it is written as null and cannot be told from one
    // when read back.
    case Kind::kUnknown:
      out += "null";
      return;
    case Kind::kString:
      base::AppendJsonString(out, value.str());
      return;
    case Kind::kNumber:
      out += value.number().Text();
      return;
    case Kind::kBool:
      out += value.boolean() ? "true" : "false";
      return;
    case Kind::kList:
    case Kind::kSet:
      AppendArray(out, value, indent, depth);
      return;
    case Kind::kObject:
      AppendObject(out, value, indent, depth);
      return;
  }
}

void AppendJsonStrings(std::string& out, const std::vector<std::string>& texts) {
  out += "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    base::AppendJsonString(out, texts[i]);
  }
  out += "]";
}

// Text for people, not for parsing: an object reads {name = "a", ttl = (known after apply)}.
// Unlike AppendJson it shows unknown values as such, at any depth, and stays on one line. Null,
// numbers and bools fall to the default case, where both forms agree.
std::string DisplayValue(const schema::Value& value) {
  using Kind = schema::Value::Kind;
  switch (value.kind()) {
    case Kind::kUnknown:
      return "(known after apply)";
    case Kind::kList:
    case Kind::kSet: {
      std::vector<std::string> texts;
      for (const auto& e : value.elements()) texts.push_back(DisplayValue(e));
      // Sorted by the displayed text, so equal sets look equal in a message.
      if (value.kind() == Kind::kSet) std::sort(texts.begin(), texts.end());
      std::string out = "[";
      for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += texts[i];
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      bool first = true;
      for (const auto& [name, v] : value.attributes()) {
        if (!first) out += ", ";
        first = false;
        out += name + " = " + DisplayValue(v);
      }
      return out + "}";
    }
    case Kind::kString:
      // As written: the JSON writer's \u003c for "<" is for documents, not for people.
      return base::Quote(value.str());
    default: {
      std::string out;
      AppendJson(out, value);
      return out;
    }
  }
}

base::Result<std::string> ReadFile(const std::string& path) {
  std::error_code ec;
  // On some platforms a directory opens as a stream and fails only when read, so it is caught
  // first for a clear message. `ec` keeps the call from throwing and is not examined: for a
  // missing path the result is false, and the open below reports the reason.
  if (std::filesystem::is_directory(path, ec)) {
    return base::Fail(absl::StrFormat("%s: is a directory, not a file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(absl::StrFormat("%s: cannot open: %s", path, std::strerror(errno)));
  std::ostringstream text;
  // An empty file inserts nothing, which sets the fail bit on `text` but not on `in`, so the
  // result is an empty string and not an error.
  text << in.rdbuf();
  if (in.bad()) return base::Fail(absl::StrFormat("%s: cannot read", path));
  return text.str();
}

}  // namespace plugin_host
