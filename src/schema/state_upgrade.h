// Stored states and private data as the host hands them back: checked, and upgraded to the
// resource's object type.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "schema/declarations.h"
#include "schema/diagnostics.h"
#include "schema/value.h"

namespace schema {

// Private data received back: empty, or JSON text of an object; the literal null counts as an
// object with no members.
base::Status CheckPrivate(std::string_view bytes);

// A stored state as a value of the resource's object type: JSON text of an object, or the
// flat form. Members that are no attribute are dropped with a debug line. A member that does
// not convert to its attribute's type gives one error with its path.
std::expected<Value, Diagnostic> UpgradeJsonState(const Resource& resource, std::string_view json);
std::expected<Value, Diagnostic> UpgradeFlatmapState(
    const Resource& resource, const std::map<std::string, std::string>& flatmap);

}  // namespace schema
