// plugin-host validate CONFIG: the configuration checked against the plugin's schema and its
// validation, with no request to a server.
#pragma once

#include "cli/commands.h"

namespace plugin_host {

// 0 when the configuration is valid; 1 after printing what is not.
int RunValidate(const Options& options);

}  // namespace plugin_host
