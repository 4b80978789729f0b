// The value model every layer above the API shares: the dynamic values of configurations,
// states and plans, and their types. Values are immutable and share their contents, so a copy
// costs one reference count.
//
//   Value v = Value::Object({{"name", Value::String("example.com.")}, {"ttl", Value::Int(300)}});
//   v.Get("ttl").number().AsInt();  // 300
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace schema {

// A type: string, number, bool, list or set of an element type, or an object.
class Type {
 public:
  enum class Kind { kString, kNumber, kBool, kList, kSet, kObject };
  using Attributes = std::vector<std::pair<std::string, Type>>;

  static Type String();
  static Type Number();
  static Type Bool();
  static Type List(Type element);
  static Type Set(Type element);
  // Attributes are kept in ascending byte order of their names.
  static Type Object(Attributes attributes);

  Kind kind() const { return kind_; }
  // REQUIRES: kind() is kList or kSet.
  const Type& element() const;
  // REQUIRES: kind() is kObject. Ascending byte order of names.
  const Attributes& attributes() const;
  // The attribute's type, or nullptr when the object has no such attribute.
  const Type* attribute(std::string_view name) const;

  friend bool operator==(const Type& a, const Type& b);

 private:
  struct Rep;
  Type(Kind kind, std::shared_ptr<const Rep> rep) : kind_(kind), rep_(std::move(rep)) {}
  Kind kind_;
  std::shared_ptr<const Rep> rep_;  // element or attributes; null for primitives
};

// A number: an exact integer, a float64, or (for numbers neither holds exactly) decimal text.
class Number {
 public:
  Number() : rep_(int64_t{0}) {}
  explicit Number(int64_t i) : rep_(i) {}
  explicit Number(double d) : rep_(d) {}
  // REQUIRES: `decimal` is a valid decimal number (as JSON numbers are written).
  static Number FromDecimal(std::string decimal);
  // Parses a decimal number (sign, digits, fraction, exponent) into an int64 when whole and in
  // range, else a double when that reads back the same digits, else the plain decimal text.
  // nullopt when the text is no number or would expand beyond 4096 digits.
  static std::optional<Number> Parse(std::string_view text);

  bool is_int() const { return std::holds_alternative<int64_t>(rep_); }
  bool is_float() const { return std::holds_alternative<double>(rep_); }
  bool is_decimal() const { return std::holds_alternative<std::string>(rep_); }
  int64_t int_value() const { return std::get<int64_t>(rep_); }
  double float_value() const { return std::get<double>(rep_); }
  const std::string& decimal_text() const { return std::get<std::string>(rep_); }

  bool IsWhole() const;
  // The value as int64 when it is whole and fits, else nullopt.
  std::optional<int64_t> AsInt() const;
  double AsDouble() const;
  // Plain decimal text without exponent, the shortest that reads back the same value:
  // 300, 300.5, -0.25, 1e20 as 100000000000000000000. Numbers compare equal when these match.
  std::string Text() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  std::variant<int64_t, double, std::string> rep_;
};

class Value {
 public:
  enum class Kind { kNull, kUnknown, kString, kNumber, kBool, kList, kSet, kObject };
  using Attributes = std::vector<std::pair<std::string, Value>>;

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Unknown();
  static Value String(std::string s);
  // String values of `texts` that share one allocation: the many elements of a set cost one.
  static std::vector<Value> Strings(std::vector<std::string> texts);
  static Value Num(Number n);
  static Value Int(int64_t i) { return Num(Number(i)); }
  static Value Bool(bool b);
  static Value List(std::vector<Value> elements);
  // Elements are kept as given; the caller folds duplicates (see set_hash.h).
  static Value Set(std::vector<Value> elements);
  // Attributes are sorted into ascending byte order of their names.
  static Value Object(Attributes attributes);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_unknown() const { return kind_ == Kind::kUnknown; }
  // Known here and, for collections and objects, in every element and attribute.
  bool IsWhollyKnown() const;

  // REQUIRES: the matching kind.
  const std::string& str() const;
  const Number& number() const;
  bool boolean() const;
  const std::vector<Value>& elements() const;  // list or set
  const Attributes& attributes() const;        // object, ascending byte order

  // An object's attribute, or null when the object (or this value) has none.
  Value Get(std::string_view name) const;
  // A copy of this object with attribute `name` set to `value` (added when absent).
  Value With(std::string_view name, Value value) const;

  // Structural equality; sets compare as sets (element order ignored).
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Rep;
  Value(Kind kind, std::shared_ptr<const Rep> rep) : kind_(kind), rep_(std::move(rep)) {}
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::shared_ptr<const Rep> rep_;
};

// An object of `type` with every attribute null.
Value NullObject(const Type& type);

}  // namespace schema
