// Record-set reads that share answers and writes that share PATCHes, against the real server on
// each backend, every request counted by a front that passes it on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "http/transport.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "support/pdns_server.h"
#include "support/run_at_once.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace pdns_api {
namespace {

using namespace std::chrono_literals;

// A front on loopback that hands every request to the real server and its answer back, and
// keeps what it passed on.
class CountingFront {
 public:
  explicit CountingFront(std::string target) : target_(std::move(target)) {
    // The handler captures this, so the object must stay at one address while the front serves
    // requests.
    front_.SetHandler([this](const support::RecordedRequest& r) {
      http::Request request{
          .method = r.method, .url = target_ + r.target, .headers = {}, .body = std::nullopt};
      for (const auto& [name, value] : r.headers) {
        // Host would name the front and Content-Length belongs to the incoming message, so both
        // are left for the onward request to set afresh. The match is case-sensitive. Everything
        // else passes through, including the API key the real server checks.
        if (name != "Host" && name != "Content-Length") request.headers.push_back({name, value});
      }
      // A GET goes on without a body. Other methods carry theirs even when it is empty.
      if (r.method != "GET") request.body = r.body;
      // A send that fails becomes a 502, so the client under test gets an answer in every case.
      auto response = transport_.Send(request);
      if (!response) return support::ScriptedResponse{.status = 502, .headers = {}, .body = ""};
      support::HeaderList headers;
      for (const auto& [name, value] : response->headers) {
        if (name == "Content-Type") headers.push_back({name, value});
      }
      return support::ScriptedResponse{
          .status = static_cast<int>(response->status), .headers = headers, .body = response->body};
    });
  }

  std::string url() const { return front_.url(); }
  // The requests of `method` passed on so far.
  std::vector<support::RecordedRequest> Passed(std::string_view method) const {
    // The order of arrival is kept, which lets a test take back() as the latest request.
    std::vector<support::RecordedRequest> out;
    for (auto& r : front_.requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

 private:
  std::string target_;
  http::Transport transport_{http::TlsSettings{}};
  // Declared last so that it is destroyed first, before the target and transport its handler uses.
  support::ScriptedServer front_;
};

// One A record whose TTL matches that of its set. ChangeType stays unset; Fill, which builds its
// PATCH by hand, has to add it.
ResourceRecordSet ASet(const std::string& name, const std::string& content, int64_t ttl = 300) {
  ResourceRecordSet set;
  set.Name = name;
  set.Type = "A";
  set.TTL = ttl;
  Record r;
  r.Name = name;
  r.Type = "A";
  r.Content = content;
  r.TTL = ttl;
  set.Records = {r};
  return set;
}

// Ends in a dot, so the zone name can be appended directly.
std::string Host(int i) { return absl::StrFormat("h%d.", i); }
std::string Address(int i) {
  return absl::StrFormat("10.%d.%d.%d", i / 65536, i / 256 % 256, i % 256);
}

// Two clients reach the same server: client_ is under test and goes through the counting front,
// while direct_ bypasses it to prepare and inspect data without adding to the counts.
class SharedReadsAndWritesTest : public ::testing::TestWithParam<support::Backend> {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(GetParam());
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    auto direct = NewClient(pdns_->url(), pdns_->api_key(), {});
    ASSERT_TRUE(direct) << direct.error().message();
    direct_ = *std::move(direct);
    zone_ = support::UniqueZone("shared");
    ZoneInfo zone;
    zone.Name = zone_;
    zone.Kind = "Native";
    zone.Nameservers = {"ns1." + zone_};
    // Created through direct_ before the front exists, so the counts start with client_ alone.
    ASSERT_TRUE(CreateZone(*direct_, zone).ok());
    front_ = std::make_unique<CountingFront>(pdns_->url());
    auto client = NewClient(front_->url(), pdns_->api_key(), {});
    ASSERT_TRUE(client) << client.error().message();
    client_ = *std::move(client);
    setup_gets_ = front_->Passed("GET").size();  // the client's probe and version request
  }
  void TearDown() override {
    // Runs even when SetUp stopped early, hence the null check. The result is ignored because a
    // test may already have deleted the zone.
    if (direct_) (void)DeleteZone(*direct_, zone_);
  }

  // `count` A sets h0.ZONE ... in one PATCH straight to the server.
  void Fill(int count) {
    // Sent with a transport of its own rather than through a client, so client_ has seen none of
    // these sets and the front has counted no PATCH for them.
    ZonePatchRequest patch;
    for (int i = 0; i < count; ++i) {
      patch.RecordSets.push_back(ASet(Host(i) + zone_, Address(i)));
      patch.RecordSets.back().ChangeType = "REPLACE";
    }
    http::Transport transport{http::TlsSettings{}};
    auto response = transport.Send(http::Request{
        .method = "PATCH",
        .url = pdns_->url() + "/api/v1/servers/localhost/zones/" + zone_,
        .headers = {{"X-API-Key", pdns_->api_key()}, {"Content-Type", "application/json"}},
        .body = Encode(patch)});
    ASSERT_TRUE(response) << response.error().message();
    ASSERT_EQ(response->status, 204) << response->body;
  }

  // The content of each A set on the server, by name, read past the front and the caches.
  std::map<std::string, std::string> OnServer() {
    // Several records of one name are joined by spaces, so a stray second record makes a
    // comparison with a single address fail. If the listing fails, the expectation is recorded and
    // the map comes back empty.
    std::map<std::string, std::string> out;
    auto records = ListRecords(*direct_, zone_);
    EXPECT_TRUE(records) << records.error().message();
    if (records) {
      for (const Record& r : *records) {
        if (r.Type == "A") out[r.Name] += (out[r.Name].empty() ? "" : " ") + r.Content;
      }
    }
    return out;
  }

  const support::PdnsServer* pdns_ = nullptr;
  std::unique_ptr<Client> direct_, client_;
  std::unique_ptr<CountingFront> front_;
  std::string zone_;
  // Baseline that tests subtract from, or add to, when they judge how many GETs their own reads
  // caused.
  size_t setup_gets_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, SharedReadsAndWritesTest,
                         ::testing::Values(support::Backend::kSqlite3,
                                           support::Backend::kPostgresql),
                         support::BackendParamName());

TEST_P(SharedReadsAndWritesTest, ARefreshOfEverySetOfA2000SetZoneSendsAHandfulOfGets) {
  constexpr int kSets = 2000;
  Fill(kSets);
  // As the host refreshes: ten at a time, each an existence test and then a read.
  support::RunAtOnce(
      10,
      [&](int worker) {
        // Worker 3 takes 3, 13, 23 and so on, so the ten workers cover every set exactly once
        // without sharing a counter.
        for (int i = worker; i < kSets; i += 10) {
          const std::string name = Host(i) + zone_;
          auto exists = RecordExists(*client_, zone_, name, "A");
          if (!exists || !*exists) return "no " + name;
          auto records = ListRecordsByID(*client_, zone_, name + ":::A");
          if (!records || records->size() != 1 || (*records)[0].Content != Address(i))
            return "read " + name;
        }
        // A name that does not exist must be answered as absent, not as an error, and these ten
        // lookups fall under the same GET limit.
        auto gone = RecordExists(*client_, zone_, "none." + zone_, "A");
        return gone && !*gone ? std::string() : std::string("a set that is not there was found");
      },
      std::chrono::seconds(120));
  const size_t gets = front_->Passed("GET").size() - setup_gets_;
  // The refresh takes longer than a snapshot stays fresh only on a very slow machine.
  EXPECT_LE(gets, 6u);
  // With 4010 lookups behind it, a count of zero would mean the reads never went through the front
  // and the upper limit proved nothing.
  EXPECT_GE(gets, 1u);
}

// The GETs a lookup of one set adds: a search for its disabled records on servers before 5.0.
size_t SearchesPerLookup(const Client& client) {
  return client.server_version().starts_with("4.") ? 1 : 0;
}

TEST_P(SharedReadsAndWritesTest, ALoneRefreshIsOneFilteredGet) {
  Fill(3);
  const std::string name = Host(1) + zone_;
  // The existence test and the read that follows must share one answer, since the count below
  // allows for a single lookup.
  ASSERT_TRUE(*RecordExists(*client_, zone_, name, "A"));
  auto records = ListRecordsByID(*client_, zone_, name + ":::A");
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0].Content, Address(1));
  const auto gets = front_->Passed("GET");
  // Before 5.0 the filtered GET follows a search for the set's disabled records.
  ASSERT_EQ(gets.size(), setup_gets_ + 1 + SearchesPerLookup(*client_));
  // The search, where there is one, comes first, so the last GET is the filtered one.
  EXPECT_NE(gets.back().target.find("rrset_name=" + name + "&rrset_type=A"), std::string::npos)
      << gets.back().target;
}

TEST_P(SharedReadsAndWritesTest, WritesArrivingTogetherSharePatchesAndEachAnswersForItsSet) {
  constexpr int kWriters = 10, kEach = 20;
  Fill(kWriters * kEach);  // the sets changed and deleted below
  support::RunAtOnce(
      kWriters,
      [&](int worker) -> std::string {
        for (int k = 0; k < kEach; ++k) {
          // Each writer owns a block of 20 indexes, so no two touch the same set. Writer 3 at k =
          // 4 has i = 64 and, as 4 % 3 is 1, replaces it. Every writer makes 7 deletions, 7
          // replacements and 6 creations.
          const int i = worker * kEach + k;
          const std::string name = Host(i) + zone_;
          if (k % 3 == 0) {
            if (auto s = DeleteRecordSet(*client_, zone_, name, "A"); !s)
              return s.error().message();
          } else if (k % 3 == 1) {
            if (auto id = ReplaceRecordSet(*client_, zone_, ASet(name, "192.0.2.1", 60)); !id) {
              return id.error().message();
            }
          } else {
            // Created under a new name, leaving the filled set as it was; both are checked at the
            // end. The returned ID must name this writer's set, not another one from the same
            // PATCH.
            auto created = CreateRecordSet(*client_, zone_, ASet("new" + name, Address(i)));
            if (!created.ok()) return created.result.error().message();
            if (*created.result != "new" + name + ":::A") return "ID " + *created.result;
          }
        }
        return "";
      },
      std::chrono::seconds(120));
  const auto patches = front_->Passed("PATCH");
  // One PATCH per write would make 200, so anything below that means some were shared.
  EXPECT_LT(patches.size(), static_cast<size_t>(kWriters * kEach));
  size_t shared = 0;
  for (const auto& p : patches) {
    // This text closes one set and opens the next. Each set here has a single record, so a PATCH
    // with one set does not contain it.
    if (p.body.find("},{\"name\"") != std::string::npos) ++shared;
  }
  EXPECT_GT(shared, 0u);

  const auto server = OnServer();
  for (int i = 0; i < kWriters * kEach; ++i) {
    SCOPED_TRACE(i);
    const std::string name = Host(i) + zone_;
    // i % kEach gives back the writer's k: 64 % 20 is 4, and 4 % 3 is 1, a replaced set.
    switch (i % kEach % 3) {
      case 0:
        EXPECT_FALSE(server.contains(name));
        break;
      case 1:
        // at() throws when the name is missing, which also fails the test.
        EXPECT_EQ(server.at(name), "192.0.2.1");
        break;
      default:
        EXPECT_EQ(server.at(name), Address(i));
        EXPECT_EQ(server.at("new" + name), Address(i));
    }
  }
}

TEST_P(SharedReadsAndWritesTest, ABatchWithOneRefusedSetFailsOnlyThatSet) {
  constexpr int kWriters = 10;
  // Bounded: until a round sent the bad set in a PATCH beside others.
  bool refused_together = false;
  // Whether writes meet in one PATCH depends on timing, so one round may not show it. Names
  // include the round, so each attempt creates sets that are not there yet.
  for (int round = 0; round < 5 && !refused_together; ++round) {
    SCOPED_TRACE(round);
    // Each worker writes only its own slot, so no lock is needed. The vector is read after the
    // workers have finished.
    std::vector<std::string> errors(kWriters);
    support::RunAtOnce(
        kWriters,
        [&](int i) {
          const std::string name = absl::StrFormat("r%d-%d.%s", round, i, zone_);
          // Worker 5 sends an address whose first octet exceeds 255, which the server refuses; the
          // other nine are valid.
          auto created =
              CreateRecordSet(*client_, zone_, ASet(name, i == 5 ? "300.1.1.1" : Address(i)));
          if (!created.ok()) errors[i] = created.result.error().message();
          return std::string();
        },
        std::chrono::seconds(120));
    const auto server = OnServer();
    for (int i = 0; i < kWriters; ++i) {
      const std::string name = absl::StrFormat("r%d-%d.%s", round, i, zone_);
      if (i == 5) {
        // rfind from position 0 tests for a prefix. The error must name this set, though the PATCH
        // may have held others.
        EXPECT_EQ(
            errors[i].rfind("Error creating record set: " + name +
                                ":::A: the server answered 422 Unprocessable Content, reason: ",
                            0),
            0u)
            << errors[i];
        EXPECT_NE(errors[i].find("unable to parse IP address"), std::string::npos) << errors[i];
        EXPECT_FALSE(server.contains(name));
      } else {
        EXPECT_EQ(errors[i], "");
        // A set that was lost shows up as "missing" in the failure message instead of throwing.
        EXPECT_EQ(server.contains(name) ? server.at(name) : "missing", Address(i));
      }
    }
    // The list spans all rounds so far, but another round starts only if the earlier ones had no
    // match, so a match comes from this round.
    for (const auto& p : front_->Passed("PATCH")) {
      if (p.body.find("300.1.1.1") != std::string::npos &&
          p.body.find("},{\"name\"") != std::string::npos) {
        refused_together = true;
      }
    }
  }
  EXPECT_TRUE(refused_together) << "no round sent the bad set beside others";
}

TEST_P(SharedReadsAndWritesTest, AWriteOfThisProcessIsSeenByTheNextRead) {
  Fill(20);
  // Gives content and TTL as one string, "gone" for an empty answer, or the error text, so each
  // case can be compared directly.
  auto read = [&](int i) {
    auto records = ListRecordsByID(*client_, zone_, Host(i) + zone_ + ":::A");
    if (!records) return "error: " + records.error().message();
    return records->empty() ? std::string("gone")
                            : absl::StrFormat("%s %d", (*records)[0].Content, (*records)[0].TTL);
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(read(i), Address(i) + " 300");  // a snapshot serves
  // Leaves room for one lone lookup, with its search on 4.x, and one larger fetch. Twenty reads
  // within that limit show that answers are being reused, without which the checks after each
  // write would prove little.
  ASSERT_LE(front_->Passed("GET").size() - setup_gets_, 2u + SearchesPerLookup(*client_));
  // Both content and TTL differ from the filled values, so an old answer cannot pass.
  ASSERT_TRUE(ReplaceRecordSet(*client_, zone_, ASet(Host(3) + zone_, "192.0.2.3", 61)));
  EXPECT_EQ(read(3), "192.0.2.3 61");
  ASSERT_TRUE(DeleteRecordSet(*client_, zone_, Host(4) + zone_, "A"));
  EXPECT_EQ(read(4), "gone");
  // Fill made h0 to h19, so h30 is absent from any answer kept so far and must still be found.
  ASSERT_TRUE(CreateRecordSet(*client_, zone_, ASet(Host(30) + zone_, "192.0.2.30")).ok());
  EXPECT_EQ(read(30), "192.0.2.30 300");
  // A change of the zone itself drops its answers too.
  ASSERT_TRUE(DeleteZone(*client_, zone_));
  // h5 was read before and not written since, so only dropping the whole zone's answers makes it
  // disappear.
  EXPECT_EQ(read(5), "gone");
}

}  // namespace
}  // namespace pdns_api
