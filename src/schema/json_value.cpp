#include "schema/json_value.h"

#include <string>
#include <utility>
#include <vector>

namespace schema {

Value UntypedValueFromJson(simdjson::dom::element e) {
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
      for (simdjson::dom::element child : simdjson::dom::array(e)) {
        elements.push_back(UntypedValueFromJson(child));
      }
      return Value::List(std::move(elements));
    }
    case element_type::OBJECT: {
      Value::Attributes members;
      for (auto field : simdjson::dom::object(e)) {
        members.emplace_back(std::string(field.key), UntypedValueFromJson(field.value));
      }
      return Value::Object(std::move(members));
    }
  }
  return Value::Null();
}

}  // namespace schema
