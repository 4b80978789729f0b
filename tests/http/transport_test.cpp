/*
 * Sends real requests through Transport to scripted local servers and checks both ends: what the
 * server recorded, and the response or exact error text the caller gets. Requests that must not
 * leave are checked by an empty record on the server. The limits on size, memory, silence and
 * speed are set low where a test needs to reach them quickly. Several tests touch state shared by
 * the whole process, namely environment variables, the count of body bytes held and the cancelling
 * of transfers, so they rely on no other transfer running beside them.
 */
#include "http/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/pem.h"
#include "support/refusing_port.h"
#include "support/scoped_env.h"
#include "support/scripted_server.h"
#include "support/test_certs.h"

namespace http {
namespace {

using support::HeaderList;
using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

// The header names of a recorded request, in wire order.
std::vector<std::string> Names(const RecordedRequest& request) {
  std::vector<std::string> names;
  // Repeated names stay in the list, so comparing it also catches a header sent twice.
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

// The whole list of names is compared, so a header that libcurl adds by itself fails the test.
// Only Host before and Connection after the caller's two are expected.
TEST(Transport, SendsOnlyTheGivenHeadersOnAFreshClosedConnection) {
  ScriptedServer server;
  server.Enqueue({.status = 200, .headers = {}, .body = "[]"});
  Transport transport({});
  auto response =
      transport.Send({.method = "GET",
                      .url = server.url() + "/api/v1/servers",
                      .headers = {{"X-API-Key", "secret"}, {"Accept", "application/json"}},
                      .body = std::nullopt});
  ASSERT_TRUE(response) << response.error().message();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/v1/servers");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(Names(r), (std::vector<std::string>{"Host", "X-API-Key", "Accept", "Connection"}));
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(r.Header("X-API-Key"), "secret");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.body, "");
}

// In libcurl's header list a name with a colon and no value removes the header instead of sending
// it empty, so an empty value needs its own form. This test fails if the header is dropped.
TEST(Transport, EmptyHeaderValueIsSentEmpty) {
  ScriptedServer server;
  Transport transport({});
  auto response = transport.Send({.method = "GET",
                                  .url = server.url() + "/",
                                  .headers = {{"X-API-Key", ""}},
                                  .body = std::nullopt});
  ASSERT_TRUE(response) << response.error().message();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HeaderCount("X-API-Key"), 1u);
  EXPECT_EQ(requests[0].Header("X-API-Key"), "");
  // The raw head is searched as well, because it shows that the line ends right after the colon.
  EXPECT_NE(requests[0].head.find("\r\nX-API-Key:\r\n"), std::string::npos) << requests[0].head;
}

TEST(Transport, MethodsAndBodies) {
  const std::string big(3 << 20, 'x');  // past libcurl's threshold for "Expect: 100-continue"
  // A body that is absent differs from one that is present. POST and PUT without a body still
  // announce a length of 0, while GET and DELETE without one send no Content-Length at all. The
  // first case's JSON text is 23 bytes long, which gives its "23".
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::optional<std::string> content_length;  // nullopt: no such header
  } cases[] = {
      {"POST", R"({"name":"example.com."})", "23"},
      {"PATCH", big, std::to_string(big.size())},
      {"PUT", std::nullopt, "0"},
      {"POST", std::nullopt, "0"},
      {"DELETE", std::nullopt, std::nullopt},
      {"DELETE", "{}", "2"},
      {"GET", std::nullopt, std::nullopt},
  };
  Transport transport({});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : " without body"));
    // A new server for each case keeps its record to exactly one request.
    ScriptedServer server;
    server.Enqueue({.status = 204, .headers = {}, .body = ""});
    auto response = transport.Send({.method = c.method,
                                    .url = server.url() + "/servers/localhost/zones/x.",
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = c.body});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 204);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    // Both sides are optionals, so nullopt here demands that the header is absent, not merely
    // empty.
    EXPECT_EQ(requests[0].Header("Content-Length"), c.content_length);
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
    // With this header libcurl would hold the body back while it waits for an interim answer from
    // the server.
    EXPECT_EQ(requests[0].Header("Expect"), std::nullopt);
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
  }
}

// libcurl labels POST data as a URL-encoded form unless told otherwise. The body "a=b" even looks
// like one, and still no type may be sent that the caller did not give.
TEST(Transport, NoDefaultContentTypeForABody) {
  ScriptedServer server;
  Transport transport({});
  ASSERT_TRUE(
      transport.Send({.method = "POST", .url = server.url() + "/", .headers = {}, .body = "a=b"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].Header("Content-Type"), std::nullopt);
}

// An error status is a result, not a failure: the caller gets the 422 with its body and headers
// and decides what it means.
TEST(Transport, ReturnsTheFinalResponseWhateverItsStatus) {
  ScriptedServer server;
  server.Enqueue({.status = 422,
                  .headers = {{"Content-Type", "application/json"}, {"X-Trace", " a b "}},
                  .body = R"({"error": "DNS Name 'example.org' is not canonical"})"});
  Transport transport({});
  auto response =
      transport.Send({.method = "POST", .url = server.url() + "/z", .headers = {}, .body = "{}"});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 422);
  EXPECT_EQ(response->body, R"({"error": "DNS Name 'example.org' is not canonical"})");
  // The look-up ignores case, as the server sent "Content-Type".
  EXPECT_EQ(response->Header("content-type"), "application/json");
  // Blanks around the value are cut and the one inside stays: " a b " becomes "a b".
  EXPECT_EQ(response->Header("X-Trace"), "a b");
  EXPECT_EQ(response->Header("Server"), std::nullopt);
  // The size check guards the index below. It is a lower bound because the server may add headers
  // of its own, such as those for framing.
  ASSERT_GE(response->headers.size(), 2u);
  EXPECT_EQ(response->headers[0].first, "Content-Type");
}

TEST(Transport, DoesNotFollowRedirects) {
  // This server is there only to notice a request. One that followed the redirect would carry the
  // caller's key to a server the caller did not name.
  ScriptedServer elsewhere;
  ScriptedServer server;
  server.Enqueue(
      {.status = 302, .headers = {{"Location", elsewhere.url() + "/steal"}}, .body = ""});
  Transport transport({});
  auto response = transport.Send({.method = "GET",
                                  .url = server.url() + "/",
                                  .headers = {{"X-API-Key", "k"}},
                                  .body = std::nullopt});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(Transport, SendsThePathAsGiven) {
  ScriptedServer server;
  Transport transport({});
  // libcurl normally resolves dot segments, which would turn this path into
  // "/servers/localhost/zones/x?y=%20". Decoding %2F would likewise split the zone name into two
  // segments. The target must therefore arrive byte for byte.
  const std::string target = "/servers/localhost/zones/a%2Fb.example.com./../x?y=%20";
  ASSERT_TRUE(transport.Send(
      {.method = "GET", .url = server.url() + target, .headers = {}, .body = std::nullopt}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, target);
}

TEST(Transport, RefusesHeaderValuesThatWouldSplitTheRequest) {
  ScriptedServer server;
  Transport transport({});
  // The length 3 is needed for the last value: without it the string would end at the NUL and be
  // the valid value "k".
  for (const std::string& value :
       {std::string("k\r\nX-Evil: 1"), std::string("k\n"), std::string("k\0x", 3)}) {
    auto response = transport.Send({.method = "GET",
                                    .url = server.url() + "/",
                                    .headers = {{"X-API-Key", value}},
                                    .body = std::nullopt});
    ASSERT_FALSE(response);
    // The message names the header but leaves out its value, which here is a key.
    EXPECT_EQ(response.error().message(), "invalid header field value for \"X-API-Key\"");
  }
  auto bad_name = transport.Send({.method = "GET",
                                  .url = server.url() + "/",
                                  .headers = {{"X-A\r\nB", "v"}},
                                  .body = std::nullopt});
  ASSERT_FALSE(bad_name);
  // A bad name is not repeated in the message, since it holds the line break itself.
  EXPECT_EQ(bad_name.error().message(), "invalid header field name");
  // No request reached the server, so the checks come before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Transport, RefusedConnectionIsAnErrorNamingTheRequest) {
  support::RefusingPort refusing;
  // A port of 0 would mean that no refusing port was set up, and the test would then prove
  // nothing.
  ASSERT_NE(refusing.port(), 0);
  Transport transport({});
  const std::string url = refusing.url() + "/api/v1/servers";
  auto response =
      transport.Send({.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
  ASSERT_FALSE(response);
  // The method appears as "Get", not "GET", followed by the quoted URL. Only this prefix is
  // compared, because the rest is the reason for the failed connection.
  EXPECT_TRUE(response.error().message().starts_with("Get \"" + url + "\": "))
      << response.error().message();
}

// libcurl sends a request head of at most 1 MiB: a larger one (a key of 1 MiB) is named as the
// request's, never as the response's, and the key is not shown.
TEST(Transport, ARequestHeadTooLargeToSendIsNamedAsSuch) {
  ScriptedServer server;
  // The server would answer 200, so a request that did go out would show up as a success.
  server.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = "[]"};
  });
  Transport transport({});
  // 1 << 20 is 1048576 bytes, so the key alone fills the whole bound and its name, the request
  // line and the other headers push the head over it.
  const std::string key(1 << 20, 'k');
  auto response = transport.Send({.method = "GET",
                                  .url = server.url() + "/",
                                  .headers = {{"Accept", "application/json"}, {"X-API-Key", key}},
                                  .body = std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), base::ErrorKind::kInvalidArgument);
  EXPECT_EQ(response.error().message(),
            "Get \"" + server.url() +
                "/\": the request's header fields are larger than libcurl sends (1 MiB in all), so "
                "nothing was sent; header \"X-API-Key\" alone is 1 MiB");
  EXPECT_TRUE(server.requests().empty());
}

TEST(Transport, ThreeRefusedConnectionsInARowFailTheNextRequestAtOnce) {
  support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  Transport transport({});
  const std::string url = refusing.url() + "/api/v1/servers";
  const Request request{.method = "GET", .url = url, .headers = {}, .body = std::nullopt};
  std::string refused;
  // The first three attempts are really made and fail as transient errors, which a caller may try
  // again. They are the row of failures after which the fourth is turned away with another kind.
  for (int i = 0; i < 3; ++i) {
    auto response = transport.Send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), base::ErrorKind::kTransient);
    // The prefix is cut off, leaving the bare reason. The fourth error must quote the reason of
    // the last real attempt, so the value from the final round is the one that counts.
    refused = response.error().message().substr(("Get \"" + url + "\": ").size());
  }
  auto response = transport.Send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), base::ErrorKind::kUnreachable);
  EXPECT_EQ(response.error().message(), "Get \"" + url + "\": the server at " + refusing.url() +
                                            " is not reachable: " + refused +
                                            "; nothing more is sent until it answers");
}

// A body past the bound ends the transfer while it arrives, however it is framed; one that
// reaches the bound exactly is whole.
TEST(Transport, ResponseBodyIsBounded) {
  // The bound is 1048576 bytes: a body of that size passes and one of 1048577 fails.
  constexpr size_t kMax = 1 << 20;
  // "{url}" is filled in for each case, since each has its own server and so its own port.
  const std::string kTooLarge =
      "Get \"{url}/z\": response body larger than 1 MiB, request given up";
  struct Case {
    const char* name;
    ScriptedResponse response;
    bool whole;
  };
  // The framings fail in different ways. A Content-Length can be judged from the header alone, and
  // the last case must be, as no body follows to be counted. A chunked body announces no total, so
  // only counting what arrives can end it, above all the endless one. The 500 case shows that an
  // error status lifts no bound.
  const Case kCases[] = {
      {"with Content-Length, at the bound",
       {.status = 200, .headers = {}, .body = std::string(kMax, 'a')},
       true},
      {"chunked, at the bound",
       {.status = 200,
        .headers = {},
        .body = std::string(kMax, 'a'),
        .delivery = support::Delivery::kChunked},
       true},
      {"with Content-Length, one byte more",
       {.status = 200, .headers = {}, .body = std::string(kMax + 1, 'a')},
       false},
      {"chunked, one byte more",
       {.status = 200,
        .headers = {},
        .body = std::string(kMax + 1, 'a'),
        .delivery = support::Delivery::kChunked},
       false},
      {"an error status, 10 MB",
       {.status = 500, .headers = {}, .body = std::string(10'000'000, 'e')},
       false},
      {"chunked without end",
       {.status = 200, .headers = {}, .body = "", .delivery = support::Delivery::kEndless},
       false},
      {"a Content-Length beyond the bound, no body",
       {.status = 200, .headers = {{"Content-Length", "1000000000000"}}, .body = ""},
       false},
  };
  Transport transport({}, Limits{.max_body_bytes = kMax});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Enqueue(c.response);
    auto response = transport.Send(
        {.method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt});
    if (c.whole) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body, c.response.body);
    } else {
      ASSERT_FALSE(response);
      std::string want = kTooLarge;
      want.replace(want.find("{url}"), 5, server.url());
      EXPECT_EQ(response.error().message(), want);
    }
  }
}

// The bodies held at once take at most the memory bound: a body that finds no room fails its
// request, and the room comes back when the response holding it is gone. Every body keeps the
// JSON reader's padding past its end, so it is read where it lies.
TEST(Transport, BodiesHeldAtOnceStayWithinTheMemoryBound) {
  constexpr size_t kBound = 1 << 20;
  // 600 << 10 is 614400 bytes. One body fits the bound of 1048576, but two need 1228800, so the
  // second request has to fail while the first response is alive.
  const std::string kBody(600 << 10, 'b');
  // With Content-Length the room needed is known beforehand, while a chunked body has to claim it
  // as it grows. Both must end with the same count.
  for (const auto delivery : {support::Delivery::kWhole, support::Delivery::kChunked}) {
    SCOPED_TRACE(delivery == support::Delivery::kWhole ? "with Content-Length" : "chunked");
    ScriptedServer server;
    server.SetHandler([&](const RecordedRequest&) {
      return ScriptedResponse{.status = 200, .headers = {}, .body = kBody, .delivery = delivery};
    });
    Transport transport({}, Limits{.max_body_bytes = kBound, .response_memory_bytes = kBound});
    const Request get{
        .method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt};
    // This response stays alive on purpose, as its body keeps the room taken.
    auto held = transport.Send(get);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->body, kBody);
    // At least 64 spare bytes lie behind the body, so the capacity is 614464 or more.
    EXPECT_GE(held->body.capacity(), kBody.size() + 64);
    // The count is the body's size, not its capacity: neither the padding nor room left over from
    // growing is charged. It covers the whole process, so a body kept by another test would upset
    // it.
    EXPECT_EQ(BodyReservation::HeldByProcess(), kBody.size());

    auto refused = transport.Send(get);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Get \"" + server.url() +
                  "/z\": the response bodies read at once would take more than 1 MiB, request "
                  "given up");
    // The server had already received the request and answered it, so the error cannot say that
    // nothing happened there.
    EXPECT_EQ(refused.error().kind(), base::ErrorKind::kUnknownOutcome);
    // The failed request gave back whatever it had claimed; only the first body is still counted.
    EXPECT_EQ(BodyReservation::HeldByProcess(), kBody.size());

    *held = Response{};
    // Replacing the response is enough to free its room, though the variable itself lives on. The
    // response received below goes at the end of the round, so the second framing starts from zero
    // as well.
    EXPECT_EQ(BodyReservation::HeldByProcess(), 0u);
    auto after = transport.Send(get);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->body, kBody);
  }
}

// Header faults name what was too large instead of libcurl's "Out of memory".
TEST(Transport, HeadersThatAreTooLargeSaySo) {
  // Each line is about 1 KB, far below the bound for one line, so only the sum can fail: 256 KiB
  // is 262144 bytes, passed after about 258 of the 400 lines.
  HeaderList many;
  for (int i = 0; i < 400; ++i)
    many.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
  struct Case {
    const char* name;
    HeaderList headers;
    const char* error;  // after `Get "url": `
  };
  // The single line of 1 MiB is beyond both bounds, and the error must name the one for a line.
  const Case kCases[] = {
      {"one line of 1 MB",
       {{"X-Huge", std::string(1 << 20, 'h')}},
       "a response header line is longer than 100 KiB, request given up"},
      {"400 lines of 1 KB", many, "response headers larger than 256 KiB, request given up"},
  };
  Transport transport({});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Enqueue({.status = 200, .headers = c.headers, .body = "{}"});
    auto response = transport.Send(
        {.method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "Get \"" + server.url() + "/z\": " + c.error);
  }
}

// A server that accepts and stays silent is given up after the idle bound; one that keeps
// sending is not, however long it takes.
TEST(Transport, SilenceEndsATransferAfterTheIdleBound) {
  Transport transport({}, Limits{.idle_timeout = std::chrono::milliseconds(1500)});
  ScriptedServer server;
  server.Enqueue({.status = 200, .headers = {}, .body = "", .delivery = support::Delivery::kNever});
  const auto start = std::chrono::steady_clock::now();
  auto response = transport.Send(
      {.method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Get \"" + server.url() +
                                            "/z\": nothing received from the server for 1500 ms, "
                                            "request given up");
  // The lower limit shows that the transfer was not given up early. The upper one is wide, so that
  // a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // A body that keeps arriving keeps the transfer alive past the idle bound: a byte every 20 ms
  // for about 2 s, under a bound of 1 s that no pause comes near, however loaded the machine.
  const std::string body(100, 'b');
  server.Enqueue({.status = 200,
                  .headers = {},
                  .body = body,
                  .delivery = support::Delivery::kTrickle,
                  .pause = std::chrono::milliseconds(20)});
  // The bound here is 1 s, half of the roughly 2 s that 100 bytes at 20 ms each take.
  Transport slow({}, Limits{.idle_timeout = std::chrono::milliseconds(1000)});
  const auto slow_start = std::chrono::steady_clock::now();
  auto trickled =
      slow.Send({.method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt});
  ASSERT_TRUE(trickled) << trickled.error().message();
  EXPECT_EQ(trickled->body, body);
  // Had the body arrived in less than the idle bound, the success above would say nothing about
  // it.
  EXPECT_GT(std::chrono::steady_clock::now() - slow_start, std::chrono::milliseconds(1000));
}

// A trickle that the idle bound never catches still ends: fewer than the bound's bytes in its
// window give up the request, however often a byte arrives; a transfer that moves enough, slow
// or not, is not ended.
TEST(Transport, TooSlowATransferEndsAtTheRateBound) {
  // The idle bound is 10 s, far longer than the pause of 200 ms, so only the rate can end the slow
  // case. A byte every 200 ms makes 7 or 8 in a window of 1500 ms, well under the 64 required.
  const Limits limits{.idle_timeout = std::chrono::seconds(10),
                      .min_transfer_bytes = 64,
                      .min_transfer_window = std::chrono::milliseconds(1500)};
  struct Case {
    const char* name;
    size_t bytes;
    std::chrono::milliseconds pause;
    bool ends;
  };
  const Case kCases[] = {
      {"a byte every 200 ms", 100, std::chrono::milliseconds(200), true},
      {"100 bytes every 10 ms", 100, std::chrono::milliseconds(0), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // A pause of zero selects whole delivery, so the case that must succeed gets its 100 bytes at
    // once.
    server.Enqueue(
        {.status = 200,
         .headers = {},
         .body = std::string(c.bytes, 't'),
         .delivery = c.pause.count() > 0 ? support::Delivery::kTrickle : support::Delivery::kWhole,
         .pause = c.pause});
    Transport transport({}, limits);
    const auto start = std::chrono::steady_clock::now();
    auto response = transport.Send(
        {.method = "GET", .url = server.url() + "/z", .headers = {}, .body = std::nullopt});
    if (!c.ends) {
      ASSERT_TRUE(response) << response.error().message();
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "Get \"" + server.url() +
                                              "/z\": less than 64 bytes moved in 1500 ms, request "
                                              "given up");
    // The whole body would take about 20 s, so an end within 8 s shows that the transfer was cut
    // off, and before the idle bound of 10 s could have done it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

// Cancelling ends the transfers under way, each with an error that says why; a request begun
// afterwards is answered.
TEST(Transport, CancelEndsTheTransfersInFlight) {
  ScriptedServer server;
  std::atomic<int> held{0};
  // The path decides: "/held" never gets its answer, and any other path is answered at once, which
  // the request after the cancel needs.
  server.SetHandler([&](const RecordedRequest& r) {
    if (r.path() == "/held") {
      ++held;
      return ScriptedResponse{
          .status = 200, .headers = {}, .body = "", .delivery = support::Delivery::kNever};
    }
    return ScriptedResponse{.status = 200, .headers = {}, .body = "fine"};
  });
  Transport transport({});
  constexpr int kHeld = 3;
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each writes its own element and no
  // lock is needed.
  std::vector<std::string> errors(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    threads.emplace_back([&, i] {
      auto response = transport.Send(
          {.method = "GET", .url = server.url() + "/held", .headers = {}, .body = std::nullopt});
      errors[i] = response ? "answered" : response.error().message();
    });
  }
  // Waits up to 5 s, 500 times 10 ms, until the server has seen all three requests. Cancelling
  // sooner could miss one that has not begun, and that one would then wait for the idle bound.
  for (int i = 0; i < 500 && held < kHeld; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(held, kHeld);
  const auto start = std::chrono::steady_clock::now();
  // This is a free function and takes no Transport: it acts on transfers across the process.
  CancelTransfersInFlight();
  for (auto& t : threads) t.join();
  // The default idle bound is 120 s, so an end within 5 s can only come from the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (const std::string& error : errors) {
    EXPECT_EQ(error,
              "Get \"" + server.url() + "/held\": request cancelled: the provider was stopped");
  }
  // The same Transport is used again, which shows that a cancel leaves no lasting mark on it.
  auto after = transport.Send(
      {.method = "GET", .url = server.url() + "/after", .headers = {}, .body = std::nullopt});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "fine");
}

// The bounds come from the environment when it holds positive whole numbers.
TEST(Transport, LimitsFromTheEnvironment) {
  {
    support::ScopedEnv env({{"PDNS_MAX_RESPONSE_BYTES", "4096"},
                            {"PDNS_RESPONSE_MEMORY_BYTES", "8192"},
                            {"PDNS_IDLE_TIMEOUT_SECONDS", "7"}});
    const Limits limits = LimitsFromEnvironment();
    EXPECT_EQ(limits.max_body_bytes, 4096u);
    EXPECT_EQ(limits.response_memory_bytes, 8192u);
    EXPECT_EQ(limits.idle_timeout, std::chrono::seconds(7));
  }
  // An unusable value is passed over without an error and the default holds: 512 MiB for a body, 1
  // GiB for all bodies held and 120 s of silence. The number must be whole to its end, so "12x" is
  // not read as 12, nor "1.5" as 1.
  for (const char* bad : {"", "0", "-1", "12x", "1.5"}) {
    SCOPED_TRACE(bad);
    support::ScopedEnv env({{"PDNS_MAX_RESPONSE_BYTES", bad},
                            {"PDNS_RESPONSE_MEMORY_BYTES", bad},
                            {"PDNS_IDLE_TIMEOUT_SECONDS", bad}});
    const Limits limits = LimitsFromEnvironment();
    EXPECT_EQ(limits.max_body_bytes, size_t{512} << 20);
    EXPECT_EQ(limits.response_memory_bytes, size_t{1} << 30);
    EXPECT_EQ(limits.idle_timeout, std::chrono::seconds(120));
  }
}

TEST(Transport, ManyThreadsAtOnce) {
  ScriptedServer server;
  // The server sends back the target it was asked for. As every target is unique, such as "/t3/5",
  // an answer that reached the wrong thread would not match.
  server.SetHandler([](const RecordedRequest& r) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = r.target};
  });
  Transport transport({});
  constexpr int kThreads = 16;
  constexpr int kEach = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = transport.Send(
            {.method = "GET", .url = server.url() + target, .headers = {}, .body = std::nullopt});
        // Threads only count successes, and the main thread compares the total of 16 * 8 = 128
        // once all have been joined.
        if (response && response->status == 200 && response->body == target) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kEach));
}

// Holds two unrelated authorities, one that signs the servers' certificates and one that does not,
// so a test can offer the right root, the wrong one or both.
class TransportTls : public ::testing::Test {
 protected:
  base::Result<Response> Get(const ScriptedServer& server, TlsSettings tls) {
    // A new Transport for each call means that no connection or TLS setting carries over from the
    // call before.
    Transport transport(std::move(tls));
    return transport.Send(
        {.method = "GET", .url = server.url() + "/", .headers = {}, .body = std::nullopt});
  }

  support::TestCa ca_{"Test CA"};
  support::TestCa other_ca_{"Other CA"};
};

TEST_F(TransportTls, TrustsExactlyTheGivenRoots) {
  ScriptedServer server(ca_.IssueServer());
  server.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = "ok"};
  });
  // Missing roots and an empty set differ: nullopt falls back on the system's roots, which do not
  // know the test's authority, while an empty set trusts nobody. Both fail here, and with
  // insecure_skip_verify the roots no longer matter.
  struct Case {
    const char* name;
    TlsSettings tls;
    bool ok;
  } cases[] = {
      {"the CA",
       {.root_certificates_der = base::ParsePemCertificates(ca_.cert_pem()),
        .insecure_skip_verify = false},
       true},
      {"the CA among others",
       {.root_certificates_der = base::ParsePemCertificates(other_ca_.cert_pem() + ca_.cert_pem()),
        .insecure_skip_verify = false},
       true},
      {"only another CA",
       {.root_certificates_der = base::ParsePemCertificates(other_ca_.cert_pem()),
        .insecure_skip_verify = false},
       false},
      {"an empty set",
       {.root_certificates_der = std::vector<std::string>{}, .insecure_skip_verify = false},
       false},
      {"the system's roots",
       {.root_certificates_der = std::nullopt, .insecure_skip_verify = false},
       false},
      {"insecure, another CA",
       {.root_certificates_der = base::ParsePemCertificates(other_ca_.cert_pem()),
        .insecure_skip_verify = true},
       true},
      {"insecure, system roots",
       {.root_certificates_der = std::nullopt, .insecure_skip_verify = true},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Get(server, c.tls);
    EXPECT_EQ(response.has_value(), c.ok) << (response ? "" : response.error().message());
    if (response) {
      EXPECT_EQ(response->body, "ok");
    }
  }
}

// SSL_CERT_FILE stands in for the system's bundle: given roots must replace it, not add to it.
TEST_F(TransportTls, GivenRootsReplaceTheSystemOnes) {
  ScriptedServer server(ca_.IssueServer());
  const std::string bundle = ::testing::TempDir() + "/transport_test_bundle.pem";
  {
    // The inner block closes the stream, so the file is complete on disk before the first request
    // reads it.
    std::ofstream out(bundle);
    out << ca_.cert_pem();
  }
  // The directory does not exist, so no certificates from there can join those of the bundle.
  support::ScopedEnv env({{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", "/nonexistent"}});
  // This request has to succeed first: it proves that the bundle is really in use. Otherwise the
  // failure below could simply mean that the bundle was never read.
  auto system = Get(server, {});
  EXPECT_TRUE(system) << system.error().message();
  auto replaced =
      Get(server, {.root_certificates_der = base::ParsePemCertificates(other_ca_.cert_pem()),
                   .insecure_skip_verify = false});
  ASSERT_FALSE(replaced);
  // The text is libcurl's for a failed verification, which rules out a failure for another reason,
  // such as a lost connection.
  EXPECT_NE(replaced.error().message().find("SSL certificate problem"), std::string::npos)
      << replaced.error().message();
  std::remove(bundle.c_str());
}

TEST_F(TransportTls, InsecureAcceptsASelfSignedCertificate) {
  ScriptedServer server(support::TestCa::SelfSigned());
  // With default settings the same server is refused, so the success below is owed to the flag
  // alone.
  EXPECT_FALSE(Get(server, {}));
  auto response =
      Get(server, {.root_certificates_der = std::nullopt, .insecure_skip_verify = true});
  ASSERT_TRUE(response) << response.error().message();
}

// A listener that completes TCP connections and never speaks TLS.
TEST_F(TransportTls, HandshakeTimesOut) {
  // Nothing here calls accept: the kernel completes the connection from the listen queue. The
  // client therefore connects, sends its first TLS message and waits for a reply that never comes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // The port was left at 0 for the kernel to choose, so it has to be read back before the URL can
  // be built.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Transport transport({});
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto response =
      transport.Send({.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
  // Closed before the assertions, since a failing ASSERT leaves the test at once and would leave
  // the socket open.
  close(fd);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Get \"" + url + "\": TLS handshake timeout");
}

// Runs a proxy and a target that answer with different bodies, so the response alone tells which
// of them was reached.
class TransportProxy : public ::testing::Test {
 protected:
  TransportProxy() {
    proxy_.SetHandler([](const RecordedRequest&) {
      return ScriptedResponse{.status = 200, .headers = {}, .body = "via proxy"};
    });
    target_.SetHandler([](const RecordedRequest&) {
      return ScriptedResponse{.status = 200, .headers = {}, .body = "direct"};
    });
  }

  // "pdns.localhost" is no loopback name for proxy selection, yet libcurl resolves it to the
  // loopback itself, so a bypass reaches `target_` without any name look-up.
  std::string TargetUrl(const std::string& scheme = "http") const {
    return scheme + "://pdns.localhost:" + std::to_string(target_.port()) + "/api/v1/servers";
  }

  base::Result<Response> Get(const std::string& url) {
    // A new Transport for each call lets every request see the environment as the test has set it
    // at that moment.
    Transport transport({});
    return transport.Send(
        {.method = "GET", .url = url, .headers = {{"X-API-Key", "k"}}, .body = std::nullopt});
  }

  // Both spellings of each variable are unset, as a value from the machine running the tests could
  // otherwise choose the route.
  static std::vector<support::ScopedEnv::Setting> Clear() {
    return {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
            {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt}};
  }

  ScriptedServer proxy_;
  ScriptedServer target_;
};

TEST_F(TransportProxy, ChosenFromTheEnvironment) {
  // Lives for the whole test, below the settings of each case, so that every case starts without
  // any proxy variable.
  support::ScopedEnv clear(Clear());
  struct Case {
    const char* name;
    std::vector<support::ScopedEnv::Setting> env;
    bool via_proxy;
  } cases[] = {
      {"none set", {}, false},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy_.url()}}, true},
      {"http_proxy", {{"http_proxy", proxy_.url()}}, true},
      {"HTTPS_PROXY does not apply to http", {{"HTTPS_PROXY", proxy_.url()}}, false},
      {"NO_PROXY names the host",
       {{"HTTP_PROXY", proxy_.url()}, {"NO_PROXY", "pdns.localhost"}},
       false},
      {"no_proxy names the domain",
       {{"HTTP_PROXY", proxy_.url()}, {"no_proxy", "other.test,localhost"}},
       false},
      {"NO_PROXY names another host",
       {{"HTTP_PROXY", proxy_.url()}, {"NO_PROXY", "other.test"}},
       true},
      {"NO_PROXY *", {{"HTTP_PROXY", proxy_.url()}, {"NO_PROXY", "*"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both servers are shared by all cases and their records keep growing, so each case is judged
    // by the difference.
    size_t proxied_before = proxy_.requests().size();
    size_t direct_before = target_.requests().size();
    // Goes out of scope at the end of each round, before the next case sets its own variables.
    support::ScopedEnv env(c.env);
    auto response = Get(TargetUrl());
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, c.via_proxy ? "via proxy" : "direct");
    EXPECT_EQ(proxy_.requests().size() - proxied_before, c.via_proxy ? 1u : 0u);
    EXPECT_EQ(target_.requests().size() - direct_before, c.via_proxy ? 0u : 1u);
  }
  auto proxied = proxy_.requests();
  ASSERT_FALSE(proxied.empty());
  // A proxy is sent the full URL as the target, where a server asked directly gets only the path.
  // The key is visible to it, because plain http has no tunnel.
  EXPECT_EQ(proxied[0].target, TargetUrl());
  EXPECT_EQ(proxied[0].Header("X-API-Key"), "k");
}

TEST_F(TransportProxy, LoopbackAddressesBypassIt) {
  // NO_PROXY is unset in both spellings, so the bypass can come only from the rule for loopback
  // hosts.
  support::ScopedEnv env(
      {{"HTTP_PROXY", proxy_.url()}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}});
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto response = Get("http://" + host + ":" + std::to_string(target_.port()) + "/");
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "direct");
  }
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(TransportProxy, HttpsGoesThroughATunnel) {
  support::ScopedEnv clear(Clear());
  support::ScopedEnv env({{"HTTPS_PROXY", proxy_.url()}});
  // Replaces the fixture's handler: the proxy turns the tunnel down with 403, so the test needs no
  // target that speaks TLS.
  proxy_.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 403, .headers = {}, .body = ""};
  });
  auto response = Get(TargetUrl("https"));
  // The proxy's refusal is an error and is not handed over as though the target had answered 403.
  EXPECT_FALSE(response);
  auto proxied = proxy_.requests();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  // CONNECT names only host and port; the path would travel inside the tunnel, like the headers.
  EXPECT_EQ(proxied[0].target, "pdns.localhost:" + std::to_string(target_.port()));
  // The key travels only inside the tunnel.
  EXPECT_EQ(proxied[0].Header("X-API-Key"), std::nullopt);
  // After the refusal there is no second attempt that goes around the proxy.
  EXPECT_TRUE(target_.requests().empty());
}

}  // namespace
}  // namespace http
