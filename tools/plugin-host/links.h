// Which resources depend on which: a record set lives in the zone its `zone` attribute names.
// A record waits for the create of its zone and is destroyed before it.
#pragma once

#include <string>
#include <string_view>

#include "schema/value.h"

namespace plugin_host {

struct Link {
  std::string_view type, attribute;            // the dependent: powerdns_record.zone
  std::string_view target_type, target_attribute;  // what it names: powerdns_zone.name
};

inline constexpr Link kLinks[] = {{"powerdns_record", "zone", "powerdns_zone", "name"}};

// The linking text of `object`'s attribute, compared without letter case or final dot since
// DNS names are; empty when the attribute is not a known string.
std::string LinkKey(const schema::Value& object, std::string_view attribute);

}  // namespace plugin_host
