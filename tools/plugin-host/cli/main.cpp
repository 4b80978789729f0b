// plugin-host: a stand-in for the Varnel host that launches the provider plugin and drives it
// from a JSON configuration file and a JSON state file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
  plugin_host::CommandLine line =
      plugin_host::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.options) {
    std::fputs(line.text.c_str(), line.status == 0 ? stdout : stderr);
    return line.status;
  }
  return plugin_host::RunCommand(*line.options);
}
