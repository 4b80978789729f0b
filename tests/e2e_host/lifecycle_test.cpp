// plugin-host end to end against the real PowerDNS server on both backends: the lifecycle a user
// runs (apply, plan again, change, import, destroy) and 200 record sets, both with the host's
// default of ten at once (on sqlite3 the server refuses some concurrent changes with 500
// "database is locked", which the plugin tries again); approval on a terminal, plan's detailed
// exit codes, configurations it refuses, and both transports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "absl/strings/str_join.h"
#include "base/quote.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace e2e_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using RRSet = ServerSet;
using HostTest = HostFixture;

// The lifecycle and load tests, on each backend of the oldest and the newest release.
using BackendHostTest = ServerHostFixture;

// Each TEST_P below runs once per server listed here. ServerHostFixture passes the parameter on
// through server(), which SetUp uses to pick the shared server, so the test bodies never name a
// backend.
INSTANTIATE_TEST_SUITE_P(Servers, BackendHostTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3,
                                                               support::Backend::kPostgresql},
                                                              support::kOldestAndNewest)),
                         support::ServerParamName());

// Four objects, a zone and three record sets, of which only the www set varies. Two configurations
// for the same zone therefore differ in exactly one object, which the counts "1 to change" and "3
// objects unchanged" rely on. `www_records` is pasted into the JSON array as it stands, so each
// address must bring its own double quotes.
std::string LifecycleConfig(const std::string& zone, int www_ttl,
                            const std::string& www_records = R"("192.0.2.1", "192.0.2.2")") {
  // Numbered arguments let the one zone name fill every place. The TXT content holds quotes, angle
  // brackets and an ampersand on purpose: these are characters that a JSON writer may escape, and
  // the plan has to print them unescaped.
  return absl::StrFormat(R"({
  "resources": {
    "powerdns_zone.example": {
      "name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s", "ns2.%1$s"]
    },
    "powerdns_record.www": {
      "zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": %2$d,
      "records": [%3$s]
    },
    "powerdns_record.mx": {
      "zone": "%1$s", "name": "%1$s", "type": "MX", "ttl": 3600, "records": ["10 mail.%1$s"]
    },
    "powerdns_record.txt": {
      "zone": "%1$s", "name": "%1$s", "type": "TXT", "ttl": 300, "records": ["\"hello <world> & co\""]
    }
  }
})",
                         zone, www_ttl, www_records);
}

// The steps depend on their order: the first apply writes the default state file in dir_, and the
// later plans, the update and the destroy all start from it. Only the import works on a state file
// of its own.
TEST_P(BackendHostTest, FullLifecycle) {
  const std::string zone = support::UniqueZone("lifecycle");
  WriteText(dir_ / "config.json", LifecycleConfig(zone, 300));

  // With --detailed-exitcode a plan that has changes ends with 2, not 0. The plain plan further
  // down has a change as well and still ends with 0.
  HostRun plan = Host({"plan", "--detailed-exitcode", "config.json"});
  ASSERT_EQ(plan.status, 2) << plan.all();
  EXPECT_THAT(plan.out, HasSubstr("# powerdns_zone.example will be created"));
  // The spaces are part of the check. Names are padded to the longest one shown, soa_edit_api with
  // 12 characters, so the two letters of id are followed by 11 spaces before the equals sign.
  EXPECT_THAT(plan.out, HasSubstr("id           = (known after apply)"));
  // Not configured: the server's default, which the apply brings.
  EXPECT_THAT(plan.out, HasSubstr("soa_edit_api = (known after apply)"));
  // Text as the configuration has it, not as JSON escapes it.
  EXPECT_THAT(plan.out, HasSubstr(R"(+ records = ["\"hello <world> & co\""])"));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 4 to add, 0 to change, 0 to replace, 0 to destroy."));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json")) << "plan wrote a state";

  // No --parallelism is given, so this apply runs with the host's default. The relative log path
  // ends up in dir_, because the runner changes to that directory before it starts the program.
  HostRun apply = Host({"apply", "config.json", "--auto-approve", "--log", "plugin.log"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out, HasSubstr("Apply complete: 4 added, 0 changed, 0 replaced, 0 destroyed."));
  EXPECT_THAT(ReadText(dir_ / "plugin.log"), HasSubstr("[INFO] Created PowerDNS Record with ID"));
  // Host() searches only the captured output and error text for the key, so the log file needs a
  // check of its own.
  EXPECT_THAT(ReadText(dir_ / "plugin.log"), Not(HasSubstr(pdns_->api_key())));
  // The server is read directly, so what plugin-host reports about its own work is compared with
  // what really arrived.
  auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  // Indexing the map with a missing key yields an empty ServerSet, so an absent record set shows
  // up as a failed comparison and not as a crash. The optional itself must be checked before it is
  // dereferenced.
  EXPECT_EQ((*sets)[zone + " NS"].records, (std::set<std::string>{"ns1." + zone, "ns2." + zone}));
  EXPECT_EQ((*sets)["www." + zone + " A"].records,
            (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ((*sets)["www." + zone + " A"].ttl, 300);
  EXPECT_EQ((*sets)[zone + " MX"].records, (std::set<std::string>{"10 mail." + zone}));
  // The double quotes belong to the TXT content: the escaped quotes in the JSON decode to real
  // ones, and the server gives them back as part of the record.
  EXPECT_EQ((*sets)[zone + " TXT"].records, (std::set<std::string>{"\"hello <world> & co\""}));

  // The same command as at the start, now with status 0. Unchanged objects are only counted, so
  // the name of the www set must not appear in the output.
  HostRun again = Host({"plan", "--detailed-exitcode", "config.json"});
  ASSERT_EQ(again.status, 0) << again.all();
  EXPECT_THAT(again.out, HasSubstr("4 objects unchanged.\nNo changes"));
  EXPECT_THAT(again.out, Not(HasSubstr("powerdns_record.www")));
  EXPECT_THAT(again.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  WriteText(dir_ / "config.json", LifecycleConfig(zone, 600, R"("192.0.2.1", "192.0.2.3")"));
  HostRun replan = Host({"plan", "config.json"});
  ASSERT_EQ(replan.status, 0) << replan.all();
  EXPECT_THAT(replan.out, HasSubstr("# powerdns_record.www will be updated in place"));
  // The line end in the expected text rules out any remark after the new value.
  EXPECT_THAT(replan.out, HasSubstr("~ ttl     = 300 -> 600\n"));
  EXPECT_THAT(replan.out, HasSubstr("  ~ records = [\n"
                                    "      - \"192.0.2.2\"\n"
                                    "      + \"192.0.2.3\"\n"
                                    "        (1 unchanged element)\n"
                                    "    ]\n"));
  EXPECT_THAT(replan.out, HasSubstr("3 objects unchanged."));
  EXPECT_THAT(replan.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));
  HostRun update = Host({"apply", "config.json", "--auto-approve"});
  ASSERT_EQ(update.status, 0) << update.all();
  EXPECT_THAT(update.out, HasSubstr("0 added, 1 changed, 0 replaced, 0 destroyed"));
  sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets);
  EXPECT_EQ((*sets)["www." + zone + " A"].ttl, 600);
  EXPECT_EQ((*sets)["www." + zone + " A"].records,
            (std::set<std::string>{"192.0.2.1", "192.0.2.3"}));

  const std::string import_id = absl::StrFormat(R"({"zone":"%s","id":"www.%s:::A"})", zone, zone);
  // The default state already holds powerdns_record.www, and the destroy below must still find its
  // four objects there, so the import writes to another file.
  HostRun imported = Host({"--state", "imported.json", "import", "powerdns_record.www", import_id});
  ASSERT_EQ(imported.status, 0) << imported.all();
  HostRun shown = Host({"--state", "imported.json", "show"});
  ASSERT_EQ(shown.status, 0) << shown.all();
  EXPECT_THAT(shown.out, HasSubstr("id      = \"www." + zone + ":::A\""));
  EXPECT_THAT(shown.out, HasSubstr("records = [\"192.0.2.1\", \"192.0.2.3\"]"));
  EXPECT_THAT(shown.out, HasSubstr("ttl     = 600"));
  // The imported record set matches the configuration, so a plan from that state keeps it.
  WriteText(dir_ / "www.json", absl::StrFormat(R"({"resources": {"powerdns_record.www": {
      "zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 600,
      "records": ["192.0.2.3", "192.0.2.1"]}}})",
                                               zone));
  HostRun imported_plan = Host({"--state", "imported.json", "plan", "www.json"});
  ASSERT_EQ(imported_plan.status, 0) << imported_plan.all();
  EXPECT_THAT(imported_plan.out,
              HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 0 to destroy."));

  // No configuration is given: the objects to destroy come from the state file, and the server's
  // URL and key from the environment that the fixture sets up.
  HostRun destroy = Host({"destroy", "--auto-approve"});
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out, HasSubstr("Plan: 0 to add, 0 to change, 0 to replace, 4 to destroy."));
  EXPECT_THAT(destroy.out, HasSubstr("\nDestroy complete: 4 destroyed.\n"));
  // The match is case-sensitive and covers the whole output: a destroy must report in its own
  // words and not borrow the headings of apply.
  EXPECT_THAT(destroy.out, Not(HasSubstr("Apply")));
  EXPECT_FALSE(ZoneOnServer(zone)) << "the zone is still on the server";
  // The destroy must also have taken its four objects out of the state, or show would still list
  // them.
  HostRun empty = Host({"show"});
  EXPECT_THAT(empty.out, HasSubstr("holds no objects"));
}

// Ten at once, as the host runs them by default: every record set arrives, and every one goes.
TEST_P(BackendHostTest, TwoHundredRecordSetsTenAtOnce) {
  // Counts the record sets only. The zone is one more object, which is why the totals below are
  // kSets + 1, that is 201.
  constexpr int kSets = 200;
  const std::string zone = support::UniqueZone("many");
  // Both the configuration and the expected records come from this function, so they cannot drift
  // apart. The remainder keeps the last number within 1 to 250 for any non-negative i; here set 0
  // gets .1 and set 199 gets .200, so no two sets hold the same addresses and a mix-up would be
  // noticed.
  auto addresses = [](int i) {
    return std::set<std::string>{absl::StrFormat("192.0.2.%d", i % 250 + 1),
                                 absl::StrFormat("198.51.100.%d", i % 250 + 1)};
  };
  WriteText(dir_ / "config.json", ManySetsConfig("many", zone, kSets, addresses));

  HostRun apply = Host({"apply", "config.json", "--auto-approve", "--parallelism", "10"});
  ASSERT_EQ(apply.status, 0) << apply.all();
  EXPECT_THAT(apply.out,
              HasSubstr(absl::StrFormat("Apply complete: %d added, 0 changed", kSets + 1)));
  EXPECT_THAT(apply.all(), Not(HasSubstr("Error")));
  // Retries (sqlite3 refuses some concurrent writes) are counted per object, not shown one by one.
  EXPECT_THAT(apply.err, Not(HasSubstr("; try ")));
  // One read of the zone serves all 200 comparisons.
  auto sets = ZoneOnServer(zone);
  ASSERT_TRUE(sets) << "the zone is not on the server";
  for (int i = 0; i < kSets; ++i) {
    const std::string key = absl::StrFormat("r%d.%s A", i, zone);
    // Checked before the map is indexed, because indexing would insert an empty set and hide the
    // difference between a missing record set and one with wrong records.
    ASSERT_TRUE(sets->contains(key)) << key << " is not on the server";
    EXPECT_EQ((*sets)[key].records, addresses(i)) << key;
  }

  HostRun destroy = Host({"destroy", "--auto-approve", "--parallelism", "10"});
  ASSERT_EQ(destroy.status, 0) << destroy.all();
  EXPECT_THAT(destroy.out,
              HasSubstr(absl::StrFormat("Destroy complete: %d destroyed.", kSets + 1)));
  EXPECT_FALSE(ZoneOnServer(zone)) << "the zone is still on the server";
}

// Covers both kinds of mistake: text that is no valid JSON, and valid JSON that does not fit the
// schema, where the message also gives the path to the attribute. Each must stop the run before it
// prints a plan or writes a state.
TEST_F(HostTest, BadConfigurationIsNamedAndChangesNothing) {
  struct Case {
    const char* name;
    // A std::string and not a literal, because the deeply nested case is put together at run time.
    std::string config;
    const char* message;
  };
  // Lines and columns count from 1; columns in characters ("é" is one).
  const Case kCases[] = {
      {"not JSON", R"({"resources": {)",
       "Error: config.json:1:16: not valid JSON: expected a member name in double quotes, found "
       "the "
       "end of the text"},
      {"comma before a brace",
       "{\n  \"resources\": {\n    \"powerdns_zone.z\": {\"kind\": \"é\",}\n  }\n}",
       "Error: config.json:3:37: not valid JSON: expected a member name in double quotes, found "
       "'}'"},
      {"missing comma", "{\"provider\": {}\n \"resources\": {}}",
       "Error: config.json:2:2: not valid JSON: expected ',' or '}' after a member, found '\"'"},
      {"open string", "{\"provider\": {\"server_url\": \"http://x}}",
       "Error: config.json:1:29: not valid JSON: the string that begins here has no closing double "
       "quote"},
      {"nested 100,000 deep",
       R"({"resources": {"powerdns_zone.z": {"masters": )" + std::string(100'000, '[') +
           std::string(100'000, ']') + "}}}",
       "Error: config.json: not valid JSON: nested too deeply (more than 1024 levels)"},
      {"unknown type", R"({"resources": {"powerdns_view.x": {}}})",
       R"(Error: config.json:1:16: resources."powerdns_view.x": unknown resource type "powerdns_view")"},
      {"string for a number",
       R"({"resources": {"powerdns_record.www": {"zone": "a.", "name": "www.a.", "type": "A",
           "ttl": "300", "records": ["192.0.2.1"]}}})",
       R"(Error: config.json:2:19: resources."powerdns_record.www".ttl: a number is required)"},
      {"number in a set",
       R"({"resources": {"powerdns_record.www": {"records": ["192.0.2.1", 7]}}})",
       R"(Error: config.json:1:65: resources."powerdns_record.www".records[1]: a string is required)"},
      {"unknown attribute", R"({"resources": {"powerdns_zone.z": {"nameserver": []}}})",
       R"(Error: config.json:1:36: resources."powerdns_zone.z".nameserver: unknown attribute)"},
      {"attribute given twice",
       "{\"resources\": {\"powerdns_zone.z\": {\"kind\": \"a\",\n  \"kind\": \"b\"}}}",
       R"(Error: config.json:2:3: resources."powerdns_zone.z".kind: given twice)"},
      {"provider type", R"({"provider": {"insecure_https": "yes"}})",
       R"(Error: config.json:1:33: provider.insecure_https: a bool (true or false) is required)"},
  };
  // Every round overwrites config.json, and none may leave a state file, so no case influences the
  // next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText(dir_ / "config.json", c.config);
    // Approval is given in advance, so the configuration alone can be what stops the apply.
    // Without it the run could end at the missing approval, which has exit status 2.
    HostRun run = Host({"apply", "--auto-approve", "config.json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json"));
  }
}

// A zone and one A record set in it: the two objects behind the counts of 2 in the approval test,
// and a configuration that always has changes for the exit code test, which never applies it.
std::string ZoneWithOneRecordSet(const std::string& zone) {
  return absl::StrFormat(R"({"resources": {
    "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
    "powerdns_record.www": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 60,
                            "records": ["192.0.2.7"]}
  }})",
                         zone);
}

// validate asks no server: here none listens at the configured URL, and the environment
// holds no PDNS_ variable.
TEST_F(HostTest, ValidateNeedsNoServerAndNamesEveryProblem) {
  const std::string zone = support::UniqueZone("validate");
  // Builds the members of "resources" without the braces around them, so that the good file can
  // put a provider block beside them and the bad one can leave it out. Only the address of the www
  // set varies.
  auto resources = [&](const std::string& www_address) {
    return absl::StrFormat(
        R"("powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
           "powerdns_record.www": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 300,
                                   "records": ["%2$s"]})",
        zone, www_address);
  };
  WriteText(dir_ / "good.json",
            absl::StrFormat(R"({"provider": {"server_url": "http://127.0.0.1:1", "api_key": "k"},
                                "resources": {%s}})",
                            resources("192.0.2.1")));
  // Calls RunHost and not Host(), which would add the fixture's PDNS_ variables again. With an
  // empty list, HostCommand only drops those of the test process.
  HostRun good = RunHost({"validate", "good.json"}, dir_.string(), {});
  EXPECT_EQ(good.status, 0) << good.all();
  // Compared as a whole, so any further line on standard output fails the test.
  EXPECT_EQ(good.out, "The configuration good.json is valid: 2 resources.\n");

  // Two unrelated mistakes in one file: no provider block, and an address with three numbers where
  // IPv4 has four. One run has to report both and not stop at the first.
  WriteText(dir_ / "bad.json", absl::StrFormat(R"({"resources": {%s}})", resources("1.2.3")));
  HostRun bad = RunHost({"validate", "bad.json"}, dir_.string(), {});
  EXPECT_EQ(bad.status, 1) << bad.all();
  EXPECT_THAT(bad.err, HasSubstr("\"server_url\": required field is not set"));
  EXPECT_THAT(bad.err, HasSubstr("A content \"1.2.3\" is no IPv4 address"));
  EXPECT_THAT(bad.err, HasSubstr("with powerdns_record.www, attribute records"));
  // The fixture's server is running all the same and can be asked. A status of 404 proves that it
  // answered, whereas a failed request would give 0.
  EXPECT_EQ(ZoneDocument(zone).status, 404);
}

// The refused and cancelled runs come first, as they check that neither zone nor state exists. The
// destroy runs at the end need what the one approved apply has created.
TEST_F(HostTest, ChangesNeedAYesOnATerminalOrAutoApprove) {
  const std::string zone = support::UniqueZone("approval");
  WriteText(dir_ / "config.json", ZoneWithOneRecordSet(zone));
  const auto state = dir_ / "plugin-host.state.json";

  // Without a terminal and without --auto-approve, nothing starts.
  for (const char* command : {"apply", "destroy"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    // destroy takes its objects from the state, so only apply is given the configuration.
    if (std::string_view(command) == "apply") args.push_back("config.json");
    HostRun run = Host(args);
    // A run that cannot ask ends with 2, while one that was asked and got no "yes" ends with 1, as
    // the loop below expects.
    EXPECT_EQ(run.status, 2) << run.all();
    EXPECT_THAT(run.err, HasSubstr(std::string("Error: ") + command +
                                   " asks for approval on a terminal; without one, give "
                                   "--auto-approve. Nothing was changed."));
    EXPECT_EQ(run.out, "");
  }

  // On a terminal every answer but "yes" cancels, after the plan was shown; so do Ctrl-C and
  // Ctrl-D (end of input) at the prompt.
  for (const char* answer : {"no", "y", "YES", "", "\x03", "\x04"}) {
    SCOPED_TRACE(absl::StrFormat("answer %s", base::Quote(answer)));
    // The answer is typed with Enter after it, so the empty one is Enter alone. The control
    // characters depend on the pseudo-terminal, which turns \x03 into an interrupt signal and \x04
    // at the start of a line into end of input; through a pipe they would be plain bytes.
    HostRun run = HostOnTerminal({"apply", "config.json", "--parallelism", "1"}, answer);
    EXPECT_EQ(run.status, 1) << run.out;
    // Both literals form one expected string, so the question must follow directly on the plan's
    // last line. RunHostOnTerminal waits for "goes ahead: " by default: if the wording of the
    // question changes, its default must change too, or nothing is typed and the run is killed at
    // the time limit.
    EXPECT_THAT(run.out, HasSubstr("Plan: 2 to add, 0 to change, 0 to replace, 0 to destroy.\n"
                                   "Apply these changes? Only \"yes\" goes ahead: "));
    EXPECT_THAT(run.out, HasSubstr("\nApply cancelled: nothing was changed.\n"));
    if (std::string_view(answer) == "\x03") {
      EXPECT_THAT(run.out, HasSubstr("plugin-host: interrupted"));
    }
    EXPECT_FALSE(ZoneOnServer(zone)) << "a cancelled apply created the zone";
    EXPECT_FALSE(std::filesystem::exists(state)) << "a cancelled apply wrote the state";
  }

  // Blanks around the answer are ignored, but its case is not: "YES" was among the answers that
  // cancel.
  HostRun apply = HostOnTerminal({"apply", "config.json", "--parallelism", "1"}, " yes ");
  // `out` alone is enough for the message, since on a terminal standard error arrives in it as
  // well.
  ASSERT_EQ(apply.status, 0) << apply.out;
  EXPECT_THAT(apply.out, HasSubstr("Apply complete: 2 added, 0 changed, 0 replaced, 0 destroyed."));
  // The progress count, on the terminal's last line, rewritten in place.
  EXPECT_THAT(apply.out, HasSubstr("\r\033[KPlanning [2/2]"));
  // The carriage return goes back to the start of the line and the escape sequence erases the rest
  // of it, so each count replaces the one before. RunHostOnTerminal drops a carriage return only
  // where a line feed follows, so these survive.
  EXPECT_THAT(apply.out, HasSubstr("\r\033[KApplying [2/2]"));
  ASSERT_TRUE(ZoneOnServer(zone));
  EXPECT_EQ((*ZoneOnServer(zone))["www." + zone + " A"].records,
            (std::set<std::string>{"192.0.2.7"}));

  // No changes: nothing to ask.
  HostRun again = HostOnTerminal({"apply", "config.json"}, "");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr("2 objects unchanged."));
  // Without the prompt the runner never types its answer, so the run has to come to its end by
  // itself.
  EXPECT_THAT(again.out, Not(HasSubstr("goes ahead")));
  EXPECT_THAT(again.out, HasSubstr("\r\033[KRefreshing [2/2]"));

  // A destroy asks in the same way, and a refusal must leave the server as it was.
  HostRun kept = HostOnTerminal({"destroy", "--parallelism", "1"}, "no");
  EXPECT_EQ(kept.status, 1) << kept.out;
  EXPECT_THAT(kept.out, HasSubstr("Destroy these 2 objects? Only \"yes\" goes ahead: "));
  EXPECT_THAT(kept.out, HasSubstr("Destroy cancelled: nothing was changed."));
  EXPECT_TRUE(ZoneOnServer(zone)) << "a cancelled destroy deleted the zone";

  HostRun destroy = HostOnTerminal({"destroy", "--parallelism", "1"}, "yes");
  EXPECT_EQ(destroy.status, 0) << destroy.out;
  EXPECT_THAT(destroy.out, HasSubstr("Destroy complete: 2 destroyed."));
  EXPECT_FALSE(ZoneOnServer(zone));
}

TEST_F(HostTest, DetailedExitCodeTellsChangesFromErrors) {
  const std::string zone = support::UniqueZone("exitcode");
  // changes.json is never applied, so it has changes in every case that plans it. missing.json is
  // deliberately not written.
  WriteText(dir_ / "changes.json", ZoneWithOneRecordSet(zone));
  WriteText(dir_ / "empty.json", R"({"resources": {}})");
  WriteText(dir_ / "broken.json", R"({"resources": {)");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 can mean two things. With --detailed-exitcode it stands for changes, as in the first
  // case, and every mistake gives 1. Without that flag a wrong command line gives 2, as in the
  // last case, where plan is given an option that belongs to apply.
  const Case kCases[] = {
      {{"plan", "--detailed-exitcode", "changes.json"}, 2},
      {{"plan", "--detailed-exitcode", "empty.json"}, 0},
      {{"plan", "changes.json"}, 0},
      {{"plan", "--detailed-exitcode", "broken.json"}, 1},
      {{"plan", "--detailed-exitcode", "missing.json"}, 1},
      // A mistake on the command line must not read as "changes" either.
      {{"plan", "--detailed-exitcode"}, 1},
      {{"plan", "--detailed-exitcode", "--parallelism", "0", "changes.json"}, 1},
      {{"apply", "--detailed-exitcode", "changes.json"}, 1},
      {{"plan", "--auto-approve", "changes.json"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrJoin(c.args, " "));
    HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status) << run.all();
  }
  // One look after all cases is enough, as none of them may have created the zone.
  EXPECT_FALSE(ZoneOnServer(zone));
}

// The two objects differ only in letter case, "WWW" against "www" and "a" against "A". DNS ignores
// case in names, so both mean one record set, and the message names it with the name in lower case
// and the type in upper case.
TEST_F(HostTest, TwoObjectsForOneRecordSetAreRefusedAtPlan) {
  const std::string zone = support::UniqueZone("shared");
  WriteText(dir_ / "config.json", absl::StrFormat(R"({"resources": {
    "powerdns_zone.z": {"name": "%1$s", "kind": "Native", "nameservers": ["ns1.%1$s"]},
    "powerdns_record.first": {"zone": "%1$s", "name": "www.%1$s", "type": "A", "ttl": 60,
                              "records": ["192.0.2.1"]},
    "powerdns_record.second": {"zone": "%1$s", "name": "WWW.%1$s", "type": "a", "ttl": 60,
                               "records": ["192.0.2.2"]}
  }})",
                                                  zone));
  // The flags make the status meaningful: with --detailed-exitcode, 1 cannot be mistaken for a
  // plan with changes, and with --auto-approve the apply cannot have stopped for want of approval.
  // The list is copied for each round because the file name is appended to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"plan", "--detailed-exitcode"},
                                        std::vector<std::string>{"apply", "--auto-approve"}}) {
    SCOPED_TRACE(args[0]);
    args.push_back("config.json");
    HostRun run = Host(args);
    EXPECT_EQ(run.status, 1) << run.all();
    EXPECT_THAT(run.err,
                HasSubstr(absl::StrFormat(
                    "Error: powerdns_record.first and powerdns_record.second manage the same "
                    "record set (zone \"%1$s\", name \"www.%1$s\", type \"A\")",
                    zone)));
    EXPECT_THAT(run.out, Not(HasSubstr("Plan:")));
  }
  EXPECT_FALSE(ZoneOnServer(zone));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plugin-host.state.json"));
}

// A state file nested past the reader's bound is named as such, and left as it is.
TEST_F(HostTest, DeeplyNestedStateIsRefused) {
  // Every bracket is closed, so the text is well-formed JSON and its depth is the only reason to
  // refuse it.
  const std::string state = R"({"version": 1, "resources": )" + std::string(100'000, '[') +
                            std::string(100'000, ']') + "}";
  WriteText(dir_ / "plugin-host.state.json", state);
  HostRun run = Host({"show"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("plugin-host.state.json: not valid JSON: nested too deeply (more "
                                 "than 1024 levels)"));
  std::ifstream in(dir_ / "plugin-host.state.json");
  // The default-constructed second iterator marks the end of the stream, so the whole file is
  // compared and even a partial rewrite would be noticed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), state);
}

TEST_F(HostTest, SchemaOverBothTransports) {
  // The plugin, behind a script that notes whether plugin-host handed it a client certificate:
  // without one it serves plain gRPC, and plugin-host refuses a handshake that disagrees.
  const std::filesystem::path plugin = dir_ / "plugin.sh";
  // The shell expansion yields "certificate" when the variable is set and not empty, and nothing
  // otherwise. The note goes to a file beside the script, not to standard output, and each start
  // overwrites it, so the second round cannot read the first one's note. exec then puts the plugin
  // in the shell's place, with the same process ID and open streams.
  WriteText(plugin, absl::StrFormat("#!/bin/sh\n"
                                    "echo \"${PLUGIN_CLIENT_CERT:+certificate}\" >\"$0.seen\"\n"
                                    "exec '%s' \"$@\"\n",
                                    PLUGIN_EXECUTABLE));
  // A file written through an ofstream has no execute permission, and without it the script could
  // not be started.
  std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
  for (bool mtls : {true, false}) {
    SCOPED_TRACE(mtls ? "mutual TLS" : "plain");
    std::vector<std::string> args = {"--plugin", plugin.string(), "schema"};
    // Mutual TLS is what plugin-host uses unless told otherwise, so only the plain round needs a
    // flag.
    if (!mtls) args.push_back("--no-mtls");
    HostRun run = Host(args);
    ASSERT_EQ(run.status, 0) << run.all();
    // echo ends its line in both cases, so the note of the plain round is a lone line end and not
    // an empty file.
    EXPECT_EQ(ReadText(dir_ / "plugin.sh.seen"), mtls ? "certificate\n" : "\n");
    EXPECT_THAT(run.out, HasSubstr("resource powerdns_record (schema version 0)"));
    // Types are printed in their JSON form, a set of strings being an array of two words.
    EXPECT_THAT(run.out, HasSubstr("records           [\"set\",\"string\"]  required"));
    // PDNS_API_KEY is set, so the provider declares api_key optional.
    EXPECT_THAT(run.out, HasSubstr("api_key         \"string\"          optional"));
  }
}

}  // namespace
}  // namespace e2e_host
