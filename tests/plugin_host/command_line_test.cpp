/*
 * Checks how the arguments of plugin-host, without the program's name, are turned into a
 * `CommandLine`. A usable command sets `options`; a mistake or a request for help or the version
 * leaves it empty and gives a text to print and an exit status instead. The tests therefore look
 * at `options` before reading through it, and compare mistakes by their full text.
 */
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugin_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An option's value may follow as the next argument or after an equals sign, and options may stand
// before the command, as in "--state=s.json apply".
TEST(CommandLine, OptionsTakeTheirValueEitherWay) {
  struct Case {
    std::vector<std::string> args;
    int parallelism;
    std::string state, config;
    int64_t lock_ms;
  };
  // Values not given show the defaults: parallelism 10, the state file plugin-host.state.json, no
  // configuration and no wait for the lock. 30s is held as 30000 ms, and destroy takes its
  // configuration either by position or with --config.
  const Case cases[] = {
      {{"plan", "c.json", "--parallelism", "5"}, 5, "plugin-host.state.json", "c.json", 0},
      {{"plan", "--parallelism=5", "c.json"}, 5, "plugin-host.state.json", "c.json", 0},
      {{"--state=s.json", "apply", "c.json", "--auto-approve"}, 10, "s.json", "c.json", 0},
      {{"refresh", "--lock-timeout=30s", "--state", "x.json"}, 10, "x.json", "", 30000},
      {{"destroy", "c.json"}, 10, "plugin-host.state.json", "c.json", 0},
      {{"destroy", "--config=c.json"}, 10, "plugin-host.state.json", "c.json", 0},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseCommandLine(c.args);
    // An assertion is needed here, since the lines below dereference `options`.
    ASSERT_TRUE(line.options) << c.args[0] << ": " << line.text;
    EXPECT_EQ(line.options->parallelism, c.parallelism) << c.args[0];
    EXPECT_EQ(line.options->state_path, c.state) << c.args[0];
    EXPECT_EQ(line.options->config_path, c.config) << c.args[0];
    EXPECT_EQ(line.options->lock_timeout.count(), c.lock_ms) << c.args[0];
  }
}

TEST(CommandLine, PlanningOptionsTakeOneDashOrTwo) {
  // One call mixes both dash forms and both ways of giving a value. -target is repeated, and its
  // values are collected in the order given, where a second value must not replace the first.
  CommandLine plan =
      ParseCommandLine({"plan", "c.json", "-out", "p.plan", "-target", "powerdns_record.a",
                        "--target=powerdns_zone.z", "-replace=powerdns_record.b", "-json"});
  ASSERT_TRUE(plan.options) << plan.text;
  EXPECT_EQ(plan.options->plan_out, "p.plan");
  EXPECT_EQ(plan.options->targets,
            (std::vector<std::string>{"powerdns_record.a", "powerdns_zone.z"}));
  EXPECT_EQ(plan.options->replace, std::vector<std::string>{"powerdns_record.b"});
  EXPECT_TRUE(plan.options->json);
  EXPECT_FALSE(plan.options->refresh_only);

  // The flag stands before the configuration, which must not be swallowed as its value.
  CommandLine refresh = ParseCommandLine({"apply", "-refresh-only", "c.json", "-state=s.json"});
  ASSERT_TRUE(refresh.options) << refresh.text;
  EXPECT_TRUE(refresh.options->refresh_only);
  EXPECT_EQ(refresh.options->state_path, "s.json");

  CommandLine validate = ParseCommandLine({"validate", "c.json"});
  ASSERT_TRUE(validate.options) << validate.text;
  EXPECT_EQ(validate.options->config_path, "c.json");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"state", "list"},
        {"state", "show", "powerdns_zone.z"},
        {"state", "rm", "powerdns_zone.z", "powerdns_record.a"},
        {"state", "mv", "powerdns_zone.z", "powerdns_zone.y"}}) {
    CommandLine state = ParseCommandLine(args);
    ASSERT_TRUE(state.options) << args[1] << ": " << state.text;
    // `args` keeps the subcommand and what follows it; the word "state" itself is dropped.
    EXPECT_EQ(state.options->args, std::vector<std::string>(args.begin() + 1, args.end()));
  }
}

// The cases cover arguments missing or left over, values out of range or unreadable, options that
// belong to other commands, and combinations that contradict each other.
TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  };
  // The status is 2 except where --detailed-exitcode is given to apply, which ends in 1. A flag
  // that takes no value is reported whole when it gets one, as in "unknown option
  // --auto-approve=yes".
  const Case cases[] = {
      {{}, "a command is needed", 2},
      {{"plan"}, "plan needs CONFIG", 2},
      {{"show", "x"}, "show takes no arguments", 2},
      {{"destroy", "a", "b"}, "destroy needs CONFIG", 2},
      {{"frobnicate"}, "unknown command frobnicate", 2},
      {{"plan", "c.json", "--parallelism"}, "--parallelism needs a value", 2},
      {{"plan", "c.json", "--parallelism=0"}, "--parallelism needs a number from 1 to 1000", 2},
      {{"plan", "c.json", "--bogus"}, "unknown option --bogus", 2},
      {{"plan", "c.json", "--auto-approve=yes"}, "unknown option --auto-approve=yes", 2},
      {{"refresh", "--lock-timeout", "soon"},
       "--lock-timeout needs a duration, as 30s, 500ms or 2m",
       2},
      {{"plan", "c.json", "--auto-approve"}, "--auto-approve belongs to apply and destroy", 2},
      {{"apply", "c.json", "--detailed-exitcode"}, "--detailed-exitcode belongs to plan", 1},
      {{"adopt", "z."}, "adopt needs --config-out FILE", 2},
      {{"plan", "a.json", "--config", "b.json"},
       "give the configuration once, as CONFIG or with --config",
       2},
      {{"apply", "c.json", "-out", "p"}, "-out belongs to plan", 2},
      {{"plan", "c.json", "-target", "www"},
       "-target needs an address, TYPE.NAME, as powerdns_zone.example",
       2},
      {{"plan", "c.json", "-refresh-only", "-replace", "powerdns_zone.z"},
       "-refresh-only changes no object: it goes without -target and -replace",
       2},
      {{"refresh", "-json"}, "-json belongs to plan and show", 2},
      {{"destroy", "-replace", "powerdns_zone.z"}, "-replace belongs to plan and apply", 2},
      {{"validate"}, "validate needs CONFIG", 2},
      {{"state"}, "state needs a subcommand", 2},
      {{"state", "frob"}, "state needs list, show, rm or mv, not frob", 2},
      {{"state", "list", "x"}, "state list takes no arguments", 2},
      {{"state", "mv", "powerdns_zone.z"}, "state mv needs FROM TO", 2},
      {{"state", "rm"}, "state rm needs ADDRESS...", 2},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_FALSE(line.options);
    // The comparison is exact, so the program's name in front, the hint at the end and the newline
    // are part of what is fixed here.
    EXPECT_EQ(line.text,
              "plugin-host: " + c.message + " (plugin-host --help lists the commands)\n");
    // The label is the message and not `args[0]`, because the first case has no arguments at all.
    EXPECT_EQ(line.status, c.status) << c.message;
  }
}

TEST(CommandLine, HelpForTheToolAndForEachCommand) {
  CommandLine all = ParseCommandLine({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_THAT(all.text, HasSubstr("Commands:"));
  EXPECT_THAT(all.text, HasSubstr("--lock-timeout"));

  // Help for one command lists the options that fit it: --detailed-exitcode belongs to plan and is
  // shown, --auto-approve does not and must be absent, as must the general list of commands.
  CommandLine plan = ParseCommandLine({"plan", "--help"});
  EXPECT_FALSE(plan.options);
  EXPECT_EQ(plan.status, 0);
  EXPECT_THAT(plan.text, HasSubstr("Usage: plugin-host plan CONFIG [options]"));
  EXPECT_THAT(plan.text, HasSubstr("--detailed-exitcode"));
  EXPECT_THAT(plan.text, Not(HasSubstr("--auto-approve")));
  EXPECT_THAT(plan.text, Not(HasSubstr("Commands:")));

  // The short form works too, and the request may come before the command. Nor does the missing
  // --config-out count as a mistake once help is asked for.
  CommandLine adopt = ParseCommandLine({"-h", "adopt"});
  EXPECT_THAT(adopt.text, HasSubstr("Usage: plugin-host adopt ZONE --config-out FILE [options]"));
  EXPECT_THAT(adopt.text, HasSubstr("--config-out FILE"));

  // import and adopt each have an option for the configuration they produce, and the help must not
  // mix them up.
  CommandLine import = ParseCommandLine({"import", "--help"});
  EXPECT_THAT(import.text, HasSubstr("--print-config"));
  EXPECT_THAT(import.text, Not(HasSubstr("--config-out")));

  CommandLine version = ParseCommandLine({"--version"});
  // Help and version are answered through `text` as mistakes are, so the status 0 is what tells
  // them apart.
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, VersionText() + "\n");
  EXPECT_THAT(version.text, HasSubstr("plugin-host 0.1.0"));
}

}  // namespace
}  // namespace plugin_host
