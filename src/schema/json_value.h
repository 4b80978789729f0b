// JSON read without a type, as stored states and files hold values before their attributes'
// types are applied (see conversion.h for that step).
//
//   simdjson::dom::element root = ...;
//   Value v = UntypedValueFromJson(root);  // [1, "a"] -> List{1, "a"}; {"k": null} -> Object
#pragma once

#include <simdjson.h>

#include "schema/value.h"

namespace schema {

// Arrays become lists and objects objects; integers beyond int64 keep their decimal digits.
Value UntypedValueFromJson(simdjson::dom::element element);

}  // namespace schema
