/*
 * Turns the argument vector into either a checked Options value or an exit status with text to
 * print. ParseCommandLine walks the arguments, brings option names to their two-dash spelling, and
 * sends flags to SetFlag, options with a value to SetOption and the rest to a positional list. The
 * first positional picks a row of kCommands, which bounds the argument count, and CheckCombination
 * then refuses the combinations it rules out. kOptions tells the parser which options take a value
 * and also feeds the help of each command. The helpers hand errors up as strings, with the empty
 * string meaning success.
 */
#include "cli/command_line.h"

#include <string_view>

#include "absl/strings/str_format.h"
#include "base/text.h"
#include "engine/config_file.h"

namespace plugin_host {
namespace {

// An upper bound in place of "no limit", for commands that take a list of addresses.
constexpr size_t kManyArgs = 10000;

// min_args and max_args count what follows the command's name, so for state the subcommand is
// included: "state mv A B" counts 3.
struct CommandSpec {
  std::string_view name;
  size_t min_args, max_args;
  std::string_view args;   // as usage shows them
  std::string_view needs;  // the arguments, for the message
  std::string_view summary;
};

constexpr CommandSpec kCommands[] = {
    {"validate", 1, 1, "CONFIG", "CONFIG",
     "Checks CONFIG against the plugin's schema and validation, without a server."},
    {"plan", 1, 1, "CONFIG", "CONFIG",
     "Refreshes every object in the state, then shows what apply would do."},
    {"apply", 1, 1, "CONFIG | PLAN", "CONFIG or a saved PLAN",
     "Plans, asks, then creates, changes, replaces and destroys until the server matches CONFIG; "
     "given a PLAN that plan -out wrote, applies it without asking, unless the configuration, "
     "the state or the server moved since."},
    {"refresh", 0, 0, "", "",
     "Reads every object in the state back from the server and saves the state."},
    {"import", 2, 2, "ADDRESS ID", "ADDRESS and ID",
     "Brings an existing zone or record set under management at ADDRESS."},
    {"adopt", 1, 1, "ZONE --config-out FILE", "ZONE",
     "Imports a live zone and all its record sets, and writes FILE, a configuration that matches "
     "them."},
    {"destroy", 0, 1, "[CONFIG]", "CONFIG",
     "Shows what it would destroy, asks, then destroys every object in the state; CONFIG (or "
     "--config) gives the provider settings."},
    {"show", 0, 0, "", "",
     "Prints the state (no server; the plugin only for its schema, to mask sensitive values)."},
    {"state", 1, kManyArgs, "list | show ADDRESS | rm ADDRESS... | mv FROM TO", "a subcommand",
     "Lists, shows, removes (the object stays on the server) or renames objects of the state, "
     "without a server (show launches the plugin for its schema alone)."},
    {"schema", 0, 0, "", "", "Prints the plugin's schema."},
    {"docs", 1, 1, "DIR", "DIR", "Writes the reference page of each resource type into DIR."},
};

// A non-empty value makes the parser take one, through TakesValue. commands only shapes the help
// text; which command refuses which option is written out in CheckCombination, so an option that
// moves to another command needs both edited.
struct OptionSpec {
  std::string_view name;
  std::string_view value;     // empty: a flag
  std::string_view commands;  // those it belongs to, space-separated; empty: all
  std::string_view help;
};

// A row alone does not make an option work: a flag also needs a branch in SetFlag, and an option
// with a value one in SetOption, which returns no error for a name it does not know. Names may
// stand here with one dash, since TakesValue normalises them before comparing.
constexpr OptionSpec kOptions[] = {
    {"--state", "FILE", "", "state file (default plugin-host.state.json)"},
    {"--config", "FILE", "refresh import adopt destroy",
     "provider settings (else from the PDNS_ variables)"},
    {"--plugin", "PATH", "",
     "plugin executable (default: varnel-provider-powerdns beside plugin-host, else "
     "build/varnel-provider-powerdns)"},
    {"--parallelism", "N", "plan apply refresh adopt destroy", "operations at once (default 10)"},
    {"--lock-timeout", "D", "apply refresh import adopt destroy",
     "wait up to D (as 30s, 500ms, 2m) for another run that holds the state's lock (default 0s)"},
    {"--auto-approve", "", "apply destroy", "go ahead without asking (needed without a terminal)"},
    {"--detailed-exitcode", "", "plan", "exit 0 without changes, 2 with changes, 1 on an error"},
    {"-out", "FILE", "plan", "save the plan in FILE, for apply FILE"},
    {"-target", "ADDRESS", "plan apply destroy",
     "plan only ADDRESS and what it depends on (repeatable)"},
    {"-replace", "ADDRESS", "plan apply", "replace ADDRESS even if unchanged (repeatable)"},
    {"-refresh-only", "", "plan apply",
     "plan (or apply) only taking what the server holds into the state"},
    {"-json", "", "plan show", "print JSON (format_version 1.0, see the README)"},
    {"--config-out", "FILE", "adopt", "the configuration to write; must not exist yet"},
    {"--print-config", "", "import", "print the imported object's configuration"},
    {"--whole-zone", "", "adopt",
     "the record sets as one powerdns_zone_records object (the apex NS set left to the zone)"},
    {"--no-mtls", "", "", "talk to the plugin without mutual TLS"},
    {"--log", "FILE", "", "append everything the plugin logs to FILE"},
    {"-v, --verbose", "", "", "show every plugin log line (default: warnings and errors)"},
    {"-h, --help", "", "", "this text"},
};

// "--name" for "-name" or "--name": each long option takes one dash or two.
std::string Canonical(std::string_view arg) {
  // Arguments of two characters or fewer stay as they are, so -v and -h keep their one dash and a
  // lone "-" remains a positional argument. -out becomes --out.
  if (arg.starts_with("--") || !arg.starts_with("-") || arg.size() <= 2) return std::string(arg);
  return "-" + std::string(arg);
}

// Compares whole words, so a command's name inside a longer one does not count as a match.
bool BelongsTo(const OptionSpec& option, std::string_view command) {
  if (option.commands.empty()) return true;
  for (const std::string& c : base::Split(option.commands, " ")) {
    if (c == command) return true;
  }
  return false;
}

std::string OptionLines(std::string_view command) {
  std::string out;
  for (const OptionSpec& o : kOptions) {
    if (!command.empty() && !BelongsTo(o, command)) continue;
    // Name and value share a column 22 wide: "--parallelism N" has 15 characters and gets 7 spaces
    // of padding. A longer pair would push its help text to the right.
    std::string left = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    out += absl::StrFormat("  %-22s %s\n", left, o.help);
  }
  return out;
}

std::string CommandHelp(const CommandSpec& c) {
  return absl::StrFormat("Usage: plugin-host %s%s%s [options]\n\n%s\n\nOptions:\n%s", c.name,
                         c.args.empty() ? "" : " ", c.args, c.summary, OptionLines(c.name));
}

// Null for an unknown name. The pointer goes into the static table, so it stays valid for the
// whole run.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// One option and its value into `options`; an error text, or empty.
std::string SetOption(std::string_view name, std::string_view v, Options& options) {
  // name arrives in its two-dash form, so --out, --target and --replace are compared that way
  // although kOptions and the messages spell them with one dash.
  if (name == "--state") options.state_path = v;
  if (name == "--config") options.config_path = v;
  if (name == "--plugin") options.plugin_path = v;
  if (name == "--log") options.log_path = v;
  if (name == "--config-out") options.config_out = v;
  if (name == "--out") options.plan_out = v;
  if (name == "--target" || name == "--replace") {
    // Dropping the first of the two dashes gives the name as the help spells it, so "--target" is
    // reported as -target. Each use appends to its list, which is what makes these options
    // repeatable.
    if (!SplitAddress(v)) {
      return absl::StrFormat("%s needs an address, TYPE.NAME, as powerdns_zone.example",
                             name.substr(1));
    }
    (name == "--target" ? options.targets : options.replace).emplace_back(v);
  }
  if (name == "--lock-timeout") {
    auto timeout = ParseDuration(v);
    if (!timeout) return "--lock-timeout needs a duration, as 30s, 500ms or 2m";
    options.lock_timeout = *timeout;
  }
  if (name == "--parallelism") {
    auto n = base::ParseInt64(v);
    // The range check comes before the narrowing cast, so the int cannot overflow.
    if (!n || *n < 1 || *n > 1000) return "--parallelism needs a number from 1 to 1000";
    options.parallelism = static_cast<int>(*n);
  }
  return "";
}

// Returns whether arg was a flag at all, not the flag's value. --no-mtls stands apart because it
// clears its field, while the others set theirs to true. A flag with a value, as --json=1, does
// not match here and ends as an unknown option in the parser.
bool SetFlag(std::string_view arg, Options& options) {
  if (arg == "--no-mtls") {
    options.mtls = false;
    return true;
  }
  bool* flag = arg == "-v" || arg == "--verbose" ? &options.verbose
               : arg == "--auto-approve"         ? &options.auto_approve
               : arg == "--detailed-exitcode"    ? &options.detailed_exitcode
               : arg == "--print-config"         ? &options.print_config
               : arg == "--refresh-only"         ? &options.refresh_only
               : arg == "--json"                 ? &options.json
               : arg == "--whole-zone"           ? &options.whole_zone
                                                 : nullptr;
  if (flag != nullptr) *flag = true;
  return flag != nullptr;
}

bool TakesValue(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (Canonical(o.name) == name) return !o.value.empty();
  }
  return false;
}

// `state SUBCOMMAND ARGS`, counted; an error text, or empty.
std::string CheckStateCommand(const std::vector<std::string>& args) {
  struct Form {
    std::string_view name;
    size_t min, max;
    std::string_view needs;
  };
  constexpr Form kForms[] = {{"list", 0, 0, ""},
                             {"show", 1, 1, "ADDRESS"},
                             {"rm", 1, kManyArgs, "ADDRESS..."},
                             {"mv", 2, 2, "FROM TO"}};
  // args[0] exists because kCommands asks state for at least 1 argument. n leaves the subcommand
  // out: "state mv A B" has 3 args, so n is 2, as mv requires.
  for (const Form& f : kForms) {
    if (args[0] != f.name) continue;
    const size_t n = args.size() - 1;
    if (n >= f.min && n <= f.max) return "";
    return f.max == 0 ? absl::StrFormat("state %s takes no arguments", f.name)
                      : absl::StrFormat("state %s needs %s", f.name, f.needs);
  }
  return "state needs list, show, rm or mv, not " + args[0];
}

// The options of one command against what it allows; an error text, or empty.
std::string CheckCombination(const CommandSpec& form, Options& options) {
  // True in both wrong cases: adopt without a FILE, and a FILE without adopt. Whether config_out
  // is empty tells which message fits.
  if ((form.name == "adopt") != !options.config_out.empty()) {
    return options.config_out.empty() ? "adopt needs --config-out FILE"
                                      : "--config-out belongs to adopt";
  }
  if (options.print_config && form.name != "import") return "--print-config belongs to import";
  if (options.auto_approve && form.name != "apply" && form.name != "destroy") {
    return "--auto-approve belongs to apply and destroy";
  }
  if (options.detailed_exitcode && form.name != "plan")
    return "--detailed-exitcode belongs to plan";
  if (!options.plan_out.empty() && form.name != "plan") return "-out belongs to plan";
  if (options.json && form.name != "plan" && form.name != "show") {
    return "-json belongs to plan and show";
  }
  if (options.refresh_only && form.name != "plan" && form.name != "apply") {
    return "-refresh-only belongs to plan and apply";
  }
  if (options.refresh_only && (!options.targets.empty() || !options.replace.empty())) {
    return "-refresh-only changes no object: it goes without -target and -replace";
  }
  if (!options.targets.empty() && form.name != "plan" && form.name != "apply" &&
      form.name != "destroy") {
    return "-target belongs to plan, apply and destroy";
  }
  if (!options.replace.empty() && form.name != "plan" && form.name != "apply") {
    return "-replace belongs to plan and apply";
  }
  if (form.name == "state") return CheckStateCommand(options.args);
  // CONFIG ends up in config_path, so later code reads one field for both spellings. args[0]
  // exists here: plan, apply and validate require 1 argument, and destroy is tested for one. The
  // same path given both ways passes, compared as plain text. For apply it may name a saved plan,
  // whose own configuration path replaces it later.
  if (form.name == "plan" || form.name == "apply" || form.name == "validate" ||
      (form.name == "destroy" && !options.args.empty())) {
    if (!options.config_path.empty() && options.config_path != options.args[0]) {
      return "give the configuration once, as CONFIG or with --config";
    }
    options.config_path = options.args[0];
  }
  return "";
}

}  // namespace

std::string VersionText() {
  return absl::StrFormat("plugin-host %s (plugin protocol 5)", PROJECT_VERSION);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> positional;
  bool help = false;
  // With --detailed-exitcode, 2 means "changes", so a mistake on the command line is 1 there.
  int usage_status = 2;
  // A pass of its own ahead of the parsing, since the mistake may stand first: "plan --bogus
  // --detailed-exitcode" exits with 1, not 2.
  for (const std::string& a : args) {
    if (Canonical(a) == "--detailed-exitcode") usage_status = 1;
  }
  auto mistake = [&](std::string_view problem) {
    return CommandLine{
        std::nullopt, usage_status,
        absl::StrFormat("plugin-host: %s (plugin-host --help lists the commands)\n", problem)};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string canonical = Canonical(args[i]);
    std::string_view arg = canonical;
    if (arg == "-h" || arg == "--help") {
      // Help is only noted, as the command may still follow, and a mistake found later in the loop
      // wins over it. After the loop, help goes ahead of a missing command or a wrong argument
      // count.
      help = true;
    } else if (arg == "--version") {
      return {std::nullopt, 0, VersionText() + "\n"};
    } else if (SetFlag(arg, options)) {
    } else if (arg.starts_with("--") && TakesValue(arg.substr(0, arg.find('=')))) {
      // The first "=" splits, so a value may contain more of them: --log=a=b gives "a=b". Without
      // "=" the next argument is taken whatever it looks like, even with a leading dash, and i
      // moves past it.
      const size_t eq = arg.find('=');
      std::string_view name = arg.substr(0, eq);
      std::string_view value;
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return mistake(std::string(name) + " needs a value");
      }
      if (std::string error = SetOption(name, value, options); !error.empty())
        return mistake(error);
    } else if (arg.starts_with("-") && arg != "-") {
      return mistake("unknown option " + args[i]);
    } else {
      positional.emplace_back(arg);
    }
  }
  const CommandSpec* form = positional.empty() ? nullptr : FindCommand(positional.front());
  if (help) {
    if (form != nullptr) return {std::nullopt, 0, CommandHelp(*form)};
    return {std::nullopt, 0, kUsage};
  }
  if (positional.empty()) return mistake("a command is needed");
  options.command = positional.front();
  options.args.assign(positional.begin() + 1, positional.end());
  if (form == nullptr) return mistake("unknown command " + options.command);
  if (options.args.size() < form->min_args || options.args.size() > form->max_args) {
    return mistake(options.command + (form->max_args == 0 ? std::string(" takes no arguments")
                                                          : " needs " + std::string(form->needs)));
  }
  if (std::string error = CheckCombination(*form, options); !error.empty()) return mistake(error);
  return {std::move(options), 0, ""};
}

}  // namespace plugin_host
