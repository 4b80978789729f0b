/*
 * Implements the immutable types and values that the schema code passes around. Composite types
 * and most values point to a shared, constant Rep, so copies are cheap and a change such as With
 * builds a new Rep. Object members are kept sorted by name from construction on, and the lookups
 * rely on this for binary search. Numbers are reduced to one canonical form by Parse, and their
 * text is what equality and set hashing compare.
 */
#include "schema/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/decimal.h"

namespace schema {

// ---- Type ----

struct Type::Rep {
  // Set for lists and sets, empty for objects, which use `attributes`. Scalar types have no Rep at
  // all.
  std::optional<Type> element;
  Attributes attributes;
};

Type Type::String() { return Type(Kind::kString, nullptr); }
Type Type::Number() { return Type(Kind::kNumber, nullptr); }
Type Type::Bool() { return Type(Kind::kBool, nullptr); }

Type Type::List(Type element) {
  return Type(Kind::kList, std::make_shared<const Rep>(Rep{std::move(element), {}}));
}

Type Type::Set(Type element) {
  return Type(Kind::kSet, std::make_shared<const Rep>(Rep{std::move(element), {}}));
}

Type Type::Object(Attributes attributes) {
  // The order lets attribute() search by halves and makes equality independent of the order of
  // declaration. Names given twice are both kept here, and attribute() finds the first.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return Type(Kind::kObject, std::make_shared<const Rep>(Rep{std::nullopt, std::move(attributes)}));
}

// REQUIRES: a list or set type. Scalars have no Rep to read and objects have no element.
const Type& Type::element() const { return *rep_->element; }

// REQUIRES: a list, set or object type; for lists and sets the result is empty.
const Type::Attributes& Type::attributes() const { return rep_->attributes; }

// Gives nullptr for a type that is no object, so callers need not test the kind first. The pointer
// leads into the shared Rep and is valid only while some copy of this type holds it.
const Type* Type::attribute(std::string_view name) const {
  if (kind_ != Kind::kObject) return nullptr;
  const auto& attrs = rep_->attributes;
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return nullptr;
  return &it->second;
}

bool operator==(const Type& a, const Type& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Type::Kind::kList:
    case Type::Kind::kSet:
      return a.element() == b.element();
    case Type::Kind::kObject:
      return a.attributes() == b.attributes();
    default:
      return true;
  }
}

// ---- Number ----

namespace {

// Longest plain text a decimal may expand to; keeps a hostile exponent from costing memory.
constexpr size_t kMaxDecimalDigits = 4096;

// The canonical plain form of a decimal number (sign, digits, optional fraction, optional
// exponent): no exponent, no leading zeros, no trailing fraction zeros, "0" for any zero.
std::optional<std::string> PlainDecimal(std::string_view text) {
  auto d = base::ParseDecimal(text);
  if (!d) return std::nullopt;
  const int64_t n = static_cast<int64_t>(d->digits.size());
  const int64_t point = n + d->exponent;  // digits before the decimal point
  // Bounds the digits written out, including zeros added on either side. "1.5e3" has digits 15 and
  // exponent 2, so point is 4 and the length is 4 - 0 = 4 ("1500"). "25e-4" has point -2 and
  // length 2 - (-2) = 4 ("0.0025"). The check comes before the expansion, so an oversized text is
  // never built.
  if (std::max(point, n) - std::min<int64_t>(point, 0) > static_cast<int64_t>(kMaxDecimalDigits)) {
    return std::nullopt;
  }
  return base::PlainDecimalText(*d);
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest form may carry an exponent, as in "1e+21"; PlainDecimal then writes it out, so
  // that the text matches that of the same number held as an integer or decimal.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest round-trip form
  if (ec != std::errc()) return "0";
  return PlainDecimal(std::string_view(buf, end - buf)).value_or("0");
}

}  // namespace

// Picks the first form that holds the number exactly: int64, then double, then decimal text. "5.0"
// becomes the integer 5 and "0.1" a double. "0.10000000000000000001" would come back from a double
// as "0.1", so it stays text. Numbers written differently but equal, such as "1e2" and "100.0",
// thus end up in the same form.
std::optional<Number> Number::Parse(std::string_view text) {
  auto plain = PlainDecimal(text);
  if (!plain) return std::nullopt;
  Number n;
  if (plain->find('.') == std::string::npos) {
    int64_t i = 0;
    auto [end, ec] = std::from_chars(plain->data(), plain->data() + plain->size(), i);
    if (ec == std::errc() && end == plain->data() + plain->size()) return Number(i);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(plain->data(), plain->data() + plain->size(), d);
  if (ec == std::errc() && DoubleText(d) == *plain) return Number(d);
  n.rep_ = std::move(*plain);
  return n;
}

// Never fails: a text that Parse rejects is kept unchanged. "1e5000" is such a case, since it
// would need 5001 digits.
Number Number::FromDecimal(std::string decimal) {
  if (auto n = Parse(decimal)) return *std::move(n);
  Number n;
  n.rep_ = std::move(decimal);
  return n;
}

bool Number::IsWhole() const {
  if (is_int()) return true;
  // Infinity equals its own truncation, so it has to be excluded explicitly.
  if (is_float()) return std::isfinite(float_value()) && std::trunc(float_value()) == float_value();
  return decimal_text().find('.') == std::string::npos;
}

std::optional<int64_t> Number::AsInt() const {
  if (is_int()) return int_value();
  if (!IsWhole()) return std::nullopt;
  if (is_float()) {
    double d = float_value();
    // Converting a double outside the range of int64 is undefined behavior, so the range is tested
    // before the cast.
    if (base::InInt64Range(d)) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  int64_t i = 0;
  const std::string& t = decimal_text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
  if (ec == std::errc() && end == t.data() + t.size()) return i;
  return std::nullopt;
}

double Number::AsDouble() const {
  if (is_int()) return static_cast<double>(int_value());
  if (is_float()) return float_value();
  double d = 0;
  const std::string& t = decimal_text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc::result_out_of_range) {
    return t.starts_with('-') ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  }
  return d;
}

// HashCode feeds this text into the codes of number elements, so a change to the format changes
// those codes and with them the order of sets.
std::string Number::Text() const {
  if (is_int()) return std::to_string(int_value());
  if (is_float()) return DoubleText(float_value());
  return decimal_text();
}

// Two integers compare directly, which avoids building texts. Otherwise the canonical texts
// decide, so an integer 5 equals a double 5.0, and NaN equals NaN, unlike in plain floating-point
// comparison.
bool operator==(const Number& a, const Number& b) {
  if (a.is_int() && b.is_int()) return a.int_value() == b.int_value();
  return a.Text() == b.Text();
}

// ---- Value ----

struct Value::Rep {
  // Holds the payload of strings, numbers, collections and objects. Unknown values and bools have
  // no Rep; a bool lives in bool_.
  std::variant<std::string, Number, std::vector<Value>, Attributes> data;
};

Value Value::Unknown() { return Value(Kind::kUnknown, nullptr); }

Value Value::String(std::string s) {
  return Value(Kind::kString, std::make_shared<const Rep>(Rep{std::move(s)}));
}

// Makes one shared block for all the texts instead of one allocation of a Rep for each. The block
// lives as long as any of the values does, so keeping a single one keeps all the texts in memory.
std::vector<Value> Value::Strings(std::vector<std::string> texts) {
  struct Block {
    std::vector<Rep> reps;
  };
  if (texts.empty()) return {};
  auto block = std::make_shared<Block>();
  block->reps.reserve(texts.size());
  for (auto& t : texts) block->reps.push_back(Rep{std::move(t)});
  std::vector<Value> out;
  out.reserve(block->reps.size());
  // Each value shares the block and points at its own text in it.
  for (const Rep& r : block->reps) out.push_back(Value(Kind::kString, {block, &r}));
  return out;
}

Value Value::Num(Number n) {
  return Value(Kind::kNumber, std::make_shared<const Rep>(Rep{std::move(n)}));
}

Value Value::Bool(bool b) {
  Value v(Kind::kBool, nullptr);
  v.bool_ = b;
  return v;
}

Value Value::List(std::vector<Value> elements) {
  return Value(Kind::kList, std::make_shared<const Rep>(Rep{std::move(elements)}));
}

// Stores the elements as given, duplicates included; FoldSet is what removes repeats.
Value Value::Set(std::vector<Value> elements) {
  return Value(Kind::kSet, std::make_shared<const Rep>(Rep{std::move(elements)}));
}

Value Value::Object(Attributes attributes) {
  // Must be stable: members with equal names keep their given order, so the last one given ends
  // its run and overwrites the others below. b=1, a=2, b=3 gives a=2, b=3.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A name given twice keeps its last value.
  Attributes unique;
  unique.reserve(attributes.size());
  for (auto& a : attributes) {
    if (!unique.empty() && unique.back().first == a.first) {
      unique.back().second = std::move(a.second);
    } else {
      unique.push_back(std::move(a));
    }
  }
  return Value(Kind::kObject, std::make_shared<const Rep>(Rep{std::move(unique)}));
}

// Looks through all levels: one unknown deep inside makes the whole value not wholly known. Null
// counts as known.
bool Value::IsWhollyKnown() const {
  switch (kind_) {
    case Kind::kUnknown:
      return false;
    case Kind::kList:
    case Kind::kSet:
      return std::all_of(elements().begin(), elements().end(),
                         [](const Value& e) { return e.IsWhollyKnown(); });
    case Kind::kObject:
      return std::all_of(attributes().begin(), attributes().end(),
                         [](const auto& a) { return a.second.IsWhollyKnown(); });
    default:
      return true;
  }
}

// The accessors below need the matching kind. Asking a value with a Rep for another alternative
// throws std::bad_variant_access, and a value without a Rep must not be asked at all. The
// references stay valid only while some copy of the value exists.
const std::string& Value::str() const { return std::get<std::string>(rep_->data); }
const Number& Value::number() const { return std::get<Number>(rep_->data); }
bool Value::boolean() const { return bool_; }
const std::vector<Value>& Value::elements() const {
  return std::get<std::vector<Value>>(rep_->data);
}
const Value::Attributes& Value::attributes() const { return std::get<Attributes>(rep_->data); }

// A missing name and a value that is no object both give a default Value, so callers cannot tell
// these cases apart. The result shares its contents with the member instead of copying them
// deeply.
Value Value::Get(std::string_view name) const {
  if (kind_ != Kind::kObject) return Value();
  const auto& attrs = attributes();
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return Value();
  return it->second;
}

// Leaves this value as it is and returns a changed copy. Called on anything but an object, it
// starts from no members and gives an object with just this one.
Value Value::With(std::string_view name, Value value) const {
  Attributes attrs = kind_ == Kind::kObject ? attributes() : Attributes{};
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it != attrs.end() && it->first == name) {
    it->second = std::move(value);
  } else {
    // lower_bound gave the sorted place, so inserting there keeps the order that Get depends on,
    // without another sort.
    attrs.insert(it, {std::string(name), std::move(value)});
  }
  return Value(Kind::kObject, std::make_shared<const Rep>(Rep{std::move(attrs)}));
}

namespace {

bool SameSet(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  bool strings = std::all_of(a.begin(), a.end(),
                             [](const Value& v) { return v.kind() == Value::Kind::kString; }) &&
                 std::all_of(b.begin(), b.end(),
                             [](const Value& v) { return v.kind() == Value::Kind::kString; });
  if (strings) {
    // The views refer to texts owned by `a` and `b`, so sorting them copies no strings. Repeats
    // are kept, so they must match in number.
    std::vector<std::string_view> sa, sb;
    for (const auto& v : a) sa.push_back(v.str());
    for (const auto& v : b) sb.push_back(v.str());
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    return sa == sb;
  }
  // Mixed or nested elements: match each element of `a` with a distinct equal one of `b`.
  std::vector<bool> used(b.size(), false);
  for (const auto& x : a) {
    bool found = false;
    for (size_t j = 0; j < b.size() && !found; ++j) {
      // A used element cannot match again: 1, 1, 2 against 1, 2, 2 fails at the second 1, although
      // each number occurs in both. The cost grows with the product of the sizes, hence the
      // separate path for strings.
      if (!used[j] && x == b[j]) used[j] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Compares structure, so unknown equals unknown here, though the real values may differ later.
// Lists compare in order, sets in any order. A list never equals a set, even with the same
// elements.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
    case Value::Kind::kUnknown:
      return true;
    case Value::Kind::kBool:
      return a.bool_ == b.bool_;
    case Value::Kind::kString:
      return a.str() == b.str();
    case Value::Kind::kNumber:
      return a.number() == b.number();
    case Value::Kind::kList:
      return a.elements() == b.elements();
    case Value::Kind::kSet:
      return SameSet(a.elements(), b.elements());
    case Value::Kind::kObject:
      return a.attributes() == b.attributes();
  }
  return false;
}

// REQUIRES: an object type. The result is an object whose members are null, not a null value.
Value NullObject(const Type& type) {
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) attrs.emplace_back(name, Value::Null());
  return Value::Object(std::move(attrs));
}

}  // namespace schema
