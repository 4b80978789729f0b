// Which resources depend on which: a record set lives in the zone its `zone` attribute names.
// A record waits for the create of its zone and is destroyed before it.
#pragma once

#include <string>
#include <string_view>

#include "engine/provider.h"
#include "schema/value.h"

namespace plugin_host {

using provider::kLinks;
using provider::Link;

// The linking text of `object`'s attribute, compared without letter case or final dot since
// DNS names are; empty when the attribute is not a known string.
std::string LinkKey(const schema::Value& object, std::string_view attribute);

}  // namespace plugin_host
