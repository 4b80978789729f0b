// The commands that read or edit the state file, with no server: show and state list|show|rm|mv.
// The two that print values launch the plugin for its schema alone, to mask what is sensitive.
// Those that edit the state hold its lock and write it atomically.
#pragma once

#include "cli/commands.h"

namespace plugin_host {

// show: every object of the state, as text or (-json) as JSON.
int RunShow(const Options& options);

// state list | show ADDRESS | rm ADDRESS... | mv FROM TO.
int RunState(const Options& options);

}  // namespace plugin_host
