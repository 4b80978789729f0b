// Defaults of the provider configuration: PrepareProviderConfig's answer and the value Configure
// hands to the configure callback.
#pragma once

#include <optional>

#include "base/error.h"
#include "schema/declarations.h"
#include "schema/diagnostics.h"
#include "schema/value.h"

namespace schema {

// A default as the framework asks it: the function's answer, else the fixed value, else null.
base::Result<Value> AskDefault(const Attribute& a);

struct PreparedConfig {
  std::optional<Value> config;  // absent when a default failed or a null element was found
  Diagnostics diagnostics;
};

// PrepareProviderConfig: fills null attributes from their defaults, then validates. The
// prepared configuration is answered also when validation finds errors.
PreparedConfig PrepareConfig(const Provider& provider, const Value& config, bool whole_numbers);

// The configuration that Configure hands to the configure callback: null attributes take their
// defaults, bool texts read as the permissive bool parser reads them.
base::Result<Value> ConfigureValue(const Provider& provider, const Value& config);

}  // namespace schema
