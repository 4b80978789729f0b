// What api_rectify false changes for a zone that is not signed, on a backend that keeps DNSSEC
// data (where a rectify does write: it clears `auth` below a delegation): nothing a resolver
// sees. The README recommends it for large unsigned zones, since the server's default rectifies
// the whole zone after every PATCH.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "support/dns_query.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace {

class ZoneApiRectifyTest : public ::testing::TestWithParam<support::Backend> {
 protected:
  void SetUp() override {
    const support::ServerOptions options{.backend = GetParam(), .dnssec = support::Dnssec::kOn};
    auto pdns = support::PdnsServer::Shared(options);
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    auto client = powerdns::SharedServerClient(options);
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  const support::PdnsServer* pdns_ = nullptr;
  std::shared_ptr<const pdns_api::Client> client_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ZoneApiRectifyTest,
                         ::testing::Values(support::Backend::kSqlite3,
                                           support::Backend::kPostgresql),
                         support::BackendParamName());

pdns_api::ResourceRecordSet Set(const std::string& name, const char* type, const char* content) {
  return {.Name = name,
          .Type = type,
          .ChangeType = "REPLACE",
          .TTL = 300,
          .Records = {{.Name = name, .Type = type, .Content = content}}};
}

TEST_P(ZoneApiRectifyTest, AnUnsignedZoneAnswersAlikeRectifiedOrNot) {
  // Each zone's answers with its own name spelled ZONE.
  std::vector<std::vector<std::string>> answers[2];
  for (const bool rectify_off : {false, true}) {
    SCOPED_TRACE(rectify_off ? "api_rectify false" : "api_rectify not set");
    const std::string zone = support::UniqueZone("rectify");
    pdns_api::ZoneInfo info;
    info.Name = zone;
    info.Kind = "Native";
    info.Nameservers = {"ns1.example.net."};
    if (rectify_off) info.APIRectify = false;
    ASSERT_TRUE(pdns_api::CreateZone(*client_, info).ok());
    // A new zone reads false either way; only the server's default-api-rectify tells.
    auto read = pdns_api::GetZone(*client_, zone, pdns_api::ZoneRecords::kSkip);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->APIRectify, std::optional<bool>(false));

    pdns_api::ZonePatchRequest patch;
    patch.RecordSets = {Set("sub." + zone, "NS", ("ns.sub." + zone).c_str()),
                        Set("ns.sub." + zone, "A", "192.0.2.9"),
                        Set("www." + zone, "A", "192.0.2.10")};
    auto patched = pdns_api::Requests(*client_).Do("PATCH", pdns_api::ZoneEndpoint(*client_, zone),
                                                   pdns_api::Encode(patch));
    ASSERT_TRUE(patched) << patched.error().message();
    ASSERT_EQ(patched->status, 204) << patched->body;

    // The glue, the delegation, a name below it and one of the zone's own.
    for (const auto& [name, type] : std::vector<std::pair<std::string, const char*>>{
             {"ns.sub.", "A"}, {"sub.", "NS"}, {"x.sub.", "A"}, {"www.", "A"}}) {
      auto dns = support::DnsQuery(pdns_->dns_port(), name + zone, type);
      ASSERT_TRUE(dns) << dns.error().message();
      std::vector<std::string> records{dns->status};
      for (const std::string& r : dns->records) {
        records.push_back(absl::StrReplaceAll(r, {{zone, "ZONE"}}));
      }
      answers[rectify_off].push_back(std::move(records));
    }
    (void)pdns_api::DeleteZone(*client_, zone);
  }
  ASSERT_EQ(answers[0].size(), 4u);
  EXPECT_EQ(answers[0], answers[1]);
  // A referral for the glue, an answer for the zone's own name.
  EXPECT_EQ(answers[0][0], (std::vector<std::string>{"NOERROR", "sub.ZONE 300 IN NS ns.sub.ZONE"}));
  EXPECT_EQ(answers[0][3], (std::vector<std::string>{"NOERROR", "www.ZONE 300 IN A 192.0.2.10"}));
}

}  // namespace
