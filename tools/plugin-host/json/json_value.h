// JSON files and schema values: reading a JSON element as a value of a schema type (with a
// message that names the place on failure), writing values as JSON and as plan text.
//
//   auto ttl = ValueFromJson(element, schema::Type::Number(), JsonPlace().Key("ttl"));
//   // on a string: error "ttl: a number is required"
#pragma once

#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json_location.h"
#include "schema/value.h"

namespace plugin_host {

// The array or object that `e` holds. REQUIRES: `e` is of that type. (A range-for directly over
// get_array().value_unsafe() would iterate a destroyed temporary.)
inline simdjson::dom::array ArrayOf(simdjson::dom::element e) {
  simdjson::dom::array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) return {};
  return a;
}
inline simdjson::dom::object ObjectOf(simdjson::dom::element e) {
  simdjson::dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return {};
  return o;
}

// A JSON file's name and text, so that messages can say where in it a value stands.
struct JsonSource {
  std::string name;
  std::string text;
};

// A place in a JSON document as messages show it: resources."powerdns_record.www".ttl
class JsonPlace {
 public:
  JsonPlace() = default;
  // The top of `source`'s document: messages then begin with "NAME:LINE:COLUMN: ".
  explicit JsonPlace(std::shared_ptr<const JsonSource> source) : source_(std::move(source)) {}

  JsonPlace Key(std::string_view key) const;
  JsonPlace Index(size_t index) const;
  // The same place, with messages at the member's name instead of its value: for what is wrong
  // with the name itself.
  JsonPlace AtName() const;
  const std::string& text() const { return text_; }
  // "place: message", or the message alone at the top; with a source, behind the file's name and
  // the line and column where the value begins.
  std::string Message(std::string_view message) const;

 private:
  std::string text_;
  std::vector<JsonStep> steps_;
  std::shared_ptr<const JsonSource> source_;
  bool at_name_ = false;
};

// Converts `element` to a value of `type`. JSON null is null at any type; an object's
// attributes that the JSON leaves out are null; keys the type lacks are refused.
base::Result<schema::Value> ValueFromJson(simdjson::dom::element element, const schema::Type& type,
                                          const JsonPlace& place);

// Appends `value` as JSON; `indent` < 0 writes it compact, else pretty with that many spaces per
// level starting at `depth`. Set elements are sorted so files diff cleanly; unknown is null.
void AppendJson(std::string& out, const schema::Value& value, int indent = -1, int depth = 0);

// Appends ["a", "b"], the texts as JSON strings.
void AppendJsonStrings(std::string& out, const std::vector<std::string>& texts);

// A value as plan output shows it: "text", 300, true, null, ["a", "b"] (sets sorted),
// (known after apply). Text appears as written ("a<b"), in the %q form: only quotes,
// backslashes, control characters and bytes that are not UTF-8 are escaped.
std::string DisplayValue(const schema::Value& value);

// Reads a whole file; errors name the path.
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace plugin_host
