/*
 * Pins down the provider's attribute table, the environment lookups behind its defaults, and what
 * configuring it yields. The configure tests put plain values into a schema::ResourceData, hand
 * that to ProviderConfigure, and take a pdns_api::Client back out of the returned meta, or read
 * the error and the warnings left in the data. Scripted servers play the PowerDNS API, so both the
 * client's fields and the exact requests it sent can be checked. Each test builds its own
 * Provider(), whose attributes must outlive the ResourceData that points at them.
 */
#include "powerdns/provider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pdns_api/cache.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "support/scoped_env.h"
#include "support/scripted_server.h"

namespace powerdns {
namespace {

using schema::Value;
using schema::ValueType;
using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

TEST(Provider, DeclaresItsAttributes) {
  // The rows stand in the order of provider.attributes, since the loop below pairs the two by
  // index; a new attribute needs its row at the same place.
  struct Case {
    const char* name;
    ValueType type;
    bool required;
    bool sensitive;
    const char* description;
    // True unless a row says otherwise; flush_servers, the one set, is the only attribute without
    // a default function.
    bool from_env = true;
  } cases[] = {
      {"api_key", ValueType::kString, true, true, "REST API authentication key"},
      {"server_url", ValueType::kString, true, false, "Location of PowerDNS server"},
      {"insecure_https", ValueType::kBool, false, false,
       "Disable verification of the PowerDNS server's TLS certificate"},
      {"ca_certificate", ValueType::kString, false, false,
       "Content or path of a Root CA to be used to verify PowerDNS's SSL certificate"},
      {"server_id", ValueType::kString, false, false,
       "The server ID in the API's paths (/servers/ID/...)"},
      {"flush_servers", ValueType::kStringSet, false, false,
       "API URLs of other servers on this server's database, whose caches every change to a "
       "zone flushes",
       false},
      {"flush_api_key", ValueType::kString, false, true,
       "API key of the flush servers; api_key when not set"},
  };
  schema::Provider provider = Provider();
  // Stops the test on a length mismatch, as the loop indexes provider.attributes with the table's
  // own count.
  ASSERT_EQ(provider.attributes.size(), std::size(cases));
  EXPECT_TRUE(provider.configure);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const schema::Attribute& a = provider.attributes[i];
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.required, c.required);
    EXPECT_FALSE(a.force_new);
    EXPECT_EQ(a.sensitive, c.sensitive);
    EXPECT_FALSE(a.validator);
    EXPECT_EQ(a.description, c.description);
    // Only the presence of a default function is compared here; what it returns is the next test's
    // subject.
    EXPECT_EQ(static_cast<bool>(a.default_func), c.from_env);
  }
}

TEST(Provider, EnvironmentDefaultsAreReadAfresh) {
  struct Case {
    const char* attribute;
    const char* variable;
    std::optional<std::string> env;  // nullopt: unset
    // The function's raw result, which need not have the attribute's type: insecure_https is a
    // bool, yet a variable set to 1 comes back as the string "1", while an unset one gives
    // Bool(false).
    Value want;
  } cases[] = {
      {"api_key", "PDNS_API_KEY", "k1", Value::String("k1")},
      {"api_key", "PDNS_API_KEY", "", Value::Null()},
      {"api_key", "PDNS_API_KEY", std::nullopt, Value::Null()},
      {"server_url", "PDNS_SERVER_URL", "http://x:8081", Value::String("http://x:8081")},
      {"server_url", "PDNS_SERVER_URL", std::nullopt, Value::Null()},
      {"insecure_https", "PDNS_INSECURE_HTTPS", "1", Value::String("1")},
      {"insecure_https", "PDNS_INSECURE_HTTPS", "", Value::Bool(false)},
      {"insecure_https", "PDNS_INSECURE_HTTPS", std::nullopt, Value::Bool(false)},
      {"ca_certificate", "PDNS_CACERT", "/etc/ca.pem", Value::String("/etc/ca.pem")},
      {"ca_certificate", "PDNS_CACERT", std::nullopt, Value::String("")},
  };
  // One definition for every case: nothing is cached at build time.
  schema::Provider provider = Provider();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.env.value_or("(unset)"));
    // Lives for one pass of the loop, so each row sets up its own variable; nullopt makes the row
    // run without it even where the machine running the tests has it set.
    support::ScopedEnv env({{c.variable, c.env}});
    const schema::Attribute* a = provider.Find(c.attribute);
    ASSERT_NE(a, nullptr);
    auto got = a->default_func();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ProviderConfigure, BuildsTheClientAsMeta) {
  ScriptedServer server;
  // The version is given only at the server's own path; any other request gets an empty JSON list,
  // which is enough for the client to be built.
  server.SetHandler([](const RecordedRequest& r) {
    return r.path() == "/api/v1/servers/localhost"
               ? ScriptedResponse{.status = 200, .headers = {}, .body = R"({"version": "4.7.3"})"}
               : ScriptedResponse{.status = 200, .headers = {}, .body = "[]"};
  });
  schema::Provider provider = Provider();
  // The path after the server's URL must be dropped: server_url() below has to equal server.url(),
  // without /ignored/path.
  Value config = Value::Object({{"api_key", Value::String("secret")},
                                {"server_url", Value::String(server.url() + "/ignored/path")},
                                {"insecure_https", Value::Bool(true)},
                                {"ca_certificate", Value::Null()}});
  schema::ResourceData data(&provider.attributes, Value::Null(), config);
  auto meta = ProviderConfigure(data);
  ASSERT_TRUE(meta) << meta.error().message();
  const auto* client = meta->Get<pdns_api::Client>();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->server_url(), server.url());
  EXPECT_EQ(client->api_key(), "secret");
  EXPECT_EQ(client->server_version(), "4.7.3");
  auto requests = server.requests();
  // Building the client takes exactly two requests. The size is asserted first because the second
  // one is indexed right after, to check its key header.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("X-API-Key"), "secret");
  EXPECT_TRUE(data.warnings().empty());
}

// server_id addresses every request, one path segment whatever it holds; the flush servers are
// asked nothing before a zone changes, then with their own key and the same server ID.
TEST(ProviderConfigure, ServerIDAndFlushServers) {
  ScriptedServer server, other;
  // Knows the server only by the path in which the slash of ns1/east is escaped as %2F. Sent raw,
  // the ID would make two segments, /api/v1/servers/ns1/east, and run into the 599 at the end.
  server.SetHandler([](const RecordedRequest& r) {
    if (r.path() == "/api/v1/servers/ns1%2Feast") {
      return ScriptedResponse{.status = 200, .headers = {}, .body = R"({"version": "4.7.3"})"};
    }
    if (r.path() == "/api/v1/servers/ns1%2Feast/zones/example.com.") {
      return ScriptedResponse{.status = 404, .headers = {}, .body = R"({"error": "Not Found"})"};
    }
    return ScriptedResponse{
        .status = r.path() == "/api/v1/servers" ? 200 : 599, .headers = {}, .body = "[]"};
  });
  other.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = R"({"count": 1})"};
  });
  schema::Provider provider = Provider();
  Value config = Value::Object({{"api_key", Value::String("secret")},
                                {"server_url", Value::String(server.url())},
                                {"insecure_https", Value::Null()},
                                {"ca_certificate", Value::Null()},
                                {"server_id", Value::String("ns1/east")},
                                {"flush_servers", Value::Set({Value::String(other.url())})},
                                {"flush_api_key", Value::String("flush-secret")}});
  schema::ResourceData data(&provider.attributes, Value::Null(), config);
  auto meta = ProviderConfigure(data);
  ASSERT_TRUE(meta) << meta.error().message();
  const auto* client = meta->Get<pdns_api::Client>();
  ASSERT_NE(client, nullptr);
  // Has to stand before the flush below, which adds the one request this server is to see.
  EXPECT_TRUE(other.requests().empty());

  auto exists = pdns_api::ZoneExists(*client, "example.com.");
  ASSERT_TRUE(exists) << exists.error().message();
  // The 404 is an answer and not a failure: the call succeeds and holds false.
  EXPECT_FALSE(*exists);
  // The one flush server answers 200, so there is nothing to report and the result is empty.
  EXPECT_TRUE(pdns_api::FlushZoneElsewhere(*client, "example.com.").empty());
  auto flushes = other.requests();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].method, "PUT");
  EXPECT_EQ(flushes[0].target, "/api/v1/servers/ns1%2Feast/cache/flush?domain=example.com.");
  EXPECT_EQ(flushes[0].Header("X-API-Key"), "flush-secret");
}

// The warning of a ca_certificate that yields no certificate goes to the host also when the
// client then fails.
TEST(ProviderConfigure, PassesTheCAWarningOn) {
  schema::Provider provider = Provider();
  Value config = Value::Object({{"api_key", Value::String("secret")},
                                {"server_url", Value::String("")},
                                {"insecure_https", Value::Null()},
                                {"ca_certificate", Value::String("/nonexistent/ca.pem")}});
  schema::ResourceData data(&provider.attributes, Value::Null(), config);
  // No client comes back, yet the warning can still be read, because it is recorded in data and
  // not in the returned value.
  ASSERT_FALSE(ProviderConfigure(data));
  ASSERT_EQ(data.warnings().size(), 1u);
  EXPECT_TRUE(data.warnings()[0].starts_with(
      "ca_certificate is neither a readable file nor PEM text (no file at \"/nonexistent/ca.pem\""))
      << data.warnings()[0];
}

TEST(ProviderConfigure, UnsetAttributesAreZeroValues) {
  schema::Provider provider = Provider();
  // With prior state and config both null, no attribute has a value; configuring must come back
  // with an ordinary error, compared in full below so that its prefixes and their order are fixed
  // too.
  schema::ResourceData data(&provider.attributes, Value::Null(), Value::Null());
  auto meta = ProviderConfigure(data);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message(),
            "Error setting up PowerDNS client: Error while creating client: No URL provided");
}

}  // namespace
}  // namespace powerdns
