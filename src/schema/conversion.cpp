/*
 * Converts loosely typed values to the type an attribute declares and writes primitives and floats
 * as text. ConvertValue switches on the declared type, then on the kind of the value, and calls
 * itself for the members of nested objects, handing the bool mode down unchanged. A value that
 * does not fit gives an error result, never a partly converted value.
 */
#include "schema/conversion.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "absl/strings/str_format.h"
#include "schema/set_hash.h"

namespace schema {

namespace {

// Matching is exact, so "tRUE" is refused in both modes. An empty optional means the text is no
// bool, which ConvertValue turns into its error.
std::optional<bool> ParseBool(std::string_view text, BoolTexts texts) {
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

}  // namespace

std::string BoolText(bool b) { return b ? "true" : "false"; }

// Converts a loosely typed value (a default, a stored member) to an attribute's type.
base::Result<Value> ConvertValue(const Value& v, const Attribute& a, BoolTexts texts) {
  // Comes before the type switch, so null and unknown fit every attribute type, also as members of
  // a nested object.
  if (v.is_null() || v.is_unknown()) return v;
  switch (a.type) {
    case ValueType::kString:
      switch (v.kind()) {
        case Value::Kind::kString:
          return v;
        case Value::Kind::kNumber:
          return Value::String(v.number().Text());
        case Value::Kind::kBool:
          return Value::String(BoolText(v.boolean()));
        default:
          return base::Fail("a string is required");
      }
    case ValueType::kInt:
      if (v.kind() == Value::Kind::kNumber) return v;
      if (v.kind() == Value::Kind::kString) {
        // The text "300" becomes the number 300; a text that does not parse falls through to the
        // error below.
        if (auto n = Number::Parse(v.str())) return Value::Num(*n);
      }
      return base::Fail("a number is required");
    case ValueType::kBool:
      if (v.kind() == Value::Kind::kBool) return v;
      if (v.kind() == Value::Kind::kString) {
        if (auto b = ParseBool(v.str(), texts)) return Value::Bool(*b);
      }
      return base::Fail("a bool is required");
    case ValueType::kStringSet: {
      if (v.kind() != Value::Kind::kList && v.kind() != Value::Kind::kSet) {
        return base::Fail("a set of strings is required");
      }
      std::vector<Value> elements;
      elements.reserve(v.elements().size());
      for (const auto& e : v.elements()) {
        // Unlike a null for the whole attribute, a null element is an error.
        if (e.is_null()) return base::Fail("Null value found in list");
        if (e.kind() == Value::Kind::kString) {
          elements.push_back(e);
        } else if (e.kind() == Value::Kind::kNumber) {
          elements.push_back(Value::String(e.number().Text()));
        } else if (e.kind() == Value::Kind::kBool) {
          elements.push_back(Value::String(BoolText(e.boolean())));
        } else {
          return base::Fail("a set of strings is required");
        }
      }
      // Elements became text before folding, so the bool true and the string "true" reach FoldSet
      // as equal strings.
      return Value::Set(FoldSet(std::move(elements), a.set_hash));
    }
    case ValueType::kObjectSet: {
      if (v.kind() != Value::Kind::kList && v.kind() != Value::Kind::kSet) {
        return base::Fail("a set of objects is required");
      }
      std::vector<Value> elements;
      elements.reserve(v.elements().size());
      for (const auto& e : v.elements()) {
        if (e.is_null()) return base::Fail("Null value found in list");
        if (e.kind() != Value::Kind::kObject) return base::Fail("a set of objects is required");
        // Members the element does not declare are left behind, as a state's are.
        Value::Attributes attrs;
        attrs.reserve(a.elements.size());
        for (const Attribute& member : a.elements) {
          // A member's default is not consulted here; a null member stays null.
          auto converted = ConvertValue(e.Get(member.name), member, texts);
          if (!converted) {
            // Each level puts its member name in front, so a bad "port" inside a nested set
            // "rules" reads "rules: port: a number is required".
            return base::Fail(absl::StrFormat("%s: %s", member.name, converted.error().message()));
          }
          attrs.emplace_back(member.name, *std::move(converted));
        }
        elements.push_back(Value::Object(std::move(attrs)));
      }
      return Value::Set(FoldSet(std::move(elements), a));
    }
  }
  return v;
}

// An empty string, a null and a set all give the same empty text, so callers that must tell them
// apart have to check the kind first.
std::string PrimitiveText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.str();
    case Value::Kind::kNumber:
      return v.number().Text();
    case Value::Kind::kBool:
      return BoolText(v.boolean());
    default:
      return std::string();
  }
}

// The %v form of a float64: shortest digits, exponent form below 1e-4 and from 1e6 on.
std::string FloatText(double d) {
  // NaN and the infinities must leave first: to_chars writes them without an exponent, and
  // std::stoi below would throw on their text.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision to_chars writes the shortest digits that read back as the same double, at
  // most 24 characters, so the buffer always suffices. 1234.5 gives "1.2345e+03", split below into
  // digits "12345" and exponent 3.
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
  // 1500000 has digits "15" and exponent 6 and gives "1.5e+06"; a single digit gets no point, as
  // in "1e-05".
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int mag = exp < 0 ? -exp : exp;
    out += absl::StrFormat("e%c%02d", exp < 0 ? '-' : '+', mag);
    return out;
  }
  // 0.00015 has digits "15" and exponent -4, so three zeros go after the point.
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  const size_t point = static_cast<size_t>(exp) + 1;
  // The point belongs after exp + 1 digits. 1500 has digits "15" and point 4, so two zeros are
  // added; 1234.5 has five digits and is split after the fourth.
  if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0');
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

}  // namespace schema
