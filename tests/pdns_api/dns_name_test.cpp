#include "pdns_api/dns_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/url.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace pdns_api {
namespace {

// A client of the shared real server and a zone of its own there, deleted afterwards.
class ServerZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared();
    ASSERT_TRUE(pdns) << pdns.error().message();
    auto made = NewClient((*pdns)->url(), (*pdns)->api_key(), {});
    ASSERT_TRUE(made) << made.error().message();
    client_ = std::move(*made);
    zone_.Name = support::UniqueZone("names");
    zone_.Kind = "Native";
    ASSERT_TRUE(CreateZone(*client_, zone_).ok());
  }
  void TearDown() override {
    if (client_) {
      EXPECT_TRUE(DeleteZone(*client_, zone_.Name));
    }
  }

  std::unique_ptr<Client> client_;
  ZoneInfo zone_;
};

// Tried on PowerDNS 4.7.3: a lookup by each name that parses is answered 200, by each other
// name 500; so every case is also sent to the real server.
TEST_F(ServerZoneTest, ServerParsesNameAgreesWithTheServer) {
  const std::string l63(63, 'a');
  const std::string l62(62, 'a');
  const std::string l61(61, 'a');
  // Four labels: 3 * 64 + 62 length and label bytes; with the root label 255.
  const std::string wire255 = absl::StrCat(l63, ".", l63, ".", l63, ".", l61, ".");
  const std::string wire256 = absl::StrCat(l63, ".", l63, ".", l63, ".", l62, ".");
  struct Case {
    std::string name;
    bool parses;
  };
  const Case kCases[] = {
      {"www.t.example.", true},
      {"www.t.example", true},
      {"", true},
      {".", true},
      {"*.t.example.", true},
      {"a b.t.example.", true},
      {std::string("a\0b.t.example.", 14), true},
      {"caf\xc3\xa9.t.example.", true},
      {"bad..name.", false},
      {".www.t.example.", false},
      {"..", false},
      {"t.example..", false},
      // Escapes: any character, or exactly three digits (of any value).
      {"a\\.b.t.example.", true},
      {"\\..t.example.", true},
      {"a\\\\.t.example.", true},
      {"a\\065.t.example.", true},
      {"a\\999.t.example.", true},
      {"a\\", false},
      {"a.\\", false},
      {"a\\1.t.example.", false},
      {"a\\12.t.example.", false},
      {"a\\06x.t.example.", false},
      // Label length, an escape counting as one byte.
      {l63 + ".t.example.", true},
      {l63 + "a.t.example.", false},
      {l62 + "\\065.t.example.", true},
      {l63 + "\\065.t.example.", false},
      {l62 + "\\..t.example.", true},
      {l63 + "\\..t.example.", false},
      // Name length in wire form, the root label counted only when written.
      {wire255, true},
      {wire256, false},
      {wire256.substr(0, wire256.size() - 1), true},
      {absl::StrCat(l63, ".", l63, ".", l63, ".", l63), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerParsesName(c.name), c.parses);
  }

  const Client& client = *client_;
  const ZoneInfo& zone = zone_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto response = Requests(client).Do("GET", ZoneEndpoint(client, zone.Name) +
                                                   "?rrset_name=" + base::EscapeQueryValue(c.name) +
                                                   "&rrset_type=A");
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.parses ? 200 : 500);
  }
}

// One rule for "the same name": ASCII letter case never counts, other bytes always do, and a
// final dot counts for owner names only. The server agrees: a zone asked for without its final
// dot, or in other letter case, is that zone.
TEST_F(ServerZoneTest, SameDnsNameReadsZoneNamesAsTheServerDoes) {
  struct Case {
    const char* a;
    const char* b;
    bool same_zone;   // FinalDot::kIgnored
    bool same_owner;  // FinalDot::kSignificant
  };
  const Case kCases[] = {
      {"m.test.", "m.test.", true, true},
      {"m.test", "m.test.", true, false},
      {"M.Test", "m.test.", true, false},
      {"WWW.m.test.", "www.m.test.", true, true},
      {"m.test..", "m.test.", false, false},
      {"caf\xc3\x89.test.", "caf\xc3\xa9.test.", false, false},  // not ASCII: as written
      {".", ".", true, true},
      {"", ".", false, false},
      {"m.test", "n.test", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameDnsName(c.a, c.b, FinalDot::kIgnored), c.same_zone);
    EXPECT_EQ(SameDnsName(c.a, c.b, FinalDot::kSignificant), c.same_owner);
    EXPECT_EQ(DnsNameKey(c.a, FinalDot::kIgnored) == DnsNameKey(c.b, FinalDot::kIgnored),
              c.same_zone);
  }

  const Client& client = *client_;
  const ZoneInfo& zone = zone_;
  std::string upper = zone.Name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& asked :
       {zone.Name.substr(0, zone.Name.size() - 1), upper, upper.substr(0, upper.size() - 1)}) {
    SCOPED_TRACE(asked);
    ASSERT_TRUE(SameDnsName(asked, zone.Name, FinalDot::kIgnored));
    auto got = GetZone(client, asked);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Name, zone.Name);
  }
}

}  // namespace
}  // namespace pdns_api
