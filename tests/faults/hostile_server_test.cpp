// A hostile or broken server in front of the real executable: deep JSON, bodies and headers
// without end, answers that echo the request, huge or invalid error texts, silence. Each ends
// in a diagnostic that says what happened, the plugin keeps serving, no answer shows the key,
// and every string the host receives is UTF-8 (the host's client refuses anything else).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "absl/strings/str_format.h"
#include "base/json_write.h"
#include "base/text.h"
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
using support::Delivery;
using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

// The zone read asks for the zone without its record sets.
constexpr char kZoneReadPath[] = "/api/v1/servers/localhost/zones/example.com.?rrsets=false";

std::string nestedArrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A zone document whose record set holds an unknown member nested `levels` deep.
std::string deepZone(size_t levels) {
  return R"({"id":"example.com.","name":"example.com.","kind":"Native","rrsets":[{"name":)"
         R"("www.example.com.","type":"A","ttl":300,"x":)" +
         nestedArrays(levels) + R"(,"records":[{"content":"192.0.2.1"}]}]})";
}

bool isUtf8(std::string_view text) { return base::ValidUtf8(text) == text; }

// Answers Configure's two requests, then every request for the zone with `zone`; a PATCH of
// the zone is applied (204).
class HostileServer {
 public:
  explicit HostileServer(std::function<ScriptedResponse(const RecordedRequest&)> zone) {
    server_.SetHandler([zone = std::move(zone)](const RecordedRequest& r) -> ScriptedResponse {
      if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
      if (r.path() == "/api/v1/servers/localhost") {
        return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
      }
      if (r.method == "PATCH") return {.status = 204, .headers = {}, .body = ""};
      return zone(r);
    });
  }
  std::string url() const { return server_.url(); }

 private:
  ScriptedServer server_;
};

std::string zoneState() {
  return Encode(Object(ZoneType(), {{"account", Str("")},
                                    {"id", Str("example.com.")},
                                    {"kind", Str("Native")},
                                    {"masters", StrSet({})},
                                    {"name", Str("example.com.")},
                                    {"nameservers", StrSet({})},
                                    {"soa_edit_api", Str("")}}),
                ZoneType());
}

// The zone example.com. as a create plans it.
std::string newZone() {
  return Encode(Object(ZoneType(), {{"account", Str("")},
                                    {"id", schema::Value::Unknown()},
                                    {"kind", Str("Native")},
                                    {"masters", StrSet({})},
                                    {"name", Str("example.com.")},
                                    {"nameservers", StrSet({})},
                                    {"soa_edit_api", Str("")}}),
                ZoneType());
}

// The summaries of a zone refresh; the refresh must leave the state as it was.
Strings refreshZone(Session& session) {
  auto resp = session.Refresh("powerdns_zone", zoneState());
  EXPECT_FALSE(resp.has_new_state()) << "a failed refresh answered a state";
  return e2e::Summaries(resp.diagnostics());
}

// The limits in the plugin's environment are small, so that a body without end or a trickle
// stops early.
std::unique_ptr<Session> launchWithSmallLimits() {
  return Session::Launch({{"PDNS_MAX_RESPONSE_BYTES", std::to_string(1 << 20)},
                          {"PDNS_IDLE_TIMEOUT_SECONDS", "1"},
                          {"PDNS_MIN_TRANSFER_BYTES", "64"},
                          {"PDNS_MIN_TRANSFER_SECONDS", "2"}});
}

TEST(HostileServerTest, EachFaultEndsInADiagnosticThatSaysWhy) {
  auto session = launchWithSmallLimits();
  ASSERT_TRUE(session);
  const std::string huge_error = R"({"error":")" + std::string(10'000'000, 'e') + "\"}";
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string summary;  // after "E: Error checking PowerDNS Zone: "; "{url}": the zone's URL
  };
  const Case kCases[] = {
      {"100,000 nested arrays",
       {.status = 200, .headers = {}, .body = deepZone(100'000)},
       "E: Couldn't fetch PowerDNS Zone: json: nested too deeply (more than 1024 levels)"},
      {"a chunked body without end",
       {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kEndless},
       "Get \"{url}\": response body larger than 1 MiB, request "
       "given up"},
      {"a header line of 1 MB",
       {.status = 200, .headers = {{"X-Huge", std::string(1 << 20, 'h')}}, .body = "{}"},
       "Get \"{url}\": a response header line is longer than 100 "
       "KiB, request given up"},
      // A byte now and then keeps the idle bound away; the rate bound ends it.
      {"a byte every 200 ms",
       {.status = 200,
        .headers = {},
        .body = std::string(1000, 't'),
        .delivery = Delivery::kTrickle,
        .pause = std::chrono::milliseconds(200)},
       "Get \"{url}\": less than 64 bytes moved in 2 s, request given up"},
      {"silence",
       {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kNever},
       "Get \"{url}\": nothing received from the server for 1 s, "
       "request given up"},
      // Past the body bound a 10 MB error is not read at all; a large one within it is cut (a
      // 500 is tried again: the last answer is shown).
      {"a 10 MB error text",
       {.status = 500, .headers = {}, .body = huge_error},
       "Get \"{url}\": response body larger than 1 MiB, request "
       "given up"},
      {"a 900 KB error text",
       {.status = 500, .headers = {}, .body = R"({"error":")" + std::string(900'000, 'e') + "\"}"},
       "Error getting zone: example.com.: the server answered 500 Internal Server Error, reason: "
       "\"" +
           std::string(4096, 'e') + "\" (and 895904 more bytes not shown) (after 8 tries)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&](const RecordedRequest&) { return c.response; });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    std::string want =
        c.summary.starts_with("E: ") ? c.summary : "E: Error checking PowerDNS Zone: " + c.summary;
    if (size_t at = want.find("{url}"); at != std::string::npos) {
      want.replace(at, 5, server.url() + kZoneReadPath);
    }
    EXPECT_EQ(refreshZone(*session), Strings{want});
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// The crash this guards against lost a real object: the record set was created, then the read
// that followed failed. Now the read fails with a diagnostic and the state keeps the ID.
TEST(HostileServerTest, ARecordCreatedBeforeADeepAnswerIsKept) {
  auto session = launchWithSmallLimits();
  ASSERT_TRUE(session);
  HostileServer server([](const RecordedRequest&) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = deepZone(100'000)};
  });
  ASSERT_EQ(session->Configure(server.url()), Strings{});
  const std::string planned = e2e::WwwRecordState(schema::Value::Unknown());
  auto resp = session->Apply("powerdns_record", kNull, planned);
  EXPECT_EQ(e2e::Summaries(resp.diagnostics()),
            Strings{"E: Couldn't fetch PowerDNS Record: json: nested too deeply (more than 1024 "
                    "levels)"});
  const schema::Value state = e2e::Decode(resp.new_state().msgpack(), RecordType());
  EXPECT_EQ(state.Get("id"), Str("www.example.com.:::A"));
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// What the server writes reaches the host without the key and as UTF-8, in the errors of every
// call, Configure's included.
TEST(HostileServerTest, ServerTextInDiagnosticsIsRedactedAndUtf8) {
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  // The error text echoes the request head, X-API-Key included.
  HostileServer echo([](const RecordedRequest& r) {
    std::string text;
    base::AppendJsonString(text, r.head);
    return ScriptedResponse{.status = 500, .headers = {}, .body = R"({"error":)" + text + "}"};
  });
  ASSERT_EQ(session->Configure(echo.url()), Strings{});
  const Strings refreshed = refreshZone(*session);
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_NE(refreshed[0].find("X-API-Key: [redacted]\\r\\n"), std::string::npos) << refreshed[0];

  // A 10 MB error text within the body bound is read, and cut to a few KB in the diagnostic.
  HostileServer huge([](const RecordedRequest&) {
    return ScriptedResponse{.status = 500,
                            .headers = {},
                            .body = R"({"error":")" + std::string(10'000'000, 'e') + "\"}"};
  });
  ASSERT_EQ(session->Configure(huge.url()), Strings{});
  EXPECT_EQ(
      refreshZone(*session),
      Strings{"E: Error checking PowerDNS Zone: Error getting zone: example.com.: the server "
              "answered 500 Internal Server Error, reason: \"" +
              std::string(4096, 'e') + "\" (and 9995904 more bytes not shown) (after 8 tries)"});

  struct Case {
    const char* name;
    std::function<std::string(const RecordedRequest&)> body;  // of a 500 to the version request
    std::string summary;
  };
  const std::string prefix =
      "E: Error setting up PowerDNS client: Error while creating client: Invalid response code "
      "from server: '500'. Response body: ";
  const Case kCases[] = {
      {"invalid UTF-8",
       [](const RecordedRequest&) { return std::string("bad \xff\xfe reply \xc3"); },
       prefix + "bad \xEF\xBF\xBD\xEF\xBF\xBD reply \xEF\xBF\xBD"},
      {"the request echoed",
       [](const RecordedRequest& r) { return r.head.substr(r.head.find("X-API-Key")); },
       prefix + "X-API-Key: [redacted]\\r\\nAccept: application/json\\r\\nConnection: "
                "close\\r\\n\\r\\n"},
      {"100 KB of text", [](const RecordedRequest&) { return std::string(100'000, 't'); },
       prefix + std::string(4096, 't') + " (and 95904 more bytes not shown)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
      if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
      return {.status = 500, .headers = {}, .body = c.body(r)};
    });
    const Strings summaries = session->Configure(server.url());
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0], c.summary);
    EXPECT_TRUE(isUtf8(summaries[0]));
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// The key echoed back in every status a call can meet, in the body (as the error text and as
// the whole body) and in a header, on every call that reads a body: no diagnostic shows it,
// none holds a raw control character or more than two server texts cut at 4 KiB, all are UTF-8.
TEST(HostileServerTest, TheKeyEchoedInAnyAnswerNeverReachesADiagnostic) {
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  const std::string planned_zone = newZone();
  const std::string planned_record = e2e::WwwRecordState(schema::Value::Unknown());
  const std::string record_state = e2e::WwwRecordState(Str("www.example.com.:::A"));
  // What the server echoes: the request head with X-API-Key, with a terminal escape before it.
  enum class Form { kErrorDocument, kWholeBody };
  for (int status : {200, 201, 204, 400, 422, 500}) {
    for (Form form : {Form::kErrorDocument, Form::kWholeBody}) {
      SCOPED_TRACE(absl::StrFormat("status %d, %s", status,
                                   form == Form::kErrorDocument ? "error text" : "whole body"));
      ScriptedServer server;
      server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
        if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
        // Small enough as an error text that every call shows it; cut at 4 KiB as a body.
        const std::string echo = "\x1b]0;title\x07\x1b[2J" + r.head;
        std::string body = echo + std::string(8000, 'x');
        if (form == Form::kErrorDocument) {
          body = R"({"error":)";
          base::AppendJsonString(body, echo);
          body += "}";
        }
        if (r.path() == "/api/v1/servers/localhost" && status < 300) {
          return {.status = 200, .headers = {}, .body = R"({"version":"4.7.3"})"};
        }
        return {.status = status, .headers = {{"X-Echo", std::string(kApiKey)}}, .body = body};
      });
      Strings shown = session->Configure(server.url());
      if (status < 300) {
        ASSERT_EQ(shown, Strings{});
        for (const Strings& more :
             {e2e::Summaries(session->Refresh("powerdns_zone", zoneState()).diagnostics()),
              e2e::Summaries(session->Refresh("powerdns_record", record_state).diagnostics()),
              e2e::Summaries(session
                                 ->Import("powerdns_record",
                                          R"({"zone":"example.com.","id":"www.example.com.:::A"})")
                                 .diagnostics()),
              e2e::Summaries(session->Apply("powerdns_zone", kNull, planned_zone).diagnostics()),
              e2e::Summaries(
                  session->Apply("powerdns_record", kNull, planned_record).diagnostics())}) {
          shown.insert(shown.end(), more.begin(), more.end());
        }
      }
      for (const std::string& text : shown) {
        EXPECT_EQ(text.find(kApiKey), std::string::npos) << text;
        EXPECT_LT(text.size(), size_t{12000}) << text.substr(0, 200);
        EXPECT_TRUE(isUtf8(text));
        for (unsigned char c : text) {
          ASSERT_TRUE(c >= 0x20 ? c != 0x7f : c == '\t') << "a raw control character in " << text;
        }
      }
    }
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// The host's Stop ends the calls waiting on a silent server at once, each with an error that
// says so; the plugin goes on serving.
TEST(HostileServerTest, StopCancelsTheRequestsInFlight) {
  auto session = Session::Launch();  // the idle bound is 120 s: only Stop ends these calls
  ASSERT_TRUE(session);
  std::atomic<int> held{0};
  ScriptedServer server;
  server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    }
    if (held.fetch_add(1) < 3) {
      return {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kNever};
    }
    return {.status = 404, .headers = {}, .body = R"({"error":"Not Found"})"};
  });
  ASSERT_EQ(session->Configure(server.url()), Strings{});

  std::vector<std::future<Strings>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      auto stub = session->NewStub();
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
      vnplugin5::ReadResource::Request req;
      req.set_type_name("powerdns_zone");
      req.mutable_current_state()->set_msgpack(zoneState());
      vnplugin5::ReadResource::Response resp;
      EXPECT_TRUE(stub->ReadResource(&ctx, req, &resp).ok());
      session->Keep(resp.diagnostics());
      EXPECT_FALSE(resp.has_new_state());
      return e2e::Summaries(resp.diagnostics());
    }));
  }
  for (int i = 0; i < 500 && held < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held, 3) << "the held requests never arrived";

  const auto start = std::chrono::steady_clock::now();
  session->Call(&Session::Stub::Stop, vnplugin5::Stop::Request());
  const std::string want = "E: Error checking PowerDNS Zone: Get \"" + server.url() +
                           kZoneReadPath + "\": request cancelled: the provider was stopped";
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), Strings{want});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A call after Stop reaches the server again: the zone is gone.
  auto after = session->Refresh("powerdns_zone", zoneState());
  EXPECT_EQ(e2e::Summaries(after.diagnostics()), Strings{});
  ASSERT_TRUE(after.has_new_state());
  EXPECT_EQ(after.new_state().msgpack(), kNull);
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// Stop ends more than the requests under way: the wait before a repeat, and the lookup that a
// create whose answer Stop cut off would send next. Each call answers within a second.
TEST(HostileServerTest, StopEndsTheWaitsAndTheRequestsACallStillMeantToSend) {
  auto session = Session::Launch({{"PDNS_RETRY_DELAY_MS", "5000"}});
  ASSERT_TRUE(session);
  std::atomic<int> posts{0}, patches{0}, lookups{0};
  ScriptedServer server;
  server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"4.7.3"})"};
    }
    if (r.method == "POST") {
      ++posts;
      return {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kNever};
    }
    if (r.method == "PATCH") {
      ++patches;
      return {.status = 503, .headers = {}, .body = ""};
    }
    ++lookups;
    return {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kNever};
  });
  ASSERT_EQ(session->Configure(server.url()), Strings{});
  const std::string zone = newZone();
  const std::string record = e2e::WwwRecordState(schema::Value::Unknown());
  auto apply = [&](const char* type, const std::string& planned) {
    return std::async(std::launch::async, [&session, type, planned] {
      auto stub = session->NewStub();
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
      vnplugin5::ApplyResourceChange::Request req;
      req.set_type_name(type);
      req.mutable_prior_state()->set_msgpack(kNull);
      req.mutable_planned_state()->set_msgpack(planned);
      req.mutable_config()->set_msgpack(planned);
      vnplugin5::ApplyResourceChange::Response resp;
      EXPECT_TRUE(stub->ApplyResourceChange(&ctx, req, &resp).ok());
      session->Keep(resp.diagnostics());
      return e2e::Summaries(resp.diagnostics());
    });
  };
  auto zone_call = apply("powerdns_zone", zone);
  auto record_call = apply("powerdns_record", record);
  for (int i = 0; i < 500 && (posts < 1 || patches < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(posts, 1);
  ASSERT_EQ(patches, 1);  // and now waiting 2.5 to 5 s before the next try

  const auto start = std::chrono::steady_clock::now();
  session->Call(&Session::Stub::Stop, vnplugin5::Stop::Request());
  ASSERT_EQ(zone_call.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  ASSERT_EQ(record_call.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const Strings zone_errors = zone_call.get(), record_errors = record_call.get();
  ASSERT_EQ(zone_errors.size(), 1u);
  EXPECT_NE(zone_errors[0].find("request cancelled: the provider was stopped; whether the zone "
                                "was created is unknown, looking it up failed: "),
            std::string::npos)
      << zone_errors[0];
  ASSERT_EQ(record_errors.size(), 1u);
  EXPECT_NE(record_errors[0].find("request cancelled: the provider was stopped"), std::string::npos)
      << record_errors[0];
  EXPECT_EQ(patches, 1);
  EXPECT_EQ(lookups, 0);
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

}  // namespace
}  // namespace faults
