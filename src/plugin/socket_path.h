// Where the plugin listens: a fresh path "plugin" + nine random digits in the temporary
// directory, reserved by creating the file exclusively and then removing it for the bind.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace plugin {

// TMPDIR when set and non-empty, else "/tmp".
std::string TempDir();

// Creates, closes and deletes a new file in `dir` and returns its path, which fits a Unix
// socket address. Errors read like "open <path>: <system error>" or
// "listen unix <path>: bind: invalid argument".
base::Result<std::string> ReserveSocketPath(std::string_view dir);

}  // namespace plugin
