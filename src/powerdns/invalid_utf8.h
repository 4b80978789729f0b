// A plan-time warning for text that is not valid UTF-8: the JSON sent to the server holds U+FFFD
// in place of each invalid byte, so the server stores other text than the configuration's.
//
//   for (auto& w : InvalidUtf8Warnings(planned)) found.warnings.push_back(w);
#pragma once

#include <string>
#include <vector>

#include "schema/value.h"

namespace powerdns {

// One warning per top-level attribute of the object `planned` whose strings (in sets, lists
// and nested objects too) hold bytes that are not UTF-8, naming the first such byte.
std::vector<std::string> InvalidUtf8Warnings(const schema::Value& planned);

}  // namespace powerdns
