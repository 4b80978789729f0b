/*
 * Tests the API client from the server URL it is given to the error text it reports. The first
 * tests check the pure steps: normalising the URL, then building a request with its prefix,
 * escapes and headers. The next ones run NewClient, Do and Send against an in-process scripted
 * server that first hands out queued answers in order and then asks its handler, so the order of
 * Enqueue calls must match the order of requests. Retry waits are checked both as numbers and
 * through an injected sleeper. The last group talks to a real PowerDNS server shared through its
 * fixture.
 */
#include "pdns_api/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "support/pdns_server.h"
#include "support/refusing_port.h"
#include "support/scoped_env.h"
#include "support/scripted_client.h"
#include "support/scripted_server.h"

namespace pdns_api {
namespace {

using support::LogLines;
using support::Reply;
using support::ScriptedClient;

using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

TEST(SanitizeURL, Table) {
  struct Case {
    // Each row sets exactly one of want and error and leaves the other nullptr; the loop picks its
    // branch by that.
    const char* in;
    const char* want;   // the normalised URL, or
    const char* error;  // the whole error text
  } cases[] = {
      {"http://server1:8081", "http://server1:8081", nullptr},
      {"HTTPS://Server1:8081/api/v1?x=1", "https://Server1:8081", nullptr},
      {"server1:8081", "https://server1:8081", nullptr},
      {"server1", "https://server1", nullptr},
      {"ftp://server1", "https://server1", nullptr},
      {"//server1:8081", "https://server1:8081", nullptr},
      {"192.0.2.1", "https://192.0.2.1", nullptr},
      // Without a scheme an address with a port is host and port too.
      {"192.0.2.1:8081", "https://192.0.2.1:8081", nullptr},
      {"[::1]:8081", "https://[::1]:8081", nullptr},
      {"192.0.2.1:8081/api?x=1", "https://192.0.2.1:8081", nullptr},
      {"192.0.2.1:80a", nullptr,
       "Error while trying to parse URL: parse \"192.0.2.1:80a\": first path segment in URL cannot "
       "contain colon"},
      {"1a:b://c:8081", nullptr,
       "Error while trying to parse URL: parse \"1a:b://c:8081\": first path segment in URL cannot "
       "contain colon"},
      {"http://192.0.2.1:8081", "http://192.0.2.1:8081", nullptr},
      {"server 1", nullptr, "Unable to find a hostname in 'server 1'"},
      {"", nullptr, "No URL provided"},
      {"https://admin:pw@server1:8081/x", "https://server1:8081", nullptr},
      {"http://[::1]:8081", "http://[::1]:8081", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = SanitizeURL(c.in);
    if (c.want != nullptr) {
      // The streamed part runs only when the assertion fails, so error() is not asked of a result
      // that holds a value.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// A client as NewClient leaves it, without a server behind it.
std::unique_ptr<Client> OfflineClient(int64_t api_version) {
  // Create takes the generation as an argument where NewClient learns it by probing, so a test can
  // pick any generation without sending a request.
  return Client::Create("https://server1:8081", "secret", api_version,
                        std::make_unique<http::Transport>(http::TlsSettings{}));
}

// Generation 0 adds no prefix, and any other generation N in the table adds /api/vN. A raw space
// is escaped to %20 while an escape already present stays as it is: "a%2Fb." must not turn into
// "a%252Fb.", which would name another zone.
TEST(NewRequest, BuildsTheURLFromGenerationAndEndpoint) {
  struct Case {
    int64_t api_version;
    const char* endpoint;
    const char* want;
  } cases[] = {
      {1, "/servers/localhost/zones", "https://server1:8081/api/v1/servers/localhost/zones"},
      {0, "/servers/localhost/zones", "https://server1:8081/servers/localhost/zones"},
      {2, "/servers/localhost", "https://server1:8081/api/v2/servers/localhost"},
      {1, "/servers/localhost/zones/a b.",
       "https://server1:8081/api/v1/servers/localhost/zones/a%20b."},
      {1, "/servers/localhost/zones/a%2Fb.",
       "https://server1:8081/api/v1/servers/localhost/zones/a%2Fb."},
      {1, "/servers/localhost/zones?rrsets=false",
       "https://server1:8081/api/v1/servers/localhost/zones?rrsets=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The generation is fixed when the client is created, so each row builds its own.
    auto client = OfflineClient(c.api_version);
    auto request = Requests(*client).NewRequest("GET", c.endpoint, std::nullopt);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->url, c.want);
  }
}

TEST(NewRequest, RefusesABadEscapeAndABadMethod) {
  auto client = OfflineClient(1);
  // "%zz" is no escape because two hex digits must follow the percent sign; the request fails
  // while it is built, before anything could be sent.
  auto bad_escape =
      Requests(*client).NewRequest("GET", "/servers/localhost/zones/a%zz", std::nullopt);
  ASSERT_FALSE(bad_escape);
  // Only the start of the text is pinned, up to where the parsed URL is quoted.
  EXPECT_TRUE(
      bad_escape.error().message().starts_with("Error during parsing request URL: parse \""))
      << bad_escape.error().message();
  // A method is a single HTTP token and cannot hold a space. Passed through unchecked, it would
  // break up the request line.
  auto bad_method = Requests(*client).NewRequest("GE T", "/servers", std::nullopt);
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().message(),
            "Error during creation of request: invalid method \"GE T\"");
}

// Content-Type depends on the method alone, not on whether there is a body: a GET with a body goes
// without it, a DELETE without one carries it. The comparison is exact, so lower-case "get" counts
// as another method and gets the header, and the method is kept as written.
TEST(NewRequest, HeadersByMethod) {
  auto client = OfflineClient(1);
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "get"}) {
    for (bool with_body : {false, true}) {
      SCOPED_TRACE(std::string(method) + (with_body ? " with body" : ""));
      std::optional<std::string> body;
      if (with_body) body = "{}";
      auto request = Requests(*client).NewRequest(method, "/servers/localhost", body);
      ASSERT_TRUE(request) << request.error().message();
      http::Headers want = {{"X-API-Key", "secret"}, {"Accept", "application/json"}};
      // The string_view makes this a comparison of the characters; comparing the two char pointers
      // would compare addresses.
      if (std::string_view(method) != "GET") want.emplace_back("Content-Type", "application/json");
      // The whole list is compared, so a header too many fails as surely as one missing.
      EXPECT_EQ(request->headers, want);
      EXPECT_EQ(request->method, method);
      EXPECT_EQ(request->body, body);
    }
  }
}

// Answers the probe with `probe_status` and the version request with `version`.
void Script(ScriptedServer& server, int probe_status, ScriptedResponse version) {
  // The order of the two calls pairs the answers with the requests: NewClient probes first and
  // asks for the version second. Swapped, the version document would answer the probe.
  server.Enqueue(
      {.status = probe_status, .headers = {}, .body = probe_status == 200 ? "[]" : "Not Found"});
  server.Enqueue(std::move(version));
}

const ScriptedResponse kVersion{.status = 200, .headers = {}, .body = R"({"version": "4.7.3"})"};

TEST(NewClient, SendsTheProbeThenTheVersionRequest) {
  ScriptedServer server;
  Script(server, 200, kVersion);
  auto client = NewClient(server.url(), "secret", {});
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->server_url(), server.url());
  EXPECT_EQ((*client)->api_key(), "secret");
  EXPECT_EQ((*client)->api_version(), 1);
  EXPECT_EQ((*client)->server_version(), "4.7.3");
  auto requests = server.requests();
  // This must stop the test on any other count, since the loop below indexes the two targets by
  // the request's position.
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<std::string> targets = {"/api/v1/servers", "/api/v1/servers/localhost"};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].Header("X-API-Key"), "secret");
    EXPECT_EQ(requests[i].Header("Accept"), "application/json");
    EXPECT_EQ(requests[i].HeaderCount("Content-Type"), 0u);
    EXPECT_EQ(requests[i].body, "");
  }
}

// A probe that fails with 404 or 500 does not end construction. It selects generation 0, and the
// version request that follows then goes to the path without /api/v1.
TEST(NewClient, ProbeStatusSelectsThePrefix) {
  struct Case {
    int probe_status;
    int64_t api_version;
    const char* version_target;
  } cases[] = {
      {200, 1, "/api/v1/servers/localhost"},
      {404, 0, "/servers/localhost"},
      {500, 0, "/servers/localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe_status);
    ScriptedServer server;
    Script(server, c.probe_status, kVersion);
    auto client = NewClient(server.url(), "secret", {});
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->api_version(), c.api_version);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, c.version_target);
  }
}

// Unlike the 404 and 500 above, 401 and 403 say that the path exists and the key is wrong, so
// trying the other prefix would only hide the real cause.
TEST(NewClient, RefusedKeyEndsTheProbing) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    ScriptedServer server;
    // The version answer is queued too, so a client that wrongly went on would succeed and be
    // noticed; the count of one request below confirms that it stopped.
    Script(server, status, kVersion);
    auto client = NewClient(server.url(), "secret", {});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(),
              absl::StrFormat("Error while creating client: the server refused the API key: GET "
                              "/api/v1/servers answered %d %s; check api_key (or PDNS_API_KEY)",
                              status, status == 401 ? "Unauthorized" : "Forbidden"));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// With status 200 a body that decodes decides the version, even when it names none: "{}" and
// "null" give an empty version and the Server header is not consulted. Only a body that does not
// decode, such as "no json" or a numeric version, falls back to the header. That must start with
// "PowerDNS/" in any case, and everything after the first slash is the version. Any status but 200
// in the table fails, 204 included.
TEST(NewClient, VersionAnswers) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    // An empty string here is a successful construction with an empty version, which differs from
    // nullptr.
    const char* version;  // nullptr: construction fails with `error`
    const char* error;
  } cases[] = {
      {"body version",
       {.status = 200, .headers = {}, .body = R"({"version": "4.2.1"})"},
       "4.2.1",
       nullptr},
      {"body {} does not fall back to the header",
       {.status = 200, .headers = {{"Server", "PowerDNS/4.1.0"}}, .body = "{}"},
       "",
       nullptr},
      {"body null",
       {.status = 200, .headers = {{"Server", "PowerDNS/4.1.0"}}, .body = "null"},
       "",
       nullptr},
      {"header PowerDNS/x",
       {.status = 200, .headers = {{"Server", "PowerDNS/4.1.0"}}, .body = "no json"},
       "4.1.0",
       nullptr},
      {"header powerdns/x",
       {.status = 200, .headers = {{"Server", "powerdns/4.1.0"}}, .body = ""},
       "4.1.0",
       nullptr},
      {"header keeps further slashes",
       {.status = 200, .headers = {{"Server", "PowerDNS/4.1.0/extra"}}, .body = ""},
       "4.1.0/extra",
       nullptr},
      {"header PowerDNS/",
       {.status = 200, .headers = {{"Server", "PowerDNS/"}}, .body = ""},
       "",
       nullptr},
      {"version of the wrong type, header fallback",
       {.status = 200, .headers = {{"Server", "PowerDNS/4.0"}}, .body = R"({"version": 4})"},
       "4.0",
       nullptr},
      {"header without slash",
       {.status = 200, .headers = {{"Server", "PowerDNS"}}, .body = "no json"},
       nullptr,
       "Error while creating client: Unable to get server version"},
      {"another server",
       {.status = 200, .headers = {{"Server", "nginx/1.22.1"}}, .body = "no json"},
       nullptr,
       "Error while creating client: Unable to get server version"},
      {"no header",
       {.status = 200, .headers = {}, .body = "no json"},
       nullptr,
       "Error while creating client: Unable to get server version"},
      {"status 500",
       {.status = 500, .headers = {}, .body = "database on fire"},
       nullptr,
       "Error while creating client: Invalid response code from server: '500'. Response body: "
       "database on fire"},
      {"status 204",
       {.status = 204, .headers = {}, .body = ""},
       nullptr,
       "Error while creating client: Invalid response code from server: '204'. Response body: "},
      {"status 500 with bytes outside UTF-8",
       {.status = 500, .headers = {}, .body = "bad \xff\xfe bytes"},
       nullptr,
       "Error while creating client: Invalid response code from server: '500'. Response body: "
       "bad \uFFFD\uFFFD bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // The probe succeeds in every row, so only the second answer decides the outcome.
    Script(server, 200, c.response);
    auto client = NewClient(server.url(), "secret", {});
    if (c.version != nullptr) {
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ((*client)->server_version(), c.version);
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().message(), c.error);
    }
  }
}

// The error of SanitizeURL comes through unchanged behind the prefix that NewClient puts before
// its failures.
TEST(NewClient, FailsOnABadURLWithoutARequest) {
  auto client = NewClient("", "secret", {});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "Error while creating client: No URL provided");
}

TEST(NewClient, RefusedConnectionCarriesTheTransportError) {
  support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string url = refusing.url();
  auto client = NewClient(url, "secret", {});
  ASSERT_FALSE(client);
  // The failed URL is the one of the probe, the first request sent. What follows the colon comes
  // from the transport and may differ between systems, so the test asks only that something is
  // there.
  const std::string want = "Error while creating client: Get \"" + url + "/api/v1/servers\": ";
  EXPECT_TRUE(client.error().message().starts_with(want)) << client.error().message();
  EXPECT_GT(client.error().message().size(), want.size());
}

TEST(Do, ContentTypeOnEveryMethodButGet) {
  ScriptedServer server;
  Script(server, 200, kVersion);
  auto client = NewClient(server.url(), "", {});
  ASSERT_TRUE(client) << client.error().message();
  // Set only after NewClient has used up both queued answers; from here on every request is
  // answered with 204.
  server.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 204, .headers = {}, .body = ""};
  });
  struct Case {
    const char* method;
    std::optional<std::string> body;
  } cases[] = {{"GET", std::nullopt}, {"POST", "{}"},           {"PUT", "{}"},
               {"PATCH", "{}"},       {"DELETE", std::nullopt}, {"PUT", std::nullopt},
               {"POST", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : " without body"));
    // The server's list already holds the two requests of construction, so the check below counts
    // from here and not from zero.
    size_t before = server.requests().size();
    auto response =
        Requests(**client).Do(c.method, "/servers/localhost/zones/example.com.", c.body);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 204);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RecordedRequest& r = requests.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/api/v1/servers/localhost/zones/example.com.");
    EXPECT_EQ(r.body, c.body.value_or(""));
    // The empty key is sent, empty.
    EXPECT_EQ(r.HeaderCount("X-API-Key"), 1u);
    EXPECT_EQ(r.Header("X-API-Key"), "");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    // A missing header reads as nullopt, so for GET this asserts that none was sent, not that it
    // was empty.
    EXPECT_EQ(r.Header("Content-Type"), std::string_view(c.method) == "GET"
                                            ? std::nullopt
                                            : std::optional<std::string>("application/json"));
  }
}

// What is repeated: a 5xx answer and a connection closed before any response; never a 4xx, a
// success or a response broken off midway.
TEST(Send, RepeatsTransientFailuresOnly) {
  using support::Delivery;
  const ScriptedResponse lost{
      .status = 0, .headers = {}, .body = "", .delivery = Delivery::kResetAtOnce};
  // Part of the answer did arrive here, status included, so the failure is reported after one try,
  // while the lost answer above is repeated.
  const ScriptedResponse cut{
      .status = 200, .headers = {}, .body = "0123456789", .delivery = Delivery::kResetMidBody};
  struct Case {
    std::string_view name;
    std::vector<ScriptedResponse> answers;  // then 200 "done" for every later request
    std::string_view outcome;               // status and body, or the error's start
    int tries;
  };
  // In "500 each time" the five queued answers use up all five tries, so the handler's "done" is
  // never reached. The outcome "500 last" shows that the final answer is handed back as an answer,
  // not turned into an error. Losing the connection five times leaves no answer to hand back and
  // ends in an error.
  const Case kCases[] = {
      {"503 twice, then 200", {Reply(503), Reply(503)}, "200 done", 3},
      {"422", {Reply(422, "bad")}, "422 bad", 1},
      {"404", {Reply(404)}, "404 ", 1},
      {"500 each time",
       {Reply(500), Reply(502), Reply(503), Reply(504), Reply(500, "last")},
       "500 last",
       5},
      {"lost answer, then 200", {lost}, "200 done", 2},
      {"cut off midway", {cut}, "error: Put \"", 1},
      {"lost each time", {lost, lost, lost, lost, lost}, "error: Put \"", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (const auto& answer : c.answers) server.Enqueue(answer);
    // The handler answers only once the queue is empty, so a row lists just the answers that come
    // before "done".
    server.SetHandler([](const RecordedRequest&) { return Reply(200, "done"); });
    auto client = ScriptedClient(server.url());
    LogLines log;
    auto answer = Requests(*client).Send("PUT", "/servers/localhost/zones/a.", "{}");
    // An answer and an error are flattened into one string so that a single prefix check serves
    // all rows; a 404 with an empty body reads "404 " with its trailing space.
    const std::string got =
        answer ? absl::StrFormat("%d %s", answer->response.status, answer->response.body)
               : "error: " + answer.error().message();
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    // The number of tries is a field of an answer only. For an error it shows in the suffix
    // checked next, and for both in the number of requests the server saw.
    if (answer) {
      EXPECT_EQ(answer->tries, c.tries);
    }
    // A request that failed on its only try, as the one cut off midway, has no such suffix to
    // check.
    if (!answer && c.tries > 1) {
      EXPECT_TRUE(got.ends_with(absl::StrFormat(" (after %d tries)", c.tries))) << got;
    }
    const auto requests = server.requests();
    // Requests whose connection was reset are recorded as well, so the lost ones count here.
    EXPECT_EQ(requests.size(), static_cast<size_t>(c.tries));
    for (const auto& r : requests) EXPECT_EQ(r.body, "{}");
    // One WARN line per repeat, naming the request and the try, never the key.
    EXPECT_EQ(log.CountStartingWith("[WARN] PUT /servers/localhost/zones/a.: "), c.tries - 1);
    // Starts at 2 because the line announces the coming try and the first is not announced: three
    // tries log "try 2 of 5" and "try 3 of 5".
    for (int n = 2; n <= c.tries; ++n) {
      EXPECT_EQ(log.CountContaining(absl::StrFormat("; try %d of 5 in ", n)), 1) << n;
    }
    EXPECT_EQ(log.CountContaining("scripted-key"), 0);
  }
}

// A 404 to a repeated DELETE can mean that an earlier try already did the work. earlier_reached
// lets a caller tell this from a 404 on the first try, and a lost answer counts as reached since
// the server may have acted on it.
TEST(Send, AnswersWhetherAnEarlierTryReachedTheServer) {
  struct Case {
    std::string_view name;
    std::vector<ScriptedResponse> answers;
    bool reached;
  };
  const ScriptedResponse lost{
      .status = 0, .headers = {}, .body = "", .delivery = support::Delivery::kResetAtOnce};
  const Case kCases[] = {
      {"first try", {}, false},
      {"after a 503", {Reply(503)}, true},
      {"after a lost answer", {lost}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (const auto& answer : c.answers) server.Enqueue(answer);
    server.SetHandler([](const RecordedRequest&) { return Reply(404); });
    auto answer =
        Requests(*ScriptedClient(server.url())).Send("DELETE", "/servers/localhost/zones/a.");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->response.status, 404);
    EXPECT_EQ(answer->earlier_reached, c.reached);
  }
}

// A call holds one answer at a time: the body of a try is let go before the next is sent.
TEST(Send, LetsEachAnswerGoBeforeTheNextTry) {
  ScriptedServer server;
  // A large body makes a reservation that outlives its try show up plainly in the figure read
  // below.
  server.Enqueue(Reply(503, std::string(100'000, 'e')));
  // Starts at 1, not 0, so that the test fails if the handler never ran.
  size_t held_at_second_try = 1;
  server.SetHandler([&](const RecordedRequest&) {
    // Runs while the client waits for its second answer. The scripted server lives in the same
    // process, so the process-wide figure is the client's own.
    held_at_second_try = http::BodyReservation::HeldByProcess();
    return Reply(200, "done");
  });
  auto answer = Requests(*ScriptedClient(server.url())).Send("GET", "/servers/localhost/zones");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->tries, 2);
  EXPECT_EQ(held_at_second_try, 0u);
}

TEST(RetrySchedule, WaitsGrowToTheCapWithJitter) {
  const RetrySchedule schedule;  // the defaults
  int64_t most = 0;
  for (int n = 2; n <= schedule.tries; ++n) {
    SCOPED_TRACE(n);
    // The full wait doubles with each try up to the cap: a first delay of 100 ms gives 100 for try
    // 2, 200 for try 3 and 400 for try 4. The first try has no wait, hence n - 2.
    const int64_t full =
        std::min<int64_t>(schedule.first_delay.count() << (n - 2), schedule.max_delay.count());
    int64_t low = full, high = 0;
    // Many samples, because one alone could not show jitter; that 200 random waits all come out
    // equal is next to impossible.
    for (int i = 0; i < 200; ++i) {
      const int64_t delay = schedule.DelayBefore(n).count();
      low = std::min(low, delay);
      high = std::max(high, delay);
    }
    EXPECT_GE(low, full / 2);
    EXPECT_LE(high, full);
    EXPECT_LT(low, high) << "no jitter";
    // Adds the longest wait of each repeat, so the sum checked below is the worst case and not the
    // one drawn here.
    most += full;
  }
  EXPECT_LE(most, 10'000) << "the tries of one request should end within about 10 s";
  // Try 12 would wait 100 << 10 = 102400 ms without the cap. With it the full wait is 300 ms and
  // the jitter keeps the result from 150 to 300.
  RetrySchedule capped{.tries = 12,
                       .first_delay = std::chrono::milliseconds(100),
                       .max_delay = std::chrono::milliseconds(300)};
  EXPECT_LE(capped.DelayBefore(12).count(), 300);
  EXPECT_GE(capped.DelayBefore(12).count(), 150);
}

// The waits between tries on a fake clock: each from half to all of the doubled first delay,
// never above max_delay, one per repeat; the run returns at once.
TEST(Retry, WaitsOnTheInjectedSleeperWithinTheCap) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    RetrySchedule schedule;
  };
  const Case kCases[] = {
      {"the defaults", RetrySchedule{}},
      {"a cap between two doublings",
       {.tries = 12, .first_delay = milliseconds(100), .max_delay = milliseconds(101)}},
      {"a cap below the first delay",
       {.tries = 6, .first_delay = milliseconds(500), .max_delay = milliseconds(300)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.SetHandler([](const RecordedRequest&) { return Reply(503); });
    std::vector<milliseconds> waits;
    // The last argument takes the place of real sleeping: it records each wait and returns, so
    // twelve tries cost no time.
    auto client = Client::Create(server.url(), "k3y", 1,
                                 std::make_unique<http::Transport>(http::TlsSettings{}), "",
                                 c.schedule, [&](milliseconds wait) { waits.push_back(wait); });
    auto answer = Requests(*client).Send("GET", "/servers/localhost/zones");
    // Running out of tries on 503 still yields an answer, so this holds although no request
    // succeeded.
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->tries, c.schedule.tries);
    // One wait before each repeat and none after the last try.
    ASSERT_EQ(waits.size(), static_cast<size_t>(c.schedule.tries - 1));
    milliseconds full = c.schedule.first_delay;
    for (size_t i = 0; i < waits.size(); ++i) {
      // waits[0] comes before try 2, so the trace shows the number of the try.
      SCOPED_TRACE(i + 2);
      const milliseconds bound = std::min(full, c.schedule.max_delay);
      EXPECT_GE(waits[i], bound / 2);
      EXPECT_LE(waits[i], bound);
      // Doubling stops once the cap is reached. With 100 and a cap of 101, full goes to 200 and
      // stays, so the bounds are 100, 101, 101 and so on; with 500 and a cap of 300 the bound is
      // 300 from the start.
      if (full < c.schedule.max_delay) full *= 2;
    }
  }
}

TEST(RetryScheduleFromEnvironment, FirstDelayFromPdnsRetryDelayMs) {
  struct Case {
    std::optional<std::string> value;
    int64_t first_delay_ms;
    bool warned;  // a value given and not taken is named in a warning
  };
  // Both ends of the range are accepted, 0 and 60000. A value outside it or not a number leaves
  // the delay at 100 and is warned about, whereas an unset variable gives 100 in silence.
  const Case kCases[] = {
      {std::nullopt, 100, false}, {"0", 0, false},   {"250", 250, false}, {"60000", 60000, false},
      {"60001", 100, true},       {"-1", 100, true}, {"abc", 100, true},  {"", 100, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    support::ScopedEnv env("PDNS_RETRY_DELAY_MS", c.value);
    LogLines log;
    EXPECT_EQ(RetryScheduleFromEnvironment().first_delay.count(), c.first_delay_ms);
    EXPECT_EQ(log.Count(absl::StrFormat(
                  "[WARN] PDNS_RETRY_DELAY_MS=\"%s\" is not a whole number of milliseconds from 0 "
                  "to 60000; waiting 100 ms before the first repeat",
                  c.value.value_or(""))),
              c.warned ? 1 : 0);
  }
  // NewClient reads it unless given a schedule.
  for (const char* value : {"60000", "60001"}) {
    SCOPED_TRACE(value);
    ScriptedServer server;
    Script(server, 200, {.status = 200, .headers = {}, .body = R"({"version":"4.7.3"})"});
    // Must be set before NewClient, which reads the variable while it builds the client. Both
    // scripted answers succeed, so nothing is repeated and the wait of 60000 ms never takes place.
    support::ScopedEnv env("PDNS_RETRY_DELAY_MS", value);
    auto client = NewClient(server.url(), "secret", {});
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->retry().first_delay.count(),
              std::string_view(value) == "60000" ? 60000 : 100);
  }
}

// A reason is shown only when the body is a JSON object whose "error" is a string; the name
// matches in any case. It is quoted with its escapes, so a line break in it cannot split the
// message. Any other body is left out and the status stands alone.
TEST(APIError, StatusAlwaysReasonOnlyFromAnErrorDocument) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"error": "Not Found"})",
       R"(Error getting zone: example.com.: the server answered 404 Not Found, reason: "Not Found")"},
      {R"({"Error": "x"})",
       R"(Error getting zone: example.com.: the server answered 404 Not Found, reason: "x")"},
      {R"({"error": "a \"b\"\n"})",
       R"(Error getting zone: example.com.: the server answered 404 Not Found, reason: "a \"b\"\n")"},
      {R"({})", "Error getting zone: example.com.: the server answered 404 Not Found"},
      {"null", "Error getting zone: example.com.: the server answered 404 Not Found"},
      {"", "Error getting zone: example.com.: the server answered 404 Not Found"},
      {"Not Found", "Error getting zone: example.com.: the server answered 404 Not Found"},
      {"[]", "Error getting zone: example.com.: the server answered 404 Not Found"},
      {R"({"error": 5})", "Error getting zone: example.com.: the server answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    http::Response response{.status = 404, .headers = {}, .body = c.body};
    EXPECT_EQ(APIError("Error getting zone: ", "example.com.", response, "k3y").message(), c.want);
  }
}

// The server writes the reason: it may echo the key and be of any size.
TEST(APIError, ReasonWithoutTheKeyBoundedAndQuoted) {
  const std::string kKey = "k3y-f00d";
  struct Case {
    const char* name;
    std::string reason;
    std::string want;  // after "reason: "
  };
  // The bound is 4096 bytes of the reason after redaction. 10000000 - 4096 leaves 9995904 not
  // shown. A two-byte character starting at byte 4095 would be split, so the cut moves before it
  // and 2 bytes remain. In the last row 4090 bytes plus the ten of "[redacted]" make 4100: six fit
  // and 4 remain. Cutting before redacting would have shown the first six characters of the key.
  const Case kCases[] = {
      {"echoed key", "X-API-Key: " + kKey + ", again " + kKey,
       R"("X-API-Key: [redacted], again [redacted]")"},
      {"at the bound", std::string(4096, 'x'), "\"" + std::string(4096, 'x') + "\""},
      {"past the bound", std::string(10'000'000, 'x'),
       "\"" + std::string(4096, 'x') + "\" (and 9995904 more bytes not shown)"},
      {"cut before a character", std::string(4095, 'x') + "\xC3\xA9",
       "\"" + std::string(4095, 'x') + "\" (and 2 more bytes not shown)"},
      {"key across the bound", std::string(4090, 'x') + kKey,
       "\"" + std::string(4090, 'x') + "[redac\" (and 4 more bytes not shown)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The reason is pasted into the JSON text unescaped, which works only while no row holds a
    // quote, a backslash or a control character.
    http::Response response{
        .status = 500, .headers = {}, .body = R"({"error":")" + c.reason + "\"}"};
    EXPECT_EQ(
        APIError("Error getting zone: ", "z.", response, kKey).message(),
        "Error getting zone: z.: the server answered 500 Internal Server Error, reason: " + c.want);
  }
}

class AgainstPowerDNS : public ::testing::Test {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so the tests may use pdns_
  // without checking it for null.
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared();
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
  }
  // Points at the shared server; the fixture does not own it and must not delete it.
  const support::PdnsServer* pdns_ = nullptr;
};

TEST_F(AgainstPowerDNS, NewClientLearnsGenerationAndVersion) {
  // The version as the server states it, read without the client.
  http::Transport transport({});
  auto direct = transport.Send({.method = "GET",
                                .url = pdns_->url() + "/api/v1/servers/localhost",
                                .headers = {{"X-API-Key", pdns_->api_key()}},
                                .body = std::nullopt});
  ASSERT_TRUE(direct) << direct.error().message();
  // The marker includes the space after the colon, so it relies on how the server spells its JSON;
  // the assertion on its position stops the test if that changes.
  const std::string marker = "\"version\": \"";
  size_t at = direct->body.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string version = direct->body.substr(at + marker.size());
  // Cuts at the closing quote: from 4.7.3", "x": 1 only 4.7.3 remains.
  version.resize(version.find('"'));
  // An empty version would also match a client that had found none, and the comparison below would
  // prove nothing.
  ASSERT_FALSE(version.empty());

  auto client = NewClient(pdns_->url(), pdns_->api_key(), {});
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->api_version(), 1);
  EXPECT_EQ((*client)->server_version(), version);
}

// Neither key may appear in the message: not the server's real one, nor the wrong one the caller
// passed.
TEST_F(AgainstPowerDNS, WrongKeyFailsWithoutShowingAKey) {
  const std::string wrong = "not-the-key-0123456789";
  auto client = NewClient(pdns_->url(), wrong, {});
  ASSERT_FALSE(client);
  const std::string& message = client.error().message();
  const bool shows_key = message.find(pdns_->api_key()) != std::string::npos;
  // Checked first: the comparison below would print the message.
  ASSERT_FALSE(shows_key) << "the message holds the key";
  EXPECT_EQ(message.find(wrong), std::string::npos);
  EXPECT_EQ(message,
            "Error while creating client: the server refused the API key: GET /api/v1/servers "
            "answered 401 Unauthorized; check api_key (or PDNS_API_KEY)");
}

TEST_F(AgainstPowerDNS, HttpsToPlainHttpSuggestsHttp) {
  // The server's web server speaks only HTTP: a TLS hello gets an HTTP answer back.
  const std::string host_port = pdns_->url().substr(std::string("http://").size());
  auto client = NewClient("https://" + host_port, pdns_->api_key(), {});
  ASSERT_FALSE(client);
  const std::string& message = client.error().message();
  EXPECT_TRUE(message.starts_with("Error while creating client: Get \"https://" + host_port +
                                  "/api/v1/servers\": "))
      << message;
  // The start and the end of the message are checked apart, because the text between them comes
  // from the TLS library and may vary with it.
  EXPECT_TRUE(message.ends_with(
      "wrong version number: the server answers plain HTTP, not TLS; write server_url as http://" +
      host_port))
      << message;
}

}  // namespace
}  // namespace pdns_api
