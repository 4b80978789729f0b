// plugin-host: a stand-in for the Varnel host that launches the provider plugin and drives it
// from a JSON configuration file and a JSON state file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/commands.h"

namespace {

// With --detailed-exitcode, 2 means "changes", so a mistake on the command line is 1 there.
int usage_status = 2;

// The usage text for --help (status 0), or one line naming the mistake (status 2).
int Usage(std::string_view problem) {
  if (problem.empty()) {
    std::fputs(plugin_host::kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "plugin-host: %.*s (plugin-host --help lists the commands)\n",
               static_cast<int>(problem.size()), problem.data());
  return usage_status;
}

}  // namespace

int main(int argc, char** argv) {
  plugin_host::Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--detailed-exitcode") usage_status = 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-h" || arg == "--help") return Usage("");
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-mtls") {
      options.mtls = false;
    } else if (arg == "--auto-approve") {
      options.auto_approve = true;
    } else if (arg == "--detailed-exitcode") {
      options.detailed_exitcode = true;
    } else if (arg == "--print-config") {
      options.print_config = true;
    } else if (arg == "--state" || arg == "--config" || arg == "--plugin" || arg == "--log" ||
               arg == "--parallelism" || arg == "--config-out" || arg == "--lock-timeout") {
      const char* v = value();
      if (v == nullptr) return Usage(std::string(arg) + " needs a value");
      if (arg == "--state") options.state_path = v;
      if (arg == "--config") options.config_path = v;
      if (arg == "--plugin") options.plugin_path = v;
      if (arg == "--log") options.log_path = v;
      if (arg == "--config-out") options.config_out = v;
      if (arg == "--lock-timeout") {
        auto timeout = plugin_host::ParseDuration(v);
        if (!timeout) return Usage("--lock-timeout needs a duration, as 30s, 500ms or 2m");
        options.lock_timeout = *timeout;
      }
      if (arg == "--parallelism") {
        auto n = base::ParseInt64(v);
        if (!n || *n < 1 || *n > 1000) return Usage("--parallelism needs a number from 1 to 1000");
        options.parallelism = static_cast<int>(*n);
      }
    } else if (arg.starts_with("-") && arg != "-") {
      return Usage("unknown option " + std::string(arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.empty()) return Usage("a command is needed");
  options.command = positional.front();
  options.args.assign(positional.begin() + 1, positional.end());

  struct Form {
    std::string_view command;
    size_t args;
    std::string_view needs = "";  // the arguments, for the message
  };
  constexpr Form kForms[] = {{"plan", 1, "CONFIG"}, {"apply", 1, "CONFIG"},
                             {"refresh", 0},        {"import", 2, "ADDRESS and ID"},
                             {"destroy", 0},        {"show", 0},
                             {"schema", 0},         {"adopt", 1, "ZONE"},
                             {"docs", 1, "DIR"}};
  const Form* form = nullptr;
  for (const auto& f : kForms) {
    if (f.command == options.command) form = &f;
  }
  if (form == nullptr) return Usage("unknown command " + options.command);
  if (options.args.size() != form->args) {
    return Usage(options.command + (form->args == 0 ? std::string(" takes no arguments")
                                                    : " needs " + std::string(form->needs)));
  }
  if ((form->command == "adopt") != !options.config_out.empty()) {
    return Usage(options.config_out.empty() ? "adopt needs --config-out FILE"
                                            : "--config-out belongs to adopt");
  }
  if (options.print_config && form->command != "import") {
    return Usage("--print-config belongs to import");
  }
  if (options.auto_approve && form->command != "apply" && form->command != "destroy") {
    return Usage("--auto-approve belongs to apply and destroy");
  }
  if (options.detailed_exitcode && form->command != "plan") {
    return Usage("--detailed-exitcode belongs to plan");
  }
  if (form->command == "plan" || form->command == "apply") {
    if (!options.config_path.empty() && options.config_path != options.args[0]) {
      return Usage("give the configuration once, as CONFIG or with --config");
    }
    options.config_path = options.args[0];
  }
  return plugin_host::RunCommand(options);
}
