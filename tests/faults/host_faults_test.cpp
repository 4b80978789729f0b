// What a host could send wrong, through the real executable: each is refused with a
// diagnostic (or, for what is no protocol buffer at all, a gRPC error), nothing reaches the
// server, and the process serves on.
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <future>

#include "support/fault_session.h"
#include "support/scripted_server.h"

namespace faults {
namespace {

using e2e::Encode;
using e2e::kNull;
using e2e::Object;
using e2e::RecordType;
using e2e::Str;
using e2e::StrSet;
using e2e::ZoneType;
using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

// A summary and the attribute path of one diagnostic: "summary @ a" (" @" alone is the path of
// the whole object; no "@" means no path).
std::string described(const vnplugin5::Diagnostic& d) {
  // Only the summary and the path are kept, so the comparisons built on this say nothing about
  // severity or detail. A summary "string is required" whose path has the one step kind becomes
  // "string is required @ kind".
  std::string out = d.summary();
  if (d.has_attribute()) {
    out += " @";
    for (const auto& step : d.attribute().steps()) out += " " + step.attribute_name();
  }
  return out;
}

// The order of the diagnostics is kept, so comparing the result with a Strings list checks their
// number and order as well as their text; no diagnostics gives an empty list.
Strings describedAll(const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags) {
  Strings out;
  for (const auto& d : diags) out.push_back(described(d));
  return out;
}

// A server that answers Configure and records what else arrives.
class QuietServer {
 public:
  QuietServer() {
    // Every path but the server list gets a 200 with the version document, a zone's path included.
    // A request that slipped through would therefore not fail here; it shows up only in the count
    // from requests().
    server_.SetHandler([](const RecordedRequest& r) -> ScriptedResponse {
      if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    });
  }
  const std::string url() const { return server_.url(); }
  // Counts everything since construction, Configure's two requests included, so a test that
  // configures first expects 2 and one that does not expects 0.
  size_t requests() const { return server_.requests().size(); }

 private:
  ScriptedServer server_;
};

// The ID is the name and the type joined by ":::". Tests send this encoding as a state and compare
// what comes back byte for byte, so two calls must give the same bytes.
std::string recordState() {
  return Encode(Object(RecordType(), {{"id", Str("www.example.com.:::A")},
                                      {"name", Str("www.example.com.")},
                                      {"records", StrSet({"192.0.2.1"})},
                                      {"ttl", Value::Int(300)},
                                      {"type", Str("A")},
                                      {"zone", Str("example.com.")}}),
                RecordType());
}

// gtest builds a new fixture for each test, so no test sees another's plugin session,
// configuration or request count.
class HostFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    session_ = Session::Launch();
    // A fatal failure here skips the test body, but gtest still runs TearDown, which is why that
    // function checks for a null session first.
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    if (!session_) return;
    session_->ExpectKeyNeverShown();
    // Well within the 10 s that gRPC's teardown could sit on a poller a large answer left.
    EXPECT_EQ(session_->plugin().Shutdown(std::chrono::seconds(5)), 0);
  }
  // An ASSERT in a helper returns from the helper only: if Configure reports a diagnostic the test
  // is marked failed, yet its remaining lines still run.
  void Configure() { ASSERT_EQ(session_->Configure(server_.url()), Strings{}); }

  // Declared before the session because members are destroyed in reverse order: the server
  // outlives the session that was configured with its URL.
  QuietServer server_;
  std::unique_ptr<Session> session_;
};

TEST_F(HostFaultsTest, BytesThatAreNoProtocolBufferFailTheCallOnly) {
  Configure();
  const char* kMethods[] = {"GetSchema",
                            "PrepareProviderConfig",
                            "ValidateResourceTypeConfig",
                            "ValidateDataSourceConfig",
                            "UpgradeResourceState",
                            "Configure",
                            "ReadResource",
                            "PlanResourceChange",
                            "ApplyResourceChange",
                            "ImportResourceState",
                            "ReadDataSource",
                            "Stop"};
  // Field 1, length-delimited, with a length far past the end; then a bare end-group tag.
  const std::string kBroken[] = {std::string("\x0a\xff\xff\xff\xff\x0f", 6), "\x0c"};
  // A typed stub would serialize a well-formed message. The generic one sends the bytes as they
  // are, and in return needs the full method path, such as "/vnplugin5.Provider/Stop".
  grpc::GenericStub stub(session_->plugin().Channel());
  for (const char* method : kMethods) {
    // Twelve methods with two byte strings each make 24 calls on one channel. Configure and Stop
    // are among them, so the checks after the loops also show that a broken request to either
    // leaves the configuration in place.
    for (const std::string& bytes : kBroken) {
      SCOPED_TRACE(std::string(method) + " " + testing::PrintToString(bytes));
      grpc::ClientContext ctx;
      // The deadline bounds the wait on the future below; without it a call that is never answered
      // would hang the test.
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
      grpc::Slice slice(bytes);
      grpc::ByteBuffer request(&slice, 1), response;
      // Turns the callback into a blocking wait. The call uses the context, both buffers and this
      // promise by address, so the loop body must not end before get() has returned.
      std::promise<grpc::Status> done;
      stub.UnaryCall(&ctx, std::string("/vnplugin5.Provider/") + method, {}, &request, &response,
                     [&](grpc::Status s) { done.set_value(std::move(s)); });
      const grpc::Status status = done.get_future().get();
      EXPECT_FALSE(status.ok());
      // UNAVAILABLE is what a client sees when the connection or the process is gone, so it would
      // mean that the bytes took the plugin down. Which other error code arrives is left open.
      EXPECT_NE(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    }
  }
  // The process is still there, still configured.
  auto read = session_->Refresh("powerdns_record", kNull);
  EXPECT_EQ(read.diagnostics_size(), 0);
  // The two requests are Configure's; refreshing a null state sends none.
  EXPECT_EQ(server_.requests(), 2u);
}

// The msgpack map of a zone object, every attribute nil, in the order of the declarations'
// wire type; `changed` gives an attribute another key ("" keeps it) and value, and
// `drop_last` leaves the last attribute out.
std::string ZoneMap(const std::map<std::string, std::pair<std::string, std::string>>& changed,
                    bool drop_last = false) {
  const schema::Type zone = ZoneType();
  const auto& attributes = zone.attributes();
  const size_t n = attributes.size() - (drop_last ? 1 : 0);
  // A msgpack map of up to 15 entries has its count in the low four bits of one byte: the zone's 7
  // attributes give 0x87, and 6 with drop_last give 0x86. A type with more than 15 attributes
  // would need another header.
  std::string out(1, static_cast<char>(0x80 | n));
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = attributes[i].first;
    // A string of up to 31 bytes has its length in the low five bits of its header, so "account"
    // with 7 letters starts with 0xa7. A longer attribute name would spill into the type bits.
    std::string key = std::string(1, static_cast<char>(0xa0 | name.size())) + name;
    std::string value = "\xc0";
    if (auto it = changed.find(name); it != changed.end()) {
      // Replacements are raw msgpack and must bring their own header byte, as "\xa4nope" does. The
      // count in the map header is not touched, so a replacement has to be exactly one value.
      // Names in `changed` that match no written attribute have no effect.
      if (!it->second.first.empty()) key = it->second.first;
      value = it->second.second;
    }
    out += key + value;
  }
  return out;
}

TEST_F(HostFaultsTest, DynamicValuesOfTheWrongShape) {
  Configure();
  struct Case {
    const char* name;
    std::string msgpack;
    std::string want;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\xa3abc"
  // would be read as one escape. The wanted texts with " @" concern a value that decoded but has
  // the wrong shape; those without a path concern bytes that could not be read as one value.
  const Case kCases[] = {
      {"a string for the object",
       "\xa3"
       "abc",
       "an object is required @"},
      {"an array for the object", "\x91\xc0", "an object is required @"},
      {"cut after the first key",
       "\x87\xa7"
       "account",
       "msgpack value is truncated"},
      {"cut inside a string",
       "\x87\xa7"
       "acc",
       "msgpack value is truncated"},
      {"bytes after the value", kNull + "\xc0", "msgpack value is followed by 1 extra bytes"},
      {"one attribute short", ZoneMap({}, /*drop_last=*/true),
       absl::StrFormat("an object with %d attributes is required (%d given) @",
                       ZoneType().attributes().size(), ZoneType().attributes().size() - 1)},
      {"a number as a key", ZoneMap({{"account", {"\x01", "\xc0"}}}), "all keys must be strings @"},
      {"an unknown attribute", ZoneMap({{"soa_edit_api", {"\xa4nope", "\xc0"}}}),
       "unsupported attribute @ nope"},
      {"a bool for kind", ZoneMap({{"kind", {"", "\xc3"}}}), "string is required @ kind"},
      {"a string for masters", ZoneMap({{"masters", {"", "\xa1x"}}}),
       "a set is required @ masters"},
  };
  // A valid prior state, so the one diagnostic that the plan and the apply must give can come only
  // from the broken value.
  const std::string prior = Encode(
      Object(ZoneType(),
             {{"id", Str("example.com.")}, {"name", Str("example.com.")}, {"kind", Str("Native")}}),
      ZoneType());
  using Stub = Session::Stub;
  // Each of the ten cases goes through read, validate, plan and apply, and all four must answer
  // with the same single diagnostic.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      vnplugin5::ReadResource::Request req;
      req.set_type_name("powerdns_zone");
      req.mutable_current_state()->set_msgpack(c.msgpack);
      req.set_private_("{}");
      auto resp = session_->Call(&Stub::ReadResource, req);
      EXPECT_EQ(describedAll(resp.diagnostics()), Strings{c.want});
      // An absent new state differs from a null one, which would tell the host that the object is
      // gone.
      EXPECT_FALSE(resp.has_new_state());
      EXPECT_EQ(resp.private_(), "{}");
    }
    {
      vnplugin5::ValidateResourceTypeConfig::Request req;
      req.set_type_name("powerdns_zone");
      req.mutable_config()->set_msgpack(c.msgpack);
      auto resp = session_->Call(&Stub::ValidateResourceTypeConfig, req);
      EXPECT_EQ(describedAll(resp.diagnostics()), Strings{c.want});
    }
    {
      vnplugin5::PlanResourceChange::Request req;
      req.set_type_name("powerdns_zone");
      req.mutable_prior_state()->set_msgpack(prior);
      req.mutable_proposed_new_state()->set_msgpack(c.msgpack);
      // The broken value is sent twice, as proposed state and as configuration, yet exactly one
      // diagnostic is expected.
      req.mutable_config()->set_msgpack(c.msgpack);
      auto resp = session_->Call(&Stub::PlanResourceChange, req);
      EXPECT_EQ(describedAll(resp.diagnostics()), Strings{c.want});
    }
    {
      // The host keeps the prior state it sent when the plan cannot be read.
      vnplugin5::ApplyResourceChange::Request req;
      req.set_type_name("powerdns_zone");
      req.mutable_prior_state()->set_msgpack(prior);
      req.mutable_planned_state()->set_msgpack(c.msgpack);
      req.mutable_config()->set_msgpack(c.msgpack);
      auto resp = session_->Call(&Stub::ApplyResourceChange, req);
      EXPECT_EQ(describedAll(resp.diagnostics()), Strings{c.want});
      EXPECT_EQ(resp.new_state().msgpack(), prior);
    }
  }
  {
    // The provider configuration is checked the same way; the configured client stays.
    vnplugin5::Configure::Request req;
    // The header announces four entries but the bytes end after the first, api_key with the value
    // true. The truncation is what gets reported, not the bool.
    req.mutable_config()->set_msgpack(
        "\x84\xa7"
        "api_key\xc3");
    auto resp = session_->Call(&Stub::Configure, req);
    EXPECT_EQ(describedAll(resp.diagnostics()), Strings{"msgpack value is truncated"});
  }
  EXPECT_EQ(server_.requests(), 2u) << "a refused value reached the server";
  auto read = session_->Refresh("powerdns_record", kNull);
  EXPECT_EQ(read.diagnostics_size(), 0) << "the earlier configuration was lost";
}

TEST_F(HostFaultsTest, UnknownTypeNames) {
  Configure();
  using Stub = Session::Stub;
  const std::string kType = "powerdns_nope";
  // Filled in the order of the calls below, which the expected list has to follow.
  Strings got;
  {
    vnplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(kType);
    req.mutable_config()->set_msgpack(kNull);
    got.push_back(described(session_->Call(&Stub::ValidateResourceTypeConfig, req).diagnostics(0)));
  }
  {
    vnplugin5::UpgradeResourceState::Request req;
    req.set_type_name(kType);
    req.mutable_raw_state()->set_json("{}");
    got.push_back(described(session_->Call(&Stub::UpgradeResourceState, req).diagnostics(0)));
  }
  {
    auto resp = session_->Refresh(kType, recordState(), "{}");
    EXPECT_FALSE(resp.has_new_state());
    got.push_back(described(resp.diagnostics(0)));
  }
  {
    vnplugin5::PlanResourceChange::Request req;
    req.set_type_name(kType);
    req.mutable_prior_state()->set_msgpack(kNull);
    req.mutable_proposed_new_state()->set_msgpack(recordState());
    got.push_back(described(session_->Call(&Stub::PlanResourceChange, req).diagnostics(0)));
  }
  {
    auto resp = session_->Apply(kType, recordState(), kNull);
    // A null planned state asks for a destroy. Nothing was destroyed, so the prior state must come
    // back, or the host would forget an object that still exists.
    EXPECT_EQ(resp.new_state().msgpack(), recordState());
    got.push_back(described(resp.diagnostics(0)));
  }
  {
    auto resp = session_->Import(kType, "x");
    EXPECT_EQ(resp.imported_resources_size(), 0);
    got.push_back(described(resp.diagnostics(0)));
  }
  {
    vnplugin5::ValidateDataSourceConfig::Request req;
    req.set_type_name(kType);
    // No configuration is set in this request or the next: the type name alone must be enough to
    // refuse them.
    got.push_back(described(session_->Call(&Stub::ValidateDataSourceConfig, req).diagnostics(0)));
  }
  {
    vnplugin5::ReadDataSource::Request req;
    req.set_type_name(kType);
    got.push_back(described(session_->Call(&Stub::ReadDataSource, req).diagnostics(0)));
  }
  // described() would add " @" for an attribute path, so these texts also state that none is
  // given. The wording differs by call: the two validations say "doesn't support", the others
  // "unknown".
  EXPECT_EQ(got, (Strings{
                     "Provider doesn't support resource: powerdns_nope",
                     "unknown resource type: powerdns_nope",
                     "unknown resource type: powerdns_nope",
                     "unknown resource type: powerdns_nope",
                     "unknown resource type: powerdns_nope",
                     "unknown resource type: powerdns_nope",
                     "Provider doesn't support data source: powerdns_nope",
                     "unknown data source: powerdns_nope",
                 }));
  EXPECT_EQ(server_.requests(), 2u);
}

TEST_F(HostFaultsTest, ResourceCallsBeforeConfigure) {
  // SetUp launches the plugin without configuring it, so this is the first call it gets. The state
  // and the private data are valid, which leaves the missing configuration as the only reason to
  // refuse.
  auto read = session_->Refresh("powerdns_record", recordState(), "{}");
  EXPECT_FALSE(read.has_new_state());
  EXPECT_EQ(describedAll(read.diagnostics()),
            Strings{"provider is not configured: ReadResource needs a successful Configure first"});

  auto destroy = session_->Apply("powerdns_record", recordState(), kNull);
  EXPECT_EQ(describedAll(destroy.diagnostics()),
            Strings{"provider is not configured: ApplyResourceChange needs a successful Configure "
                    "first"});
  EXPECT_EQ(destroy.new_state().msgpack(), recordState()) << "the state was dropped";

  auto imported = session_->Import("powerdns_zone", "example.com.");
  EXPECT_EQ(imported.imported_resources_size(), 0);
  EXPECT_EQ(describedAll(imported.diagnostics()),
            Strings{"provider is not configured: ImportResourceState needs a successful "
                    "Configure first"});
  // Zero rather than two, since not even Configure's own requests were made.
  EXPECT_EQ(server_.requests(), 0u);
}

TEST_F(HostFaultsTest, PrivateDataThatIsNoJsonObject) {
  Configure();
  using Stub = Session::Stub;
  // "null" is what an apply writes, so it reads back fine.
  const std::string kPrivates[] = {"[1]", "\"text\"", "nope", "{\"a\":", "{}x"};
  // The five texts are two JSON values that are no object, a bare word, an object cut short, and a
  // complete object with a byte after it.
  for (const std::string& priv : kPrivates) {
    SCOPED_TRACE(priv);
    auto read = session_->Refresh("powerdns_record", recordState(), priv);
    EXPECT_FALSE(read.has_new_state());
    // The private data comes back unchanged even though it could not be decoded.
    EXPECT_EQ(read.private_(), priv);
    // Fatal, because the next line indexes the first diagnostic, which must exist.
    ASSERT_EQ(read.diagnostics_size(), 1);
    EXPECT_TRUE(read.diagnostics(0).summary().starts_with("Error decoding private data: "))
        << read.diagnostics(0).summary();

    vnplugin5::PlanResourceChange::Request plan;
    plan.set_type_name("powerdns_record");
    plan.mutable_prior_state()->set_msgpack(recordState());
    // Prior state, proposed state and configuration are all the same valid record, so only the
    // private data can cause the diagnostic.
    plan.mutable_proposed_new_state()->set_msgpack(recordState());
    plan.mutable_config()->set_msgpack(recordState());
    plan.set_prior_private(priv);
    auto planned = session_->Call(&Stub::PlanResourceChange, plan);
    ASSERT_EQ(planned.diagnostics_size(), 1);
    EXPECT_TRUE(planned.diagnostics(0).summary().starts_with("Error decoding private data: "));

    // Private data must be decoded before anything is deleted: the state is returned whole and the
    // request count after the loop stays at 2.
    auto destroy = session_->Apply("powerdns_record", recordState(), kNull, priv);
    EXPECT_EQ(destroy.new_state().msgpack(), recordState()) << "the state was dropped";
    ASSERT_EQ(destroy.diagnostics_size(), 1);
    EXPECT_TRUE(destroy.diagnostics(0).summary().starts_with("Error decoding private data: "));
  }
  EXPECT_EQ(server_.requests(), 2u) << "a call with unreadable private data reached the server";
}

TEST_F(HostFaultsTest, RequestsOverFourMebibytesAreRefused) {
  Configure();
  struct Case {
    size_t private_size;
    grpc::StatusCode code;
  };
  // The rest of the message adds a few hundred bytes to the private data.
  const Case kCases[] = {{4 * 1024 * 1024 - 1024, grpc::StatusCode::OK},
                         {4 * 1024 * 1024 + 1, grpc::StatusCode::RESOURCE_EXHAUSTED},
                         {16 * 1024 * 1024, grpc::StatusCode::RESOURCE_EXHAUSTED}};
  // The stub is called directly because the gRPC status is what gets compared here.
  auto stub = session_->NewStub();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.private_size);
    vnplugin5::ReadResource::Request req;
    req.set_type_name("powerdns_record");
    req.mutable_current_state()->set_msgpack(kNull);
    // The wrapper {"pad":""} takes 10 bytes, 8 before the padding and 2 after, so the private data
    // is a valid JSON object of exactly private_size bytes. The first case gives 4,193,280 bytes,
    // leaving 1,024 below 4 MiB for the other fields; the second is over the limit by itself.
    req.set_private_("{\"pad\":\"" + std::string(c.private_size - 10, 'x') + "\"}");
    // A ClientContext serves one call only, hence a new one in each round and another for the
    // schema call at the end.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    vnplugin5::ReadResource::Response resp;
    const grpc::Status status = stub->ReadResource(&ctx, req, &resp);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    if (status.ok()) {
      // The answer carries the private data back, so one of nearly 4 MiB must also get through in
      // the other direction.
      EXPECT_EQ(resp.private_(), req.private_());
    }
  }
  // The same connection serves on.
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  vnplugin5::GetProviderSchema::Response schema;
  EXPECT_TRUE(stub->GetSchema(&ctx, {}, &schema).ok());
}

}  // namespace
}  // namespace faults
