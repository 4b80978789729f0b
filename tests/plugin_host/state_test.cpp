/*
 * Checks that state survives runs that end badly and that two runs cannot write it at once.
 * Changes made through a store land in a journal beside the state file, reading merges the two,
 * and a save folds them into one file and drops the journal. The lock tests fork a child that
 * really holds the lock, since the rule under test is one between processes. The remaining tests
 * cover the written forms of durations and the moves that give stored objects new addresses. The
 * fixture gives each test its own directory, and the state file does not exist until a store saves
 * it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "engine/config_file.h"
#include "engine/state_file.h"
#include "engine/state_lock.h"
#include "support/temp_dir.h"

namespace plugin_host {
namespace {

using std::chrono::milliseconds;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    path_ = (dir_ / "s.json").string();
  }

  // The id and the name are the same text, independent of the address the object is stored under.
  // After a move, "powerdns_zone.b=a." thus shows that the old object arrived at the new address.
  static StoredObject Zone(const std::string& id) {
    return {"powerdns_zone", 0, "", "",
            schema::Value::Object(
                {{"id", schema::Value::String(id)}, {"name", schema::Value::String(id)}})};
  }
  // Gives each object as "ADDRESS=ID" with a space after it, the last one included, so expected
  // texts end in a space.
  static std::string Ids(const StateObjects& objects) {
    std::string out;
    for (const auto& [address, object] : objects) {
      out += address + "=" + object.value.Get("id").str() + " ";
    }
    return out;
  }
  std::string Read() {
    auto state = ReadState(path_);
    // The message is evaluated only when the check fails, so error() is not asked of a good
    // result. The check is not fatal, as a function returning a string cannot use ASSERT; the
    // caller gets "" instead.
    EXPECT_TRUE(state) << state.error().message();
    return state ? Ids(*state) : "";
  }

  support::TempDir temp_{"host-state"};
  std::filesystem::path dir_;
  std::string path_;
};

// What a run killed at any point leaves: the state file plus the journal's whole entries.
TEST_F(StateTest, EveryReaderSeesTheChangesOfARunThatNeverSaved) {
  {
    StateStore store(path_, {});
    ASSERT_TRUE(store.Save());
    ASSERT_TRUE(store.Put("powerdns_zone.a", Zone("a.")));
    ASSERT_TRUE(store.Put("powerdns_zone.b", Zone("b.")));
    // A second put for one address replaces the first. Replayed in order, the five changes give
    // a=a., then b=b., then a=a2., then no b, then c=c., which leaves a2. and c.
    ASSERT_TRUE(store.Put("powerdns_zone.a", Zone("a2.")));
    ASSERT_TRUE(store.Remove("powerdns_zone.b"));
    ASSERT_TRUE(store.Put("powerdns_zone.c", Zone("c.")));
    // No Save: as if killed here.
  }
  EXPECT_TRUE(std::filesystem::exists(path_ + ".journal"));
  EXPECT_EQ(Read(), "powerdns_zone.a=a2. powerdns_zone.c=c. ");

  // An entry cut off in the middle is the end of the journal.
  {
    // Append mode keeps the whole entries already there. Opening without it would empty the
    // journal and lose the changes this test expects to read.
    std::ofstream journal(path_ + ".journal", std::ios::app);
    journal << R"({"put":"powerdns_zone.d","object":{"type":"powerdns_zone","attri)";
  }
  EXPECT_EQ(Read(), "powerdns_zone.a=a2. powerdns_zone.c=c. ");

  // The next run folds it into the file.
  auto state = ReadState(path_);
  // Must be fatal, because the next line moves the value out of the result.
  ASSERT_TRUE(state);
  StateStore next(path_, std::move(*state));
  ASSERT_TRUE(next.Save());
  EXPECT_FALSE(std::filesystem::exists(path_ + ".journal"));
  EXPECT_EQ(Read(), "powerdns_zone.a=a2. powerdns_zone.c=c. ");
}

TEST_F(StateTest, AJournalWriteCostsTheSameForAnyStateSize) {
  StateObjects many;
  for (int i = 0; i < 2000; ++i) many.emplace(absl::StrFormat("powerdns_zone.z%d", i), Zone("z."));
  StateStore store(path_, std::move(many));
  ASSERT_TRUE(store.Save());
  // Measured before the put, for both checks below. With 2000 similar objects a hundredth of the
  // file is room for about twenty, so one entry fits well under the bound and a rewritten state
  // does not.
  const auto whole = std::filesystem::file_size(path_);
  ASSERT_TRUE(store.Put("powerdns_zone.new", Zone("new.")));
  // One entry, not the whole state again.
  EXPECT_LT(std::filesystem::file_size(path_ + ".journal"), whole / 100);
  EXPECT_EQ(std::filesystem::file_size(path_), whole);
}

// Runs `hold` in a child process that holds the lock until `hold` returns; returns its pid.
pid_t LockInChild(const std::string& path, const std::function<void()>& hold) {
  // The pipe carries one byte, 'y' or 'n', once the child has tried for the lock. The parent
  // blocks on it, so when this function returns the child already holds the lock and no test has
  // to guess a delay.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto lock = StateLock::Acquire(path, milliseconds(0));
    char c = lock ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    if (lock) hold();
    // Ends the child without running the destructors and exit handlers it inherited from the test
    // process. The lock object is not destroyed either, so the lock goes with the process.
    _exit(0);
  }
  // The parent must close its copy of the write end. Otherwise a child that died before writing
  // would leave the read below waiting for ever instead of seeing end of file, which keeps c at 0
  // and fails the check.
  close(ready[1]);
  char c = 0;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y');
  return pid;
}

TEST_F(StateTest, ASecondWriterFailsNamingTheHolderOrWaitsForIt) {
  // The holder sleeps 1.5 seconds: long enough for the immediate attempt to meet a held lock, and
  // far less than the 20 seconds the second attempt may wait.
  pid_t holder =
      LockInChild(path_, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  ASSERT_GT(holder, 0);
  auto refused = StateLock::Acquire(path_, milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            absl::StrFormat("%s is locked by another plugin-host run (pid %d); try again when it "
                            "has ended, or wait for it with --lock-timeout",
                            path_, holder));
  // Given long enough, the wait ends when the holder does.
  auto waited = StateLock::Acquire(path_, milliseconds(20000));
  EXPECT_TRUE(waited) << waited.error().message();
  int status = 0;
  // Reaps the child, so that it does not stay behind as a zombie.
  EXPECT_EQ(waitpid(holder, &status, 0), holder);
}

TEST_F(StateTest, TheLockEndsWithItsHolderHoweverItEnds) {
  // pause() returns only after a signal handler has run, so this child holds the lock until it is
  // killed and never gets to release it in code.
  pid_t holder = LockInChild(path_, [] { pause(); });
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(StateLock::Acquire(path_, milliseconds(0)));
  kill(holder, SIGKILL);
  int status = 0;
  // kill() only sends the signal. Without waiting for the child to be gone, the attempt below
  // could still find the lock held.
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(StateLock::Acquire(path_, milliseconds(0)));
}

TEST(DurationTest, Forms) {
  struct Case {
    std::string text;
    std::optional<int64_t> ms;
  };
  // A bare number means seconds, so "30" and "30s" both give 30000, and "2m" gives 2 * 60 * 1000 =
  // 120000. Fractions, signs, hours and a unit without a number are refused, and so is 86401s, one
  // second more than a day.
  const Case cases[] = {
      {"0", 0},
      {"30", 30000},
      {"30s", 30000},
      {"500ms", 500},
      {"2m", 120000},
      {"0s", 0},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"1.5s", std::nullopt},
      {"-1s", std::nullopt},
      {"3h", std::nullopt},
      {"86401s", std::nullopt},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    // A refused text is turned into nullopt, so good and bad forms are compared in one line, and
    // zero stays distinct from a refusal.
    EXPECT_EQ(d ? std::optional<int64_t>(d->count()) : std::nullopt, c.ms) << c.text;
  }
}

}  // namespace
}  // namespace plugin_host

namespace plugin_host {
namespace {

TEST_F(StateTest, MovesGiveStateObjectsNewAddresses) {
  struct Case {
    std::string moved;   // the configuration's "moved" list
    std::string result;  // the state's ids afterwards, or the error
  };
  // Moves apply in list order, each to the result of the one before: a to b and then b to d leaves
  // the object a. at d. A source that is absent is no error, so a list may stay in the
  // configuration after its moves are done.
  const Case cases[] = {
      {R"([{"from": "powerdns_zone.a", "to": "powerdns_zone.b"}])",
       "powerdns_zone.b=a. powerdns_zone.c=c. "},
      // Done before: nothing to move.
      {R"([{"from": "powerdns_zone.x", "to": "powerdns_zone.a"}])",
       "powerdns_zone.a=a. powerdns_zone.c=c. "},
      {R"([{"from": "powerdns_zone.a", "to": "powerdns_zone.b"},
           {"from": "powerdns_zone.b", "to": "powerdns_zone.d"}])",
       "powerdns_zone.c=c. powerdns_zone.d=a. "},
      {R"([{"from": "powerdns_zone.a", "to": "powerdns_zone.c"}])",
       "cannot move powerdns_zone.a to powerdns_zone.c: the state holds both"},
      {R"([{"from": "powerdns_zone.a", "to": "powerdns_record.a"}])",
       "c.json:1:12: moved[0]: a move keeps the type: powerdns_zone is not powerdns_record"},
      {R"([{"from": "powerdns_zone.a"}])",
       "c.json:1:12: moved[0]: a move is {\"from\": ADDRESS, \"to\": ADDRESS}"},
      {R"([{"from": "zone a", "to": "powerdns_zone.b"}])",
       "c.json:1:12: moved[0]: an address is TYPE.NAME, as \"powerdns_zone.example\""},
      {R"({"from": "powerdns_zone.a"})",
       "c.json:1:11: moved: a list of {\"from\": ADDRESS, \"to\": ADDRESS} is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved);
    const std::string config = (dir_ / "c.json").string();
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read. The text written before the list is ten characters long, which
    // puts the list at column 11 and its first element at column 12, as the expected errors say.
    std::ofstream(config) << R"({"moved": )" << c.moved << "}";
    // Built anew for each case because ApplyMoves changes the state it is given.
    StateObjects state = {{"powerdns_zone.a", Zone("a.")}, {"powerdns_zone.c", Zone("c.")}};
    auto file = ConfigFile::Read(config);
    // Some cases already fail while the file is read and others only when the moves meet the
    // state. Both errors are brought into one result type, so the table need not say which step
    // refuses.
    auto moved = file ? ApplyMoves(file->moves(), state)
                      : base::Result<std::vector<std::string>>(base::Fail(file.error()));
    std::string result = moved ? Ids(state) : moved.error().message();
    // Errors name the file by the path given.
    if (size_t at = result.find(config); at != std::string::npos) {
      // The temporary directory differs from run to run, so its path is replaced by a fixed name
      // before the comparison.
      result.replace(at, config.size(), "c.json");
    }
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
}  // namespace plugin_host
