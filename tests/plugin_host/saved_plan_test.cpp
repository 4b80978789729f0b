// Saved plans: what the file holds (digests, never values), read back as written, and the
// differences that make apply refuse it.
#include "engine/saved_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/host_plans.h"
#include "support/temp_dir.h"

namespace plugin_host {
namespace {

using schema::Value;
using support::Changed;
using support::Record;
using support::Strings;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test a directory of its own, so the files written by one test can't be read by
// another.
class SavedPlanFile : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, which would otherwise write to a
  // path without a directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // Each call overwrites the same file, so a plan has to be read before the next one is written.
  // The stream is a temporary that closes at the end of its statement, which means the text is on
  // disk before the path is returned.
  std::string Write(const std::string& text) {
    std::string path = (dir_.path() / "plan").string();
    std::ofstream(path) << text;
    return path;
  }
  support::TempDir dir_{"saved-plan"};
};

TEST_F(SavedPlanFile, ReadsBackWhatItWrote) {
  SavedPlan plan;
  // The quotes in the path check that strings are escaped on writing and decoded on reading.
  plan.config_path = "/home/me/dns \"prod\".json";
  plan.config_sha256 = Sha256Hex("config");
  plan.state_path = "s.json";
  plan.state_sha256 = Sha256Hex("state");
  plan.targets = {"powerdns_record.www"};
  plan.replace = {"powerdns_record.www", "powerdns_zone.z"};
  plan.changes = {{"powerdns_record.www", "replace", Sha256Hex("1")},
                  {"powerdns_zone.z", "update", Sha256Hex("2")}};
  // The result has two layers: an error if the file can't be accepted, and within a success an
  // optional that is empty when the file is no saved plan. Hence the two checks before the fields
  // are read.
  auto read = ReadSavedPlan(Write(SavedPlanJson(plan)));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->config_path, plan.config_path);
  EXPECT_EQ((*read)->config_sha256, plan.config_sha256);
  EXPECT_EQ((*read)->state_path, plan.state_path);
  EXPECT_EQ((*read)->state_sha256, plan.state_sha256);
  EXPECT_EQ((*read)->targets, plan.targets);
  EXPECT_EQ((*read)->replace, plan.replace);
  EXPECT_FALSE((*read)->refresh_only);
  EXPECT_EQ((*read)->changes, plan.changes);

  // The second round covers the other value of refresh_only and an empty list of changes, which
  // must come back as empty and not count as damage.
  plan.refresh_only = true;
  plan.changes.clear();
  read = ReadSavedPlan(Write(SavedPlanJson(plan)));
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE((*read)->refresh_only);
  EXPECT_TRUE((*read)->changes.empty());
}

// The version member decides how a file is treated. Without it, or when the text isn't JSON at
// all, the answer is a success holding no plan, which leaves the caller free to read the file as
// something else. With it, the file claims to be a plan, and whatever is wrong becomes an error.
TEST_F(SavedPlanFile, AConfigurationIsNoPlanAndADamagedPlanIsNamed) {
  auto config = ReadSavedPlan(Write(R"({"provider": {}, "resources": {}})"));
  ASSERT_TRUE(config);
  EXPECT_FALSE(*config);
  auto not_json = ReadSavedPlan(Write("{\"resources\": "));
  ASSERT_TRUE(not_json);
  EXPECT_FALSE(*not_json);

  auto newer = ReadSavedPlan(Write(R"({"saved_plan_version": 2})"));
  ASSERT_FALSE(newer);
  EXPECT_THAT(newer.error().message(), HasSubstr("a saved plan of version 2"));
  // The version is a known one, but the paths and digests that a plan carries are absent.
  auto damaged = ReadSavedPlan(Write(R"({"saved_plan_version": 1, "changes": []})"));
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error().message(), HasSubstr("a damaged saved plan"));
}

// The values of a change go into its digest alone, which lets a later plan be compared with the
// saved one without keeping any value in the file.
TEST(SavedChangesTest, DigestsStandForTheValuesAndHoldNoSecret) {
  Value before = Record("r.", Strings({"a"})).With("secrets", Strings({"hunter2"}));
  Value after = Record("r.", Strings({"b"})).With("secrets", Strings({"hunter3"}));
  std::vector<Change> changes = {
      Changed(Action::kUpdate, "powerdns_record.r", before, after),
      Changed(Action::kNoChange, "powerdns_record.same", before, before),
  };
  std::vector<SavedChange> saved = SavedChanges(changes);
  ASSERT_EQ(saved.size(), 1u);  // no entry for what stays
  EXPECT_EQ(saved[0].address, "powerdns_record.r");
  EXPECT_EQ(saved[0].action, "update");
  // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(saved[0].sha256.size(), 64u);

  SavedPlan plan;
  plan.changes = saved;
  std::string text = SavedPlanJson(plan);
  EXPECT_THAT(text, Not(HasSubstr("hunter")));
  // Ordinary values must stay out of the file as well: "b" is the planned record and not a secret.
  EXPECT_THAT(text, Not(HasSubstr("\"b\"")));

  // Another planned value, another digest; the same values, the same digest.
  changes[0].planned = Record("r.", Strings({"c"})).With("secrets", Strings({"hunter3"}));
  EXPECT_NE(SavedChanges(changes)[0].sha256, saved[0].sha256);
  changes[0].planned = after;
  EXPECT_EQ(SavedChanges(changes)[0].sha256, saved[0].sha256);
  // The digest covers the prior value too, so a plan made from another starting point counts as
  // different even when it leads to the same result.
  changes[0].prior = Record("r.", Strings({"z"}));
  EXPECT_NE(SavedChanges(changes)[0].sha256, saved[0].sha256);
}

// An empty answer means that both lists agree; otherwise the text names one object, with what was
// planned and what would happen now. The digests here are plain short strings, since they are only
// compared with each other.
TEST(ChangesDifferTest, NamesTheFirstDifference) {
  const std::vector<SavedChange> saved = {{"powerdns_record.a", "update", "1"},
                                          {"powerdns_record.b", "create", "2"}};
  struct Case {
    std::vector<SavedChange> now;
    std::string differs;
  };
  // Changes are paired by address, so the swapped list in the second case is no difference. A
  // different action is reported as such; with the same action, a digest of "9" against "1" is
  // reported as other values. An object found on one side only is named in either direction: b is
  // missing now, and c was not planned.
  const Case kCases[] = {
      {saved, ""},
      {{saved[1], saved[0]}, ""},
      {{{"powerdns_record.a", "replace", "1"}, saved[1]},
       "powerdns_record.a: planned update, now replace"},
      {{{"powerdns_record.a", "update", "9"}, saved[1]},
       "powerdns_record.a: planned update, now update to other values"},
      {{saved[0]}, "powerdns_record.b: planned create, now nothing to do"},
      {{saved[0], saved[1], {"powerdns_record.c", "destroy", "3"}},
       "powerdns_record.c: nothing planned, now destroy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.differs);
    EXPECT_EQ(ChangesDiffer(saved, c.now), c.differs);
  }
}

// The digest of "abc" is a published example for SHA-256, so this checks the function against the
// standard and not against its own output. It also fixes the digits as lower case, which matters
// because digests are compared as text.
TEST(Sha256HexTest, KnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace plugin_host
