// state list | show | rm | mv and show -json on a state file, with no server (the plugin only for
// its schema).
#include "cli/state_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/state_file.h"
#include "support/temp_dir.h"

namespace plugin_host {
namespace {

using schema::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Every test starts from its own state file with the same four objects, because SetUp runs anew
// for each. Tests run a command through State and then read the file back with Addresses, so they
// judge what reached the disk.
class StateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no command runs on a path
    // without a directory.
    ASSERT_FALSE(dir_.path().empty());
    state_ = (dir_.path() / "s.json").string();
    StateObjects objects;
    // www goes in before mail, while the listing expected below has mail first. The order of
    // output therefore comes from the addresses and not from insertion.
    for (const char* name : {"www", "mail"}) {
      objects["powerdns_record." + std::string(name)] = {
          "powerdns_record", 0, "", "",
          Value::Object({{"id", Value::String(std::string(name) + ".example.com.:::A")},
                         {"ttl", Value::Int(300)}})};
    }
    objects["powerdns_zone.z"] = {"powerdns_zone", 0, "", "",
                                  Value::Object({{"name", Value::String("example.com.")}})};
    // SensitiveValuesAreMasked searches the output for this key text. Change both literals
    // together, or its search for the secret would pass without proving anything.
    objects["powerdns_tsigkey.t"] = {
        "powerdns_tsigkey", 0, "", "",
        Value::Object({{"algorithm", Value::String("hmac-sha256")},
                       {"key", Value::String("c2DduaJ7BP1oCRBkZM66CKI6")},
                       {"name", Value::String("t")}})};
    // The store lives only until SetUp returns. The commands share nothing with it but the file at
    // state_, which Save must have written by then.
    StateStore store(state_, std::move(objects));
    ASSERT_TRUE(store.Save());
  }
  struct Outcome {
    int status;
    std::string out, err;
  };
  // Splits the words as a command line would: {"state", "rm", "X"} becomes command "state" with
  // args {"rm", "X"}. The list must not be empty, since args[0] is read unchecked.
  Outcome State(std::vector<std::string> args, bool json = false) {
    Options options;
    options.command = args[0];
    options.args.assign(args.begin() + 1, args.end());
    options.state_path = state_;
    options.plugin_path = PLUGIN_EXECUTABLE;
    options.json = json;
    // gtest allows one capture per stream at a time, so each call collects both streams before it
    // returns. A return between here and the collection would make the next call abort.
    CaptureStdout();
    CaptureStderr();
    int status = options.command == "show" ? RunShow(options) : RunState(options);
    std::string out = GetCapturedStdout();
    return {status, out, GetCapturedStderr()};
  }
  // Reads the file again on every call. A state that cannot be read gives an empty list, which
  // fails any comparison with expected addresses.
  std::vector<std::string> Addresses() {
    auto state = ReadState(state_);
    std::vector<std::string> out;
    if (state) {
      for (const auto& [address, object] : *state) out.push_back(address);
    }
    return out;
  }

  support::TempDir dir_{"state-commands"};
  std::string state_;
};

TEST_F(StateCommandsTest, ListAndShow) {
  Outcome list = State({"state", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "powerdns_record.mail\npowerdns_record.www\npowerdns_tsigkey.t\npowerdns_zone.z\n");

  Outcome show = State({"state", "show", "powerdns_record.www"});
  EXPECT_EQ(show.status, 0);
  // Names are padded to the longest in the object, so "id" gets one extra space to line up with
  // "ttl".
  EXPECT_EQ(show.out,
            "# powerdns_record.www\n"
            "    id  = \"www.example.com.:::A\"\n"
            "    ttl = 300\n");
  Outcome missing = State({"state", "show", "powerdns_record.nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: powerdns_record.nope is not in the state " + state_ +
                             " (state list lists it)\n");

  // With "show" as the first word State calls RunShow with no further arguments, which prints the
  // whole state, unlike "state show ADDRESS" above.
  Outcome json = State({"show"}, true);
  EXPECT_EQ(json.status, 0);
  EXPECT_THAT(json.out, HasSubstr("\"format_version\": \"1.0\""));
  EXPECT_THAT(json.out,
              HasSubstr("{\"address\": \"powerdns_zone.z\", \"type\": \"powerdns_zone\""));
}

// The state holds a TSIG key's secret; what prints it shows it masked, as a plan does.
TEST_F(StateCommandsTest, SensitiveValuesAreMasked) {
  const std::string secret = "c2DduaJ7BP1oCRBkZM66CKI6";
  Outcome one = State({"state", "show", "powerdns_tsigkey.t"});
  EXPECT_EQ(one.status, 0) << one.err;
  // The padding follows "algorithm", the longest name here: three letters and seven spaces put the
  // equals sign in the same column.
  EXPECT_THAT(one.out, HasSubstr("key       = (sensitive)"));
  Outcome all = State({"show"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("# powerdns_tsigkey.t"));
  Outcome json = State({"show"}, true);
  EXPECT_EQ(json.status, 0) << json.err;
  // JSON gives null for the hidden value, and the "sensitive" list names the attribute, so a
  // reader can tell a masked value from one that is not set.
  EXPECT_THAT(json.out, HasSubstr("\"key\": null"));
  EXPECT_THAT(json.out, HasSubstr("\"sensitive\": [\"key\"]"));
  // Both streams of all three forms are searched, so the secret may not slip out through a warning
  // or an error either.
  for (const Outcome* o : {&one, &all, &json}) {
    EXPECT_THAT(o->out + o->err, Not(HasSubstr(secret)));
  }
}

TEST_F(StateCommandsTest, RemoveAndMoveWriteTheStateOrNothing) {
  Outcome rm = State({"state", "rm", "powerdns_record.www", "powerdns_record.mail"});
  EXPECT_EQ(rm.status, 0) << rm.err;
  EXPECT_THAT(rm.out,
              HasSubstr("powerdns_record.www: removed from the state; the object stays on the "
                        "server\n"));
  EXPECT_THAT(Addresses(), ElementsAre("powerdns_tsigkey.t", "powerdns_zone.z"));

  Outcome mv = State({"state", "mv", "powerdns_zone.z", "powerdns_zone.example"});
  EXPECT_EQ(mv.status, 0) << mv.err;
  EXPECT_EQ(mv.out, "powerdns_zone.z has moved to powerdns_zone.example\n");
  // ReadState also applies a journal lying beside the file, so this list alone would not show that
  // the file itself was rewritten. The two checks below do.
  EXPECT_THAT(Addresses(), ElementsAre("powerdns_tsigkey.t", "powerdns_zone.example"));
  // Written whole: no journal and no temporary file beside it.
  EXPECT_FALSE(std::filesystem::exists(state_ + ".journal"));
  EXPECT_FALSE(std::filesystem::exists(state_ + ".tmp"));
}

// The cases run on one state with no reset between them, so a refusal that did change something
// would also upset the cases after it.
TEST_F(StateCommandsTest, RefusalsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // In the first case the first address exists and only the second is missing. Removing www before
  // noticing that would leave half a change, so all addresses have to be checked before anything
  // is written.
  const Case kCases[] = {
      {{"state", "rm", "powerdns_record.www", "powerdns_record.nope"},
       "powerdns_record.nope is not in the state"},
      {{"state", "mv", "powerdns_record.nope", "powerdns_record.x"},
       "powerdns_record.nope is not in the state"},
      {{"state", "mv", "powerdns_record.www", "powerdns_zone.www"},
       "cannot move powerdns_record.www to powerdns_zone.www: a move keeps the type"},
      {{"state", "mv", "powerdns_record.www", "powerdns_record.mail"},
       "cannot move powerdns_record.www to powerdns_record.mail: the state holds both"},
      {{"state", "mv", "powerdns_record.www", "www"}, "www is no address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Outcome refused = State(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr(c.error));
    // The full list is compared, which catches an object lost as well as one renamed.
    EXPECT_THAT(Addresses(), ElementsAre("powerdns_record.mail", "powerdns_record.www",
                                         "powerdns_tsigkey.t", "powerdns_zone.z"));
  }
}

}  // namespace
}  // namespace plugin_host
