// Values of loose types (defaults, stored members) as an attribute's type, and the texts that
// messages and the change rules write for values.
//
//   ConvertValue(Value::String("300"), ttl_attribute, BoolTexts::kStrict)  ->  the number 300
#pragma once

#include <string>

#include "base/error.h"
#include "schema/declarations.h"
#include "schema/value.h"

namespace schema {

enum class BoolTexts {
  kStrict,      // true, 1, false, 0
  kPermissive,  // the fuller set a bool parser accepts; an empty text is false
};

// Converts a loosely typed value (a default, a stored member) to an attribute's type; null and
// unknown stay as they are.
base::Result<Value> ConvertValue(const Value& v, const Attribute& a, BoolTexts texts);

// "true" or "false".
std::string BoolText(bool b);

// The text a primitive compares by: a string as it is, a number's text, "true"/"false"; empty
// for anything else.
std::string PrimitiveText(const Value& v);

// The %v form of a float64: shortest digits, exponent form below 1e-4 and from 1e6 on.
std::string FloatText(double d);

}  // namespace schema
