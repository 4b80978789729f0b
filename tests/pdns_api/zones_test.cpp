/*
 * Checks the zone calls (create, read, look up, update, delete and list) by what they send and by
 * the value or error they hand back. Most tests queue or script HTTP answers on a local
 * ScriptedServer, run one call through a ScriptedClient, turn its result into a line of text with
 * an outcome() overload, and compare that line and the recorded requests with a table. The
 * ZoneLifecycleTest cases run the same calls against a PowerDNS server shared between tests, so
 * they use zone names of their own. Scripted answers are consumed in order, so they must be set up
 * before the call that needs them.
 */
#include "pdns_api/zones.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdns_api/client.h"
#include "pdns_api/documents.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "support/pdns_server.h"
#include "support/scripted_client.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace pdns_api {
namespace {

using support::LogLines;
using support::Reply;
using support::ScriptedClient;

using ::testing::StartsWith;

// The outcome() overloads turn each kind of result into one string, so that a single table column
// can hold successes and errors alike. The error text is kept whole after "error: ", so the tables
// pin its exact wording, and a change of message in the calls shows up here.
std::string outcome(const base::Result<ZoneInfo>& zone) {
  return zone ? "zone " + zone->Name + " " + zone->Kind : "error: " + zone.error().message();
}
// The zone kept (its ID), then the error, either or both.
std::string outcome(const Created<ZoneInfo>& created) {
  std::string out;
  const ZoneInfo* zone = created.object();
  if (zone != nullptr) out = "zone " + zone->Name + " " + zone->Kind;
  // The separator is added when both halves are present. A kept zone with a failed create reads
  // "zone a.example. Master; error: ...", a clean create ends after the kind, and a failure
  // without a zone starts at "error: ".
  if (zone != nullptr && !created.ok()) out += "; ";
  if (!created.ok()) out += "error: " + created.result.error().message();
  return out;
}
// Two questions sit in one value: the result says whether the server gave a usable answer, the
// bool inside it says whether the zone is there. Testing `exists` alone would take "false" for a
// success of the wrong kind.
std::string outcome(const base::Result<bool>& exists) {
  return exists ? (*exists ? "true" : "false") : "error: " + exists.error().message();
}
std::string outcome(const base::Result<ZoneAndApexNS>& read) {
  if (!read) return "error: " + read.error().message();
  std::string out = "zone " + read->zone.Name + " " + read->zone.Kind + " ns";
  // An unset apex_ns and an empty one are different answers. Unset gives "ns not looked up"; a
  // lookup that found no NS set leaves the loop below with nothing to add, and the line ends in a
  // bare "ns".
  if (!read->apex_ns) return out + " not looked up";
  for (const Record& r : *read->apex_ns) out += " " + r.Name + "=" + r.Content;
  return out;
}
std::string outcome(const base::Status& status) {
  return status ? "ok" : "error: " + status.error().message();
}
std::string outcome(const base::Result<std::vector<ZoneInfo>>& zones) {
  if (!zones) return "error: " + zones.error().message();
  std::string names;
  // Each name is closed with ";", so an empty list gives "zones " and two zones give "zones
  // a.;b.;". Order and repeats stay visible.
  for (const ZoneInfo& z : *zones) names += z.Name + ";";
  return "zones " + names;
}

// The zone that the create and update tests send. Its name must stay "a.example.", because the
// expected lookup paths and error texts spell that name out.
ZoneInfo newZone() {
  ZoneInfo zone;
  zone.Name = "a.example.";
  zone.Kind = "Native";
  zone.Nameservers = {"ns1.example.", "ns2.example."};
  return zone;
}

// The kind here is "Master" while newZone() sends "Native". An outcome of "zone a.example. Master"
// therefore proves that the zone handed back was read from the server's answer and is not an echo
// of the request.
constexpr std::string_view kZoneDocument =
    R"({"id":"a.example.","name":"a.example.","kind":"Master","rrsets":[],"serial":1})";

// Each call has one status that means success, and another 2xx is an error: 201 fails a get even
// with a good zone document as its body, and 200 fails an update or a delete. For ZoneExists the
// status alone decides, so a 200 with a body that is no JSON is still "true".
TEST(ZoneOperationsTest, SucceedOnlyOnTheirOwnStatus) {
  using Call = std::function<std::string(Client&)>;
  const Call get = [](Client& c) { return outcome(GetZone(c, "a.example.")); };
  const Call exists = [](Client& c) { return outcome(ZoneExists(c, "a.example.")); };
  const Call apex = [](Client& c) { return outcome(GetZoneAndApexNS(c, "a.example.")); };
  // Asks by an ID whose spelling differs from the zone's name. The answer names the zone
  // "a.example.", which is not the "a=2E.example." asked for in the query, so the NS sets in that
  // answer say nothing about the apex and the call must report "not looked up" instead of an empty
  // list.
  const Call apex_by_id = [](Client& c) { return outcome(GetZoneAndApexNS(c, "a=2E.example.")); };
  const Call create = [](Client& c) { return outcome(CreateZone(c, newZone())); };
  const Call update = [](Client& c) { return outcome(UpdateZone(c, "a.example.", newZone())); };
  const Call remove = [](Client& c) { return outcome(DeleteZone(c, "a.example.")); };
  const Call list = [](Client& c) { return outcome(ListZones(c)); };
  constexpr std::string_view kZone = "/api/v1/servers/localhost/zones/a.example.";
  constexpr std::string_view kZones = "/api/v1/servers/localhost/zones";
  constexpr std::string_view kZoneWithoutSets =
      "/api/v1/servers/localhost/zones/a.example.?rrsets=false";
  constexpr std::string_view kZoneApexNS =
      "/api/v1/servers/localhost/zones/a.example.?rrset_name=a.example.&rrset_type=NS";
  // The same text is escaped in two ways: "=" stays as it is in the path segment but becomes %3D
  // as a query value, where a bare "=" could be read as a separator.
  constexpr std::string_view kIdApexNS =
      "/api/v1/servers/localhost/zones/a=2E.example.?rrset_name=a%3D2E.example.&rrset_type=NS";
  // The apex set among others, as a server that ignores the query answers.
  constexpr std::string_view kZoneWithSets =
      R"({"name":"a.example.","kind":"Native","rrsets":[)"
      R"({"name":"b.a.example.","type":"NS","ttl":1,"records":[{"content":"ns.b."}]},)"
      R"({"name":"a.example.","type":"NS","ttl":1,"records":[{"content":"ns1."},{"content":"ns2."}]},)"
      R"({"name":"a.example.","type":"A","ttl":1,"records":[{"content":"192.0.2.1"}]}]})";

  struct Case {
    std::string_view name;
    Call call;
    int status;
    std::string_view body;
    std::string_view method, target;
    std::string_view outcome;
    size_t tries = 1;  // a 5xx answer is asked again
  };
  // An error answer's reason is quoted from its "error" field, found under "Error" as well; a
  // plain text or empty body adds none. The count "(after 5 tries)" appears for the 5xx cases and
  // not for those answered for good at the first try. CreateZone has no 5xx case here because it
  // looks the zone up between tries, which one fixed answer for all requests cannot act out;
  // CreateZoneTest covers that.
  const Case kCases[] = {
      {"get 200", get, 200, kZoneDocument, "GET", kZone, "zone a.example. Master"},
      {"get 404 error document", get, 404, R"({"error": "Not Found"})", "GET", kZone,
       R"(error: Error getting zone: a.example.: the server answered 404 Not Found, reason: "Not Found")"},
      {"get 404 text", get, 404, "Not Found", "GET", kZone,
       "error: Error getting zone: a.example.: the server answered 404 Not Found"},
      {"get 422 empty", get, 422, "", "GET", kZone,
       "error: Error getting zone: a.example.: the server answered 422 Unprocessable Content"},
      // Any object decodes as an error document; one without "error" gives no reason.
      {"get 201", get, 201, kZoneDocument, "GET", kZone,
       "error: Error getting zone: a.example.: the server answered 201 Created"},
      {"exists 200", exists, 200, "not even JSON", "GET", kZoneWithoutSets, "true"},
      {"exists 404", exists, 404, "Not Found", "GET", kZoneWithoutSets, "false"},
      {"exists 500", exists, 500, R"({"error":"backend \"down\""})", "GET", kZoneWithoutSets,
       R"(error: Error getting zone: a.example.: the server answered 500 Internal Server Error, reason: "backend \"down\"" (after 5 tries))",
       5},
      {"exists 401", exists, 401, "Unauthorized", "GET", kZoneWithoutSets,
       "error: Error getting zone: a.example.: the server answered 401 Unauthorized"},
      {"apex 200", apex, 200, kZoneWithSets, "GET", kZoneApexNS,
       "zone a.example. Native ns a.example.=ns1. a.example.=ns2."},
      {"apex 200 no sets", apex, 200, kZoneDocument, "GET", kZoneApexNS,
       "zone a.example. Master ns"},
      {"apex by id 200", apex_by_id, 200, kZoneWithSets, "GET", kIdApexNS,
       "zone a.example. Native ns not looked up"},
      {"apex 404", apex, 404, "Not Found", "GET", kZoneApexNS,
       "error: Error getting zone: a.example.: the server answered 404 Not Found"},
      {"apex 500", apex, 500, R"({"error":"x"})", "GET", kZoneApexNS,
       R"(error: Error getting zone: a.example.: the server answered 500 Internal Server Error, reason: "x" (after 5 tries))",
       5},
      {"apex 204", apex, 204, "", "GET", kZoneApexNS,
       "error: Error getting zone: a.example.: the server answered 204 No Content"},
      {"apex 200 not a zone", apex, 200, "[]", "GET", kZoneApexNS,
       "error: json: cannot unmarshal array into value of type ZoneInfo"},
      {"create 201", create, 201, kZoneDocument, "POST", kZones, "zone a.example. Master"},
      {"create 409", create, 409, "Conflict", "POST", kZones,
       "error: Error creating zone: a.example.: the server answered 409 Conflict"},
      {"create 422", create, 422, R"({"error": "DNS Name 'a.example' is not canonical"})", "POST",
       kZones,
       R"(error: Error creating zone: a.example.: the server answered 422 Unprocessable Content, reason: "DNS Name 'a.example' is not canonical")"},
      {"update 204", update, 204, "", "PUT", kZone, "ok"},
      {"update 200", update, 200, "", "PUT", kZone,
       "error: Error updating zone: a.example.: the server answered 200 OK"},
      {"update 422", update, 422, R"({"Error": "x"})", "PUT", kZone,
       R"(error: Error updating zone: a.example.: the server answered 422 Unprocessable Content, reason: "x")"},
      {"delete 204", remove, 204, "", "DELETE", kZone, "ok"},
      {"delete 200", remove, 200, "", "DELETE", kZone,
       "error: Error deleting zone: a.example.: the server answered 200 OK"},
      {"delete 404 {}", remove, 404, "{}", "DELETE", kZone,
       "error: Error deleting zone: a.example.: the server answered 404 Not Found"},
      {"list 200", list, 200, R"([{"name":"a."},{"name":"b."}])", "GET", kZones, "zones a.;b.;"},
      {"list 200 null", list, 200, "null", "GET", kZones, "zones "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScriptedServer server;
    // A handler, not a queue, so that a call which tries again gets the same answer each time. The
    // number of requests is then the call's own choice, and the check against c.tries catches a
    // missing or an extra try.
    server.SetHandler([&](const support::RecordedRequest&) {
      return support::ScriptedResponse{
          .status = c.status, .headers = {}, .body = std::string(c.body)};
    });
    auto client = ScriptedClient(server.url());
    EXPECT_EQ(c.call(*client), c.outcome);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.tries);
    // A repeated try must be the same request as the first, so the method and target of each one
    // are compared, not just those of the last.
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(request.target, c.target);
    }
  }
}

TEST(ZoneOperationsTest, PassDecoderErrorsOnUnchanged) {
  support::ScriptedServer server;
  server.Enqueue({.status = 200, .headers = {}, .body = "<html>"});
  server.Enqueue({.status = 201, .headers = {}, .body = R"({"name":"a.example.","serial":"1"})"});
  // Two refusals for two different calls: the first answers the lookup that CreateZone makes after
  // its unusable 201, the second answers ListZones. If CreateZone sent one request more or less,
  // ListZones would be given the wrong answer from the queue.
  server.Enqueue({.status = 401, .headers = {}, .body = R"({"error":"Unauthorized"})"});
  server.Enqueue({.status = 401, .headers = {}, .body = R"({"error":"Unauthorized"})"});
  auto client = ScriptedClient(server.url());

  auto got = GetZone(*client, "a.example.");
  ASSERT_FALSE(got);
  // Comparing with the decoder's own error shows that GetZone adds no prefix. CreateZone differs:
  // it wraps the decoder's text, since the caller must also learn that the server had answered
  // 201.
  EXPECT_EQ(got.error(), DecodeZoneInfo("<html>").error());
  // The server made the zone: it is looked up (here refused: 401), and kept by its name.
  auto created = CreateZone(*client, newZone());
  ASSERT_TRUE(created.kept && !created.ok());
  EXPECT_EQ(created.kept->ID, "a.example.");
  EXPECT_THAT(created.result.error().message(),
              StartsWith("Error creating zone: a.example.: the server answered 201 without a "
                         "usable zone document: json: cannot unmarshal string"));
  // An error document is an object, not the list of zones.
  auto listed = ListZones(*client);
  ASSERT_FALSE(listed);
  // The answer was a 401, yet the error speaks of the JSON type: ListZones reports what the
  // decoder made of the body and not the status.
  EXPECT_THAT(listed.error().message(), StartsWith("json: cannot unmarshal object"));
}

TEST(ZoneOperationsTest, SendTheZoneDocumentOnlyWhenWriting) {
  support::ScriptedServer server;
  server.SetHandler([](const support::RecordedRequest& r) {
    // Gives each method the status its call takes for success: 201 for POST, 200 for GET, 204 for
    // PUT and DELETE. One handler can then serve the four calls, and the requests are recorded in
    // the order of the calls.
    return support::ScriptedResponse{.status = r.method == "POST"  ? 201
                                               : r.method == "GET" ? 200
                                                                   : 204,
                                     .headers = {},
                                     .body = std::string(kZoneDocument)};
  });
  auto client = ScriptedClient(server.url());
  ZoneInfo zone = newZone();
  zone.Account = "<ops & dev>";
  ASSERT_TRUE(CreateZone(*client, zone).ok());
  ASSERT_TRUE(UpdateZone(*client, "a.example.", zone));
  ASSERT_TRUE(GetZone(*client, "a.example."));
  ASSERT_TRUE(DeleteZone(*client, "a.example."));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The empty id and url and the zero serial are written out, not left out, while the record sets
  // do not appear. POST and PUT must send this same text byte for byte, so the order of the fields
  // counts too.
  const std::string document =
      R"({"id":"","name":"a.example.","url":"","kind":"Native","serial":0,)"
      R"("account":"\u003cops \u0026 dev\u003e","nameservers":["ns1.example.","ns2.example."]})";
  EXPECT_EQ(requests[0].body, document);
  EXPECT_EQ(requests[1].body, document);
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].body, "");
}

TEST(ZoneOperationsTest, PutTheNameIntoThePathAsOneSegment) {
  struct Case {
    std::string_view name;
    std::string_view segment;
  };
  // "/", "?" and "#" must be escaped or they would end the segment or the path. "%" is escaped as
  // well, so "100%25." becomes "100%2525." and the server reads back the name as given. "." and
  // ".." are escaped whole because as bare segments they mean a step in the path; "a..b." holds
  // dots but is no such step and stays.
  constexpr Case kCases[] = {
      {"a-b_c.example.", "a-b_c.example."},
      {"a=2Fb.example.", "a=2Fb.example."},  // the server's own escaping of "/"
      {"a/b.example.", "a%2Fb.example."},
      {"x?y#z.", "x%3Fy%23z."},
      {"sp ace.", "sp%20ace."},
      {"100%25.", "100%2525."},
      {"../../servers", "..%2F..%2Fservers"},
      {"a..b.", "a..b."},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"caf\xc3\xa9.", "caf%C3%A9."},
  };
  support::ScriptedServer server;
  // A 404 is a proper answer for ZoneExists ("false") and is not tried again, so each case adds
  // one request and requests().back() below is the one just sent.
  server.SetHandler([](const support::RecordedRequest&) {
    return support::ScriptedResponse{.status = 404, .headers = {}, .body = "Not Found"};
  });
  auto client = ScriptedClient(server.url());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto exists = ZoneExists(*client, c.name);
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_FALSE(*exists);
    EXPECT_EQ(server.requests().back().target,
              absl::StrFormat("/api/v1/servers/localhost/zones/%s?rrsets=false", c.segment));
  }
}

TEST(ZoneOperationsTest, PassTransportErrorsOnUnchanged) {
  // Nothing listens on the port of a server that has stopped.
  std::string url;
  {
    // The inner block ends the server's life while its URL lives on in `url`, which gives an
    // address that refuses connections.
    support::ScriptedServer server;
    url = server.url();
  }
  // A refused connection is tried again, until the third in a row opens the transport's
  // breaker: the error of the last try, which failed at once, with the count.
  // curl names how long each try took, which differs from call to call.
  auto stable = [](std::string text) {
    // Replaces the number in each "after <digits> ms" by N, so "after 12 ms" becomes "after N ms".
    // The count "(after 4 tries)" is left alone, because its digits are not followed by " ms"; it
    // must stay exact for the comparison to check the number of tries.
    for (size_t at = text.find("after "); at != std::string::npos;
         at = text.find("after ", at + 1)) {
      const size_t digits = at + 6;
      size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end > digits && text.compare(end, 3, " ms") == 0) text.replace(digits, end - digits, "N");
    }
    return text;
  };
  auto failure = [&](std::string_view method, std::string_view endpoint) {
    // Sends the bare request to learn curl's own words for a refusal on this platform, from which
    // the expected text is built. The temporary client lives until the end of this full
    // expression, so it is still there while Do runs.
    auto direct = Requests(*ScriptedClient(url)).Do(method, endpoint, std::nullopt);
    if (direct) return std::string("no error");
    const std::string& refused = direct.error().message();
    // The + 3 steps over the quote, the colon and the space that follow the URL. The text before
    // this point is kept, the breaker's sentence goes in, and curl's reason follows: `Post "...":
    // ` + "the server at ... is not reachable: " + the reason.
    const size_t reason = refused.find("\": ") + 3;
    return stable(absl::StrFormat(
        "error: %sthe server at %s is not reachable: %s; nothing more is sent until it answers "
        "(after 4 tries)",
        refused.substr(0, reason), url, refused.substr(reason)));
  };
  using Call = std::function<std::string(const Client&)>;
  struct Case {
    std::string_view method, endpoint;
    Call call;
  };
  // Endpoints are given without "/api/v1", which Do puts in front. The full URL is part of the
  // error text, so each endpoint must match what the call really asks for, its query included.
  constexpr std::string_view kZone = "/servers/localhost/zones/a.";
  const Case kCases[] = {
      {"GET", kZone, [](const Client& c) { return outcome(GetZone(c, "a.")); }},
      {"GET", "/servers/localhost/zones/a.?rrsets=false",
       [](const Client& c) { return outcome(ZoneExists(c, "a.")); }},
      {"GET", "/servers/localhost/zones/a.?rrset_name=a.&rrset_type=NS",
       [](const Client& c) { return outcome(GetZoneAndApexNS(c, "a.")); }},
      {"POST", "/servers/localhost/zones",
       [](const Client& c) { return outcome(CreateZone(c, newZone())); }},
      {"PUT", kZone, [](const Client& c) { return outcome(UpdateZone(c, "a.", newZone())); }},
      {"DELETE", kZone, [](const Client& c) { return outcome(DeleteZone(c, "a.")); }},
      {"GET", "/servers/localhost/zones", [](const Client& c) { return outcome(ListZones(c)); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.method, c.endpoint));
    // Both sides take a new client. Had an earlier call already opened the breaker of a shared
    // one, the bare request would no longer yield curl's plain error, and the number of tries
    // would depend on the order of the cases.
    EXPECT_EQ(stable(c.call(*ScriptedClient(url))), failure(c.method, c.endpoint));
  }
}

// One scripted answer, shown as the request it answered: "POST 503", "GET 404", ...
struct Step {
  std::string_view method;
  // Set to 0 in the steps whose answer is lost: the client reports a transport error there and
  // sees no status.
  int status;
  std::string_view body = "";
  support::Delivery delivery = support::Delivery::kWhole;
};

// Serves `steps` in order and checks that the requests came in that order of methods.
void Serve(support::ScriptedServer& server, const std::vector<Step>& steps) {
  // Status, body and delivery go into the server's queue. The method stays in the table as a label
  // that says which request the answer is meant for.
  for (const Step& step : steps) {
    server.Enqueue({.status = step.status,
                    .headers = {},
                    .body = std::string(step.body),
                    .delivery = step.delivery});
  }
}

// One line per request, in order of arrival. CreateZoneTest compares the whole list, so a POST
// repeated before its lookups, or one lookup too few, fails there even if the outcome is right.
std::vector<std::string> Methods(const support::ScriptedServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path());
  return out;
}

// A create is sent again only where the zone is surely not on the server; a zone that is there
// after a lost or unusable answer is kept beside the error.
// `steps` `times` over.
template <typename T>
std::vector<T> EachTime(int times, const std::vector<T>& steps) {
  // Whole rounds follow one another: five times {POST, GET, GET, GET} gives 20 entries with a POST
  // at the head of each four, not five POSTs in a row.
  std::vector<T> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

// A POST is not safe to repeat blindly: after a 5xx or a lost answer the zone may exist. The
// lookup decides. If it finds the zone, the create stops and keeps it beside the error; three 404s
// in a row allow the next POST; a lookup that fails leaves the question open and stops the create,
// since a repeat could hide a zone that was made.
TEST(CreateZoneTest, RepeatsOnlyWhatSurelyMadeNothing) {
  constexpr std::string_view kDoc = kZoneDocument;
  constexpr auto kLost = support::Delivery::kResetAtOnce;
  const std::string post = "POST /api/v1/servers/localhost/zones";
  const std::string look = "GET /api/v1/servers/localhost/zones/a.example.";
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::vector<std::string> requests;
    std::string_view outcome;
  };
  // The same status can mean different things by its place. A 409 to the first POST is someone
  // else's zone and is final; a 409 after an own POST that got a 500 is followed by a lookup, and
  // the zone found counts as created, without an error. A 204 followed by three 404s is an error
  // and is not sent again, unlike a 503, and a 422 ends the create without a lookup.
  const Case kCases[] = {
      // A 404 is asked again twice before the POST is: the server may not show the zone yet.
      {"503, not there, 201",
       {{"POST", 503}, {"GET", 404}, {"GET", 404}, {"GET", 404}, {"POST", 201, kDoc}},
       {post, look, look, look, post},
       "zone a.example. Master"},
      {"answer lost, not there, 201",
       {{"POST", 0, "", kLost}, {"GET", 404}, {"GET", 404}, {"GET", 404}, {"POST", 201, kDoc}},
       {post, look, look, look, post},
       "zone a.example. Master"},
      {"500, a lagging 404, then the zone",
       {{"POST", 500}, {"GET", 404}, {"GET", 200, kDoc}},
       {post, look, look},
       "zone a.example. Master; error: Error creating zone: a.example.: the server answered 500 "
       "Internal Server Error; the zone is on the server and is kept in the state"},
      // The conflict is with the earlier POST, which made the zone after all.
      {"500, not there, then 409",
       {{"POST", 500},
        {"GET", 404},
        {"GET", 404},
        {"GET", 404},
        {"POST", 409, "Conflict"},
        {"GET", 200, kDoc}},
       {post, look, look, look, post, look},
       "zone a.example. Master"},
      {"409 at once is final",
       {{"POST", 409, "Conflict"}},
       {post},
       "error: Error creating zone: a.example.: the server answered 409 Conflict"},
      {"answer lost, the zone is there",
       {{"POST", 0, "", kLost}, {"GET", 200, kDoc}},
       {post, look},
       "zone a.example. Master; error: Post \"{url}/api/v1/servers/localhost/zones\": {curl}; "
       "the zone is on the server and is kept in the state"},
      {"500, the zone is there",
       {{"POST", 500, R"({"error":"locked"})"}, {"GET", 200, kDoc}},
       {post, look},
       "zone a.example. Master; error: Error creating zone: a.example.: the server answered 500 "
       "Internal Server Error, reason: \"locked\"; the zone is on the server and is kept in the "
       "state"},
      {"201 with {}",
       {{"POST", 201, "{}"}, {"GET", 200, kDoc}},
       {post, look},
       "zone a.example. Master; error: Error creating zone: a.example.: the server answered 201 "
       "without a usable zone document: it holds no id; the zone is on the server and is kept "
       "in the state"},
      {"204, not there",
       {{"POST", 204}, {"GET", 404}, {"GET", 404}, {"GET", 404}},
       {post, look, look, look},
       "error: Error creating zone: a.example.: the server answered 204 where 201 was "
       "expected; the zone is not on the server"},
      {"500, the lookup fails",
       {{"POST", 500}, {"GET", 401, R"({"error":"Unauthorized"})"}},
       {post, look},
       "error: Error creating zone: a.example.: the server answered 500 Internal Server Error; "
       "whether the zone was created is unknown, "
       "looking it up failed: Error getting zone: a.example.: the server answered 401 "
       "Unauthorized, reason: \"Unauthorized\"; if it was, import it by the ID \"a.example.\""},
      {"422 is final",
       {{"POST", 422, R"({"error":"bad"})"}},
       {post},
       "error: Error creating zone: a.example.: the server answered 422 Unprocessable Content, "
       "reason: \"bad\""},
      {"503 each time",
       EachTime<Step>(5, {{"POST", 503}, {"GET", 404}, {"GET", 404}, {"GET", 404}}),
       EachTime(5, std::vector<std::string>{post, look, look, look}),
       "error: Error creating zone: a.example.: the server answered 503 Service Unavailable (after "
       "5 tries)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScriptedServer server;
    Serve(server, c.steps);
    auto client = ScriptedClient(server.url());
    std::string got = outcome(CreateZone(*client, newZone()));
    // libcurl's own words for the lost answer.
    const std::string url = server.url();
    // The server's address can differ from run to run, so it is put back to the "{url}" of the
    // table. Outcomes that do not name it pass through unchanged.
    if (size_t at = got.find(url); at != std::string::npos) got.replace(at, url.size(), "{url}");
    // Cuts out what stands between `": ` and "; the zone". In this table both marks occur together
    // just in the outcome of a lost answer with the zone there; at + 3 is then the first letter of
    // curl's text and end - at - 3 its length. The other outcomes lack the first mark and are
    // compared as they are.
    if (size_t at = got.find("\": "), end = got.find("; the zone");
        at != std::string::npos && end != std::string::npos) {
      got.replace(at + 3, end - at - 3, "{curl}");
    }
    EXPECT_EQ(got, c.outcome);
    std::vector<std::string> want(c.requests.begin(), c.requests.end());
    EXPECT_EQ(Methods(server), want);
  }
}

TEST(CreateZoneTest, ARefusedConnectionIsTriedAgain) {
  std::string url;
  {
    support::ScriptedServer server;
    url = server.url();
  }
  // Three tries with a first delay of one millisecond keep the test short. A refused connection
  // never carried the POST to a server, so it can be repeated without looking the zone up.
  auto client = ScriptedClient(url, {.tries = 3, .first_delay = std::chrono::milliseconds(1)});
  auto created = CreateZone(*client, newZone());
  EXPECT_EQ(created.object(), nullptr);
  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.result.error().message(),
              StartsWith("Post \"" + url + "/api/v1/servers/localhost/zones\": "));
  // The text ends at the count, with no word on whether the zone exists, since there is nothing to
  // doubt after a refusal. The middle is left unchecked because it holds curl's wording.
  EXPECT_THAT(created.result.error().message(), ::testing::EndsWith(" (after 3 tries)"));
}

// A 404 is success or failure depending on what came before. After a 503 or a lost answer, an
// earlier DELETE may have done the work, and the aim, no such zone, is reached. As the first
// answer it means there was nothing to delete, and the caller is told so.
TEST(DeleteZoneTest, NotFoundAfterALostAnswerIsDone) {
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view outcome;
  };
  const Case kCases[] = {
      {"503, then 404", {{"DELETE", 503}, {"DELETE", 404, "Not Found"}}, "ok"},
      {"answer lost, then 404",
       {{"DELETE", 0, "", support::Delivery::kResetAtOnce}, {"DELETE", 404, "Not Found"}},
       "ok"},
      {"404 at once",
       {{"DELETE", 404, R"({"error":"Not Found"})"}},
       R"(error: Error deleting zone: a.example.: the server answered 404 Not Found, reason: "Not Found")"},
      {"503, then 204", {{"DELETE", 503}, {"DELETE", 204}}, "ok"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScriptedServer server;
    Serve(server, c.steps);
    auto client = ScriptedClient(server.url());
    EXPECT_EQ(outcome(DeleteZone(*client, "a.example.")), c.outcome);
    // As many requests as steps: the call neither stops before the scripted end nor asks once more
    // after its final answer.
    EXPECT_EQ(server.requests().size(), c.steps.size());
  }
}

// A 200 must carry a zone document: an error document, {} or null is no zone at all.
TEST(ZoneOperationsTest, A200WithoutAZoneDocumentIsAnError) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  const Case kCases[] = {
      {"{}", "Error getting zone: a.example.: the server answered 200 without a zone document"},
      {"null", "Error getting zone: a.example.: the server answered 200 without a zone document"},
      {R"({"error": "backend gone"})",
       "Error getting zone: a.example.: the server answered 200 without a zone document, "
       "reason: \"backend gone\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    support::ScriptedServer server;
    server.SetHandler([&](const support::RecordedRequest&) {
      return support::ScriptedResponse{.status = 200, .headers = {}, .body = std::string(c.body)};
    });
    auto client = ScriptedClient(server.url());
    EXPECT_EQ(outcome(GetZone(*client, "a.example.")), "error: " + std::string(c.error));
    // LookUpZone can also answer "not there" without an error, and that must not happen here. A
    // create that looks its zone up after a lost answer would otherwise take an empty 200 as leave
    // to send the POST again.
    auto found = LookUpZone(*client, "a.example.");
    EXPECT_EQ(found ? "found" : found.error().message(), c.error);
  }
}

// Gives each test a client for the shared server. A fatal failure in SetUp keeps the test body
// from running, so the tests may use client_ without checking it for null. The server outlives a
// single test, which is why each one makes its own zone and deletes it at the end.
class ZoneLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared();
    ASSERT_TRUE(pdns) << pdns.error().message();
    auto client = NewClient((*pdns)->url(), (*pdns)->api_key(), {});
    ASSERT_TRUE(client) << client.error().message();
    client_ = *std::move(client);
  }

  std::unique_ptr<Client> client_;
};

TEST_F(ZoneLifecycleTest, CreateReadChangeDelete) {
  const std::string name = support::UniqueZone("zones-lifecycle");
  ZoneInfo zone;
  zone.Name = name;
  zone.Kind = "Native";
  zone.Nameservers = {"ns1." + name, "ns2." + name};
  auto made = CreateZone(*client_, zone);
  ASSERT_TRUE(made.ok()) << made.result.error().message();
  const ZoneInfo* created = made.object();
  EXPECT_EQ(created->ID, name);
  EXPECT_EQ(created->Name, name);
  EXPECT_EQ(created->Kind, "Native");

  // The zone is there and this is the first POST of a new create, so the 409 is final: an error
  // and no zone object, although the server holds a zone of that name.
  auto again = CreateZone(*client_, zone);
  ASSERT_EQ(again.object(), nullptr);
  EXPECT_EQ(
      again.result.error().message(),
      "Error creating zone: " + name + R"(: the server answered 409 Conflict, reason: "Conflict")");

  // What a lookup after a lost answer sees: the zone, without its records.
  auto found = LookUpZone(*client_, name);
  // Two layers again: the result tells whether the lookup worked, the optional inside it whether
  // the zone is there. For the unknown name below, the outer check passes and the inner one is
  // empty.
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->ID, name);
  EXPECT_TRUE((*found)->ResourceRecordSets.empty());
  auto not_found = LookUpZone(*client_, "no-such-zone.example.");
  ASSERT_TRUE(not_found) << not_found.error().message();
  EXPECT_FALSE(*not_found);

  auto got = GetZone(*client_, created->ID);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Name, name);
  EXPECT_EQ(got->Kind, "Native");
  EXPECT_TRUE(got->Nameservers.empty()) << "the server lists name servers as NS records only";
  std::vector<std::string> ns;
  for (const ResourceRecordSet& set : got->ResourceRecordSets) {
    // The answer carries the whole zone, so the apex NS set is picked out by name and type. The
    // records are then compared without regard to order, as the server need not list them as they
    // were sent.
    if (set.Name != name || set.Type != "NS") continue;
    for (const Record& r : set.Records) ns.push_back(r.Content);
  }
  EXPECT_THAT(ns, ::testing::UnorderedElementsAreArray(zone.Nameservers));

  auto exists = ZoneExists(*client_, name);
  ASSERT_TRUE(exists) << exists.error().message();
  EXPECT_TRUE(*exists);
  // Names that would reach some other resource if they went into the path unescaped. Each must
  // come back as a plain "not there", which shows that the server read it as a zone name.
  for (std::string_view unknown : {"no-such-zone.example.", ".", "a/b.example.", "x?y."}) {
    SCOPED_TRACE(unknown);
    auto missing = ZoneExists(*client_, unknown);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(*missing);
  }
  // ".." reaches the server as a zone name, not as the parent of the zone collection.
  auto dots = ZoneExists(*client_, "..");
  // A 422 says neither "there" nor "not there", so ZoneExists must give an error and not false.
  ASSERT_FALSE(dots);
  EXPECT_EQ(
      dots.error().message(),
      R"(Error getting zone: ..: the server answered 422 Unprocessable Content, reason: "Unable to parse DNS Name '..'")");

  // Just the kind is set; the zone to change is named by the path, so the document's own name may
  // stay empty. A successful update returns no zone, hence the GetZone afterwards to see the new
  // kind.
  ZoneInfo change;
  change.Kind = "Master";
  ASSERT_TRUE(UpdateZone(*client_, name, change)) << "kind change";
  auto changed = GetZone(*client_, name);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(changed->Kind, "Master");

  auto listed = ListZones(*client_);
  ASSERT_TRUE(listed) << listed.error().message();
  // Looks for this zone among the others, since the shared server may hold zones of other tests
  // and neither the length nor the order of the list is known.
  EXPECT_TRUE(std::any_of(listed->begin(), listed->end(),
                          [&](const ZoneInfo& z) { return z.Name == name; }));

  auto deleted = DeleteZone(*client_, name);
  ASSERT_TRUE(deleted) << deleted.error().message();
  auto gone = ZoneExists(*client_, name);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);
  auto get_gone = GetZone(*client_, name);
  ASSERT_FALSE(get_gone);
  EXPECT_EQ(get_gone.error().message(),
            "Error getting zone: " + name +
                R"(: the server answered 404 Not Found, reason: "Not Found")");
  // The first DELETE of this call is answered 404, with no lost answer before it, so the call
  // reports an error. That the zone was deleted by an earlier call makes no difference.
  auto delete_gone = DeleteZone(*client_, name);
  ASSERT_FALSE(delete_gone);
  EXPECT_EQ(delete_gone.error().message(),
            "Error deleting zone: " + name +
                R"(: the server answered 404 Not Found, reason: "Not Found")");
}

TEST_F(ZoneLifecycleTest, NameWithSlashReachesItsZone) {
  ZoneInfo zone;
  const std::string parent = support::UniqueZone("zones-escaping");
  zone.Name = "a/b." + parent;
  zone.Kind = "Native";
  auto made = CreateZone(*client_, zone);
  ASSERT_TRUE(made.ok()) << made.result.error().message();
  const ZoneInfo* created = made.object();
  // The server writes "/" as "=2F" in its IDs, so here name and ID differ. The name travels as
  // "a%2Fb." and the ID unchanged as "a=2Fb."; the loop below shows that both lead to the same
  // zone.
  EXPECT_EQ(created->ID, "a=2Fb." + parent);
  for (const std::string& name : {zone.Name, created->ID}) {
    SCOPED_TRACE(name);
    auto got = GetZone(*client_, name);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Name, zone.Name);
  }
  // Deletes by ID and then asks by name, so the two spellings are shown to mean one zone for a
  // change as well as for a read.
  ASSERT_TRUE(DeleteZone(*client_, created->ID));
  auto gone = ZoneExists(*client_, zone.Name);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace pdns_api
