// What the client, operation and resource-callback tests share: canned answers, set values in
// and out, captured log lines, a client that needs no construction requests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"
#include "schema/value.h"
#include "support/pdns_server.h"
#include "support/scripted_client.h"
#include "support/scripted_server.h"

namespace powerdns {

inline schema::Value strSet(const std::vector<std::string>& texts) {
  std::vector<schema::Value> out;
  for (const auto& t : texts) out.push_back(schema::Value::String(t));
  return schema::Value::Set(std::move(out));
}

// The texts of a set or list value, order ignored.
inline std::set<std::string> strings(const schema::Value& v) {
  std::set<std::string> out;
  if (v.kind() == schema::Value::Kind::kSet || v.kind() == schema::Value::Kind::kList) {
    for (const auto& e : v.elements()) out.insert(e.str());
  }
  return out;
}

using support::LogLines;
using support::Reply;
using support::ScriptedClient;

// A resource's callbacks against a scripted server, through a client built as configure builds
// it; `Declare` makes the resource.
template <schema::Resource (*Declare)()>
class ScriptedCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script([](const support::RecordedRequest&) { return Reply(599); });
    auto client = pdns_api::NewClient(server_.url(), "scripted-key", {},
                                      {.first_delay = std::chrono::milliseconds(1)});
    ASSERT_TRUE(client) << client.error().message();
    // Every read asks the script, which changes its answers from one case to the next.
    (*client)->SetSnapshotSettings({.fresh = std::chrono::milliseconds(0)});
    client_ = std::move(*client);
    setup_requests_ = server_.requests().size();
  }

  // Answers the client's construction itself, then hands every request to `api`.
  void Script(std::function<support::ScriptedResponse(const support::RecordedRequest&)> api) {
    server_.SetHandler([api = std::move(api)](const support::RecordedRequest& r) {
      if (r.target == "/api/v1/servers") return Reply(200, "[]");
      // A server whose filtered GET lists disabled records: one request per lookup (older ones
      // search for them first, tried in record_sets_test).
      if (r.target == "/api/v1/servers/localhost") return Reply(200, R"({"version":"5.1.5"})");
      return api(r);
    });
  }

  // The requests the callbacks sent.
  std::vector<support::RecordedRequest> Requests() const {
    auto all = server_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(setup_requests_), all.end()};
  }

  schema::ResourceData Planned(const schema::Value& object) {
    return schema::ResourceData(&resource_.attributes, schema::Value(), object);
  }
  schema::ResourceData Stored(const schema::Value& object) {
    return schema::ResourceData(&resource_.attributes, object, schema::Value());
  }

  support::ScriptedServer server_;
  std::shared_ptr<const pdns_api::Client> client_;
  size_t setup_requests_ = 0;
  schema::Resource resource_ = Declare();
};

// A client of the shared real PowerDNS server of `options`.
inline base::Result<std::unique_ptr<pdns_api::Client>> SharedServerClient(
    const support::ServerOptions& options = {}) {
  ASSIGN_OR_RETURN(const support::PdnsServer* pdns, support::PdnsServer::Shared(options));
  return pdns_api::NewClient(pdns->url(), pdns->api_key(), {});
}

// A resource's callbacks against the shared real PowerDNS server.
template <schema::Resource (*Declare)()>
class ServerCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = SharedServerClient();
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  schema::Resource resource_ = Declare();
  std::shared_ptr<const pdns_api::Client> client_;
};

// A resource's callbacks against the shared real PowerDNS server of each backend on the oldest
// and the newest release:
//
//   INSTANTIATE_TEST_SUITE_P(Servers, MyTest, kReleaseServers, support::ServerParamName());
template <schema::Resource (*Declare)()>
class ReleaseCallbackTest : public ::testing::TestWithParam<support::ServerOptions> {
 protected:
  void SetUp() override {
    auto client = SharedServerClient({GetParam()});
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  schema::Resource resource_ = Declare();
  std::shared_ptr<const pdns_api::Client> client_;
};

inline const auto kReleaseServers = ::testing::ValuesIn(support::Servers(
    {support::Backend::kSqlite3, support::Backend::kPostgresql}, support::kOldestAndNewest));

}  // namespace powerdns
