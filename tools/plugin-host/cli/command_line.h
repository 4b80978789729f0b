// plugin-host's command line: the commands and options, each option as --opt VALUE or
// --opt=VALUE, help for the whole tool and for each command, and --version.
//
//   CommandLine line = ParseCommandLine({"plan", "--parallelism=5", "config.json"});
//   if (!line.options) { print line.text; return line.status; }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace plugin_host {

struct CommandLine {
  std::optional<Options> options;  // set when there is a command to run
  int status = 0;                  // otherwise the exit status, with
  std::string text;                // what to print: help or version (standard output, status
                                   // 0) or the mistake (standard error)
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "plugin-host VERSION (plugin protocol 5)".
std::string VersionText();

}  // namespace plugin_host
