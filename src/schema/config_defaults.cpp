/*
 * Fills the null attributes of a provider configuration from their declared defaults, in two
 * variants that share AskDefault. PrepareConfig gathers diagnostics, reads bool texts strictly and
 * validates the result. ConfigureValue stops at the first failure with an error result, reads bool
 * texts permissively and does not validate. Both build a new object in the order of the config
 * type and leave the input unchanged.
 */
#include "schema/config_defaults.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "schema/conversion.h"
#include "schema/validation.h"

namespace schema {

// A default as the framework asks it: the function's answer, else the fixed value, else null.
base::Result<Value> AskDefault(const Attribute& a) {
  if (a.default_func) return a.default_func();
  if (a.fixed_default) return *a.fixed_default;
  return Value::Null();
}

PreparedConfig PrepareConfig(const Provider& provider, const Value& config, bool whole_numbers) {
  PreparedConfig out;
  const Type type = provider.ConfigType();
  Value::Attributes attrs;
  attrs.reserve(type.attributes().size());
  for (const auto& [name, t] : type.attributes()) {
    Value v = config.Get(name);
    const Attribute* a = provider.Find(name);
    // A configured value is kept as it stands, without conversion; only a null one goes on to the
    // default.
    if (!v.is_null() || a == nullptr) {
      attrs.emplace_back(name, std::move(v));
      continue;
    }
    auto def = AskDefault(*a);
    if (!def) {
      out.diagnostics.push_back(Diagnostic::Error(absl::StrFormat(
          "error getting default for %s: %s", base::Quote(name), def.error().message())));
      return out;
    }
    // Strict parsing refuses an empty text, so without this branch such a default would end in an
    // error instead of a warning and false. ConfigureValue needs no such branch, as its permissive
    // parsing reads an empty text as false.
    if (a->type == ValueType::kBool && def->kind() == Value::Kind::kString && def->str().empty()) {
      out.diagnostics.push_back(
          Diagnostic::Warning("provider set empty string as default value for bool " + name));
      v = Value::Bool(false);
    } else {
      // Without a default this converts a null, which comes back as null, so the attribute still
      // gets its entry.
      auto converted = ConvertValue(*def, *a, BoolTexts::kStrict);
      if (!converted) {
        out.diagnostics.push_back(Diagnostic::Error(absl::StrFormat(
            "error setting default for %s: %s", base::Quote(name), converted.error().message())));
        return out;
      }
      v = std::move(*converted);
    }
    attrs.emplace_back(name, std::move(v));
  }
  Value prepared = Value::Object(std::move(attrs));
  // Must come before validation: ValidateObject is reached only when no null element was found.
  Diagnostics nulls = CheckNullElements(prepared);
  if (!nulls.empty()) {
    out.diagnostics.insert(out.diagnostics.end(), nulls.begin(), nulls.end());
    return out;
  }
  ValidateObject(provider.attributes, prepared, whole_numbers, out.diagnostics);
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
      auto def = AskDefault(*a);
      if (!def) {
        return base::Fail(absl::StrFormat("error getting default for %s: %s", base::Quote(name),
                                          def.error().message()));
      }
      // A default text "t" becomes true here, while the strict conversion in PrepareConfig refuses
      // it.
      auto converted = ConvertValue(*def, *a, BoolTexts::kPermissive);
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

}  // namespace schema
