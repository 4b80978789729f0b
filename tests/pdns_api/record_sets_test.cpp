/*
 * Checks listing, looking up, replacing, creating and deleting record sets, by name and type or by
 * a joined "name:::type" ID. A scripted HTTP server gives canned answers in the earlier tests,
 * which compare the outcome as text and then the requests the server recorded. The last two tests
 * run against a real PowerDNS server, where they create a zone, change it and delete it again.
 * Answers have to be queued or a handler set before the call that uses them, and queued answers
 * are taken in order, retries included.
 */
#include "pdns_api/record_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "pdns_api/client.h"
#include "pdns_api/documents.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "support/pdns_server.h"
#include "support/scripted_client.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace pdns_api {
namespace {

using support::LogLines;
using support::Reply;
using support::ScriptedClient;

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Turns a result into one string, so that a table can hold listings and errors in the same column.
// A record becomes "name|type|content|ttl|disabled|set-ptr;" with the flags as 0 or 1, an error
// becomes "error: " and its message. A successful listing without records gives an empty string,
// which keeps "nothing there" apart from "could not tell".
std::string describe(const base::Result<std::vector<Record>>& records) {
  if (!records) return "error: " + records.error().message();
  std::string out;
  for (const Record& r : *records) {
    out += absl::StrFormat("%s|%s|%s|%d|%d|%d;", r.Name, r.Type, r.Content, r.TTL, r.Disabled,
                           r.SetPtr);
  }
  return out;
}

// Old servers' "records" and the record sets, names differing in case and final dot.
constexpr std::string_view kZone = R"({
  "name": "z.example.",
  "records": [{"name": "old.z.example.", "type": "A", "content": "192.0.2.9", "ttl": 60,
               "disabled": true, "set-ptr": true}],
  "rrsets": [
    {"name": "www.z.example.", "type": "A", "ttl": 300, "records": [
      {"content": "192.0.2.1", "disabled": true, "ttl": 1, "name": "other."},
      {"content": "192.0.2.2", "disabled": false}]},
    {"name": "www.z.example.", "type": "AAAA", "ttl": 300, "records": [
      {"content": "2001:db8::1", "disabled": false}]},
    {"name": "WWW.z.example.", "type": "A", "ttl": 5, "records": [
      {"content": "192.0.2.3", "disabled": false}]},
    {"name": "www.z.example", "type": "A", "ttl": 5, "records": [
      {"content": "192.0.2.4", "disabled": false}]},
    {"name": "\u212a.z.example.", "type": "A", "ttl": 5, "records": [
      {"content": "192.0.2.5", "disabled": false}]}]})";

// A 404 means the zone holds nothing and lists as empty, but a 200 has to prove that it is the
// document of the zone asked for: it needs a zone name that matches, letter case and final dot
// aside ("Z.example" passes for "z.example."), and an "rrsets" array. Other answers are errors
// that carry the status and, where the body has an "error" text, the reason.
TEST(ListRecordsTest, ListsOnlyAZoneDocument) {
  struct Case {
    std::string_view name;
    int status;
    std::string_view body;
    std::string_view listing;
    size_t tries = 1;  // a 5xx answer is asked again
  };
  constexpr Case kCases[] = {
      {"200", 200,
       R"({"name":"z.example.","rrsets":[{"name":"a.z.","type":"TXT","ttl":60,"records":[{"content":"\"x\""}]}]})",
       "a.z.|TXT|\"x\"|60|0|0;"},
      {"200 naming the zone without its dot", 200, R"({"name":"Z.example","rrsets":[]})", ""},
      // Read as an empty listing, these would drop a set the server may hold.
      {"200 without record sets", 200, R"({"name":"z.example."})",
       "error: Error getting zone: z.example.: the server answered 200 with a zone document "
       "without its record sets"},
      {"200 with null record sets", 200, R"({"name":"z.example.","rrsets":null})",
       "error: Error getting zone: z.example.: the server answered 200 with a zone document "
       "without its record sets"},
      {"200 naming another zone", 200, R"({"name":"other.example.","rrsets":[]})",
       "error: Error getting zone: z.example.: the server answered 200 with the document of "
       "zone \"other.example.\""},
      {"200 without a zone name", 200, R"({"rrsets":[]})",
       "error: Error getting zone: z.example.: the server answered 200 without a zone document"},
      {"200 {}", 200, "{}",
       "error: Error getting zone: z.example.: the server answered 200 without a zone document"},
      {"200 null", 200, "null",
       "error: Error getting zone: z.example.: the server answered 200 without a zone document"},
      {"200 error document", 200, R"({"error": "x"})",
       "error: Error getting zone: z.example.: the server answered 200 without a zone "
       "document, reason: \"x\""},
      {"404 error document", 404, R"({"error": "Not Found"})", ""},
      {"404 text", 404, "Not Found", ""},
      {"500 error document", 500, R"({"error": "backend down"})",
       R"(error: Error getting zone: z.example.: the server answered 500 Internal Server Error, reason: "backend down" (after 5 tries))",
       5},
      {"500 empty", 500, "",
       "error: Error getting zone: z.example.: the server answered 500 Internal Server Error "
       "(after 5 tries)",
       5},
      {"401 text", 401, "Unauthorized",
       "error: Error getting zone: z.example.: the server answered 401 Unauthorized"},
      {"403 zone-shaped", 403, R"({"rrsets":[]})",
       "error: Error getting zone: z.example.: the server answered 403 Forbidden"},
      {"204", 204, "", "error: Error getting zone: z.example.: the server answered 204 No Content"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that the recorded requests below belong to this row alone.
    support::ScriptedServer server;
    // A handler gives the same answer to every request, however often the client tries; a queue
    // would need one entry for each of the five tries of a 500.
    server.SetHandler([&](const support::RecordedRequest&) {
      return support::ScriptedResponse{
          .status = c.status, .headers = {}, .body = std::string(c.body)};
    });
    auto client = ScriptedClient(server.url());
    EXPECT_EQ(describe(ListRecords(*client, "z.example.")), c.listing);
    const auto requests = server.requests();
    // Asserted before the loop, which could not notice a missing try. The 500 rows expect 5
    // requests, while 401, 403 and 204 are final after one. A retry has to repeat the same GET on
    // the same target.
    ASSERT_EQ(requests.size(), c.tries);
    for (const auto& request : requests) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.target, "/api/v1/servers/localhost/zones/z.example.");
    }
  }
}

// An empty body is not JSON, so decoding fails before there is a zone document to judge. The
// expected error is taken from the decoder itself, which keeps its wording out of this test.
TEST(ListRecordsTest, PassesDecoderErrorsOn) {
  support::ScriptedServer server;
  server.Enqueue({.status = 200, .headers = {}, .body = ""});
  auto client = ScriptedClient(server.url());
  auto records = ListRecords(*client, "z.example.");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error(), DecodeZoneRecords("").error());
}

// A caller that read a failed lookup as "absent" could drop or recreate a set that the server
// still holds. The existence checks therefore return an error and not false, and the lookups by
// name, by ID and the listing of one set report the same one.
TEST(ListRecordsTest, AFailingServerIsNoAnswerOnExistence) {
  support::ScriptedServer server;
  server.SetHandler([](const support::RecordedRequest&) {
    return support::ScriptedResponse{.status = 500, .headers = {}, .body = R"({"error":"x"})"};
  });
  auto client = ScriptedClient(server.url());
  auto exists = RecordExists(*client, "z.example.", "www.z.example.", "A");
  ASSERT_FALSE(exists);
  EXPECT_EQ(
      exists.error().message(),
      R"(Error getting zone: z.example.: the server answered 500 Internal Server Error, reason: "x" (after 5 tries))");
  auto by_id = RecordExistsByID(*client, "z.example.", "www.z.example.:::A");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error(), exists.error());
  auto listed = ListRecordsInRRSet(*client, "z.example.", "www.z.example.", "A");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), exists.error());
}

// Names and types match with ASCII letter case ignored, as DNS matches them; the final dot and
// every other byte count (the Kelvin sign is no "k").
TEST(ListRecordsTest, SelectsOneRecordSetAsDnsMatchesNames) {
  support::ScriptedServer server;
  server.SetHandler([](const support::RecordedRequest&) {
    return support::ScriptedResponse{.status = 200, .headers = {}, .body = std::string(kZone)};
  });
  auto client = ScriptedClient(server.url());
  EXPECT_EQ(describe(ListRecords(*client, "z.example.")),
            "old.z.example.|A|192.0.2.9|60|1|1;"
            "www.z.example.|A|192.0.2.1|300|1|0;"
            "www.z.example.|A|192.0.2.2|300|0|0;"
            "www.z.example.|AAAA|2001:db8::1|300|0|0;"
            "WWW.z.example.|A|192.0.2.3|5|0|0;"
            "www.z.example|A|192.0.2.4|5|0|0;"
            "\u212a.z.example.|A|192.0.2.5|5|0|0;");

  struct Case {
    std::string_view name, type;
    std::string_view listing;
  };
  // Both spellings of www.z.example. A are listed, each as the server spells it.
  constexpr std::string_view kWww =
      "www.z.example.|A|192.0.2.1|300|1|0;www.z.example.|A|192.0.2.2|300|0|0;"
      "WWW.z.example.|A|192.0.2.3|5|0|0;";
  constexpr Case kCases[] = {
      {"www.z.example.", "A", kWww},
      {"WWW.z.example.", "A", kWww},
      {"wWw.Z.EXAMPLE.", "a", kWww},
      {"www.z.example.", "AAAA", "www.z.example.|AAAA|2001:db8::1|300|0|0;"},
      {"www.z.example.", "aaaa", "www.z.example.|AAAA|2001:db8::1|300|0|0;"},
      {"www.z.example", "A", "www.z.example|A|192.0.2.4|5|0|0;"},
      {"OLD.z.example.", "A", "old.z.example.|A|192.0.2.9|60|1|1;"},
      {"\u212a.z.example.", "A", "\u212a.z.example.|A|192.0.2.5|5|0|0;"},
      {"k.z.example.", "A", ""},
      {"www.z.example..", "A", ""},
      {"www.z.example.", "MX", ""},
      {"www.z.example.", "A ", ""},
  };
  // The same question is put in four ways, by name and type or by ID, as a listing or as a yes or
  // no. They have to agree, so one column of expected text serves them all.
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.name, c.type));
    EXPECT_EQ(describe(ListRecordsInRRSet(*client, "z.example.", c.name, c.type)), c.listing);
    const std::string id = absl::StrFormat("%s:::%s", c.name, c.type);
    EXPECT_EQ(describe(ListRecordsByID(*client, "z.example.", id)), c.listing);
    auto exists = RecordExists(*client, "z.example.", c.name, c.type);
    ASSERT_TRUE(exists) << exists.error().message();
    // A set exists exactly when its listing holds at least one record. The ASSERT before this line
    // comes first because an error holds no bool to read.
    EXPECT_EQ(*exists, !c.listing.empty());
    auto exists_by_id = RecordExistsByID(*client, "z.example.", id);
    ASSERT_TRUE(exists_by_id) << exists_by_id.error().message();
    EXPECT_EQ(*exists_by_id, !c.listing.empty());
  }
}

// A lookup of one set asks the server to filter by name and type, and both go into the query
// percent-encoded, so that a name cannot add parameters: "x&rrset_name=y" is sent as
// "x%26rrset_name%3Dy". Letter case and a missing final dot are sent as given; matching happens on
// the answer.
TEST(ListRecordsTest, AsksForTheOneSet) {
  struct Case {
    std::string_view zone, name, type;
    std::string_view target;
  };
  constexpr std::string_view kZones = "/api/v1/servers/localhost/zones/";
  // An escape decides which way a name goes. A backslash with three digits or with a plain
  // character, as in "\032\.a b.z.", can be sent to the filter, while "a\1.z." has a single digit
  // after the backslash and falls back to asking for the zone alone. The same goes for empty
  // labels at the start, in the middle or at the end, but the bare "." is a valid name.
  constexpr Case kCases[] = {
      {"z.example.", "www.z.example.", "A", "z.example.?rrset_name=www.z.example.&rrset_type=A"},
      {"z.example.", "WWW.z.example", "aaaa",
       "z.example.?rrset_name=WWW.z.example&rrset_type=aaaa"},
      {"a/b?c.", "x&rrset_name=y=1+#%.a/b?c.", "T&X",
       "a%2Fb%3Fc.?rrset_name=x%26rrset_name%3Dy%3D1%2B%23%25.a%2Fb%3Fc.&rrset_type=T%26X"},
      {"z.", "\\032\\.a b.z.", "TXT", "z.?rrset_name=%5C032%5C.a%20b.z.&rrset_type=TXT"},
      {"z.", "", "", "z.?rrset_name=&rrset_type="},
      {"z.", ".", "NS", "z.?rrset_name=.&rrset_type=NS"},
      // Names the server answers with 500: the zone is asked for without its sets.
      {"z.", "bad..name.", "A", "z.?rrsets=false"},
      {"z.", ".z.", "A", "z.?rrsets=false"},
      {"z.", "z..", "A", "z.?rrsets=false"},
      {"z.", "a\\1.z.", "A", "z.?rrsets=false"},
  };
  support::ScriptedServer server;
  // The answer names z.example. whatever zone is asked for, so some of the lookups below fail.
  // Their results are dropped, because the request target is what counts here, and a 200 is not
  // asked again whether its document fits or not.
  server.SetHandler([](const support::RecordedRequest&) {
    return support::ScriptedResponse{.status = 200, .headers = {}, .body = std::string(kZone)};
  });
  auto client = ScriptedClient(server.url());
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.name, c.type));
    const std::string id = absl::StrFormat("%s:::%s", c.name, c.type);
    // The server is shared by all rows, so a row looks only at the requests added since this
    // count. The four lookups have to add one request each.
    const size_t before = server.requests().size();
    (void)ListRecordsInRRSet(*client, c.zone, c.name, c.type);
    (void)ListRecordsByID(*client, c.zone, id);
    (void)RecordExists(*client, c.zone, c.name, c.type);
    (void)RecordExistsByID(*client, c.zone, id);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 4);
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "GET");
      EXPECT_EQ(requests[i].target, std::string(kZones) + std::string(c.target));
    }
  }
}

// For such a name the request leaves the sets out, so a zone document without "rrsets" is the
// normal answer and means "no such set". The same document is an error in a full listing. A
// missing zone also means absent, while a 500, a 401 or a body that is no zone stays an error.
TEST(ListRecordsTest, ANameTheServerCannotParseIsAnsweredAsTheZoneIs) {
  struct Case {
    std::string_view name;
    int status;
    std::string_view body;
    std::string_view listing;
  };
  // The listing column also decides what the existence check has to say: an "error: " text is
  // expected word for word, an empty listing means false and a filled one true.
  constexpr Case kCases[] = {
      {"zone without sets", 200, R"({"name":"z.example.","kind":"Native"})", ""},
      // A server that ignores the query answers the whole zone; the set is still cut out.
      {"whole zone", 200, kZone, ""},
      {"whole zone holding the name", 200,
       R"({"name":"z.example.","rrsets":[{"name":"bad..name.","type":"A","ttl":1,"records":[{"content":"x"}]}]})",
       "bad..name.|A|x|1|0|0;"},
      {"404", 404, "Not Found", ""},
      {"500", 500, R"({"error":"x"})",
       R"(error: Error getting zone: z.example.: the server answered 500 Internal Server Error, reason: "x" (after 5 tries))"},
      {"401", 401, "Unauthorized",
       "error: Error getting zone: z.example.: the server answered 401 Unauthorized"},
      {"200 not a zone", 200, "[]",
       "error: json: cannot unmarshal array into value of type ZoneInfo"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScriptedServer server;
    server.SetHandler([&](const support::RecordedRequest&) {
      return support::ScriptedResponse{
          .status = c.status, .headers = {}, .body = std::string(c.body)};
    });
    auto client = ScriptedClient(server.url());
    // The name and type go in separately here and as the ID "bad..name.:::A" below, so that both
    // entries are shown to take the fallback.
    EXPECT_EQ(describe(ListRecordsInRRSet(*client, "z.example.", "bad..name.", "A")), c.listing);
    auto exists = RecordExistsByID(*client, "z.example.", "bad..name.:::A");
    // Brings the existence result to the text form of the table. The inner choice reads the bool,
    // so it may run only once the outer one has found a value.
    EXPECT_EQ(exists ? (*exists ? "true" : "false") : "error: " + exists.error().message(),
              c.listing.starts_with("error: ") ? std::string(c.listing)
                                               : (c.listing.empty() ? "false" : "true"));
  }
}

// Servers before 5.0 leave disabled records out of a filtered GET: they are searched for first,
// by the name without its final dot in lower case, and only those of the set and the zone kept;
// where the search cannot tell them all, the whole zone is read instead.
TEST(ListRecordsTest, FindsDisabledRecordsOnOlderServers) {
  constexpr std::string_view kFiltered =
      R"({"name":"z.example.","rrsets":[{"name":"Www.z.example.","type":"A","ttl":300,)"
      R"("records":[{"content":"192.0.2.1","disabled":false}]}]})";
  // The unfiltered zone has the lower-case name and both records, the disabled one included.
  constexpr std::string_view kWhole =
      R"({"name":"z.example.","rrsets":[{"name":"www.z.example.","type":"A","ttl":300,)"
      R"("records":[{"content":"192.0.2.1","disabled":false},)"
      R"({"content":"192.0.2.7","disabled":true}]}]})";
  // The search matches names and contents of every zone, enabled and disabled.
  const std::string found =
      R"([{"object_type":"record","name":"www.z.example.","type":"A","content":"192.0.2.1",)"
      R"("disabled":false,"ttl":300,"zone":"z.example.","zone_id":"z.example."},)"
      R"({"object_type":"record","name":"www.z.example.","type":"A","content":"192.0.2.7",)"
      R"("disabled":true,"ttl":300,"zone":"z.example.","zone_id":"z.example."},)"
      R"({"object_type":"record","name":"www.z.example.","type":"AAAA","content":"2001:db8::7",)"
      R"("disabled":true,"ttl":300,"zone":"z.example.","zone_id":"z.example."},)"
      R"({"object_type":"record","name":"www.z.example.","type":"A","content":"192.0.2.8",)"
      R"("disabled":true,"ttl":300,"zone":"other.example.","zone_id":"other.example."},)"
      R"({"object_type":"record","name":"cname.z.example.","type":"A","content":"www.z.example.",)"
      R"("disabled":true,"ttl":300,"zone":"z.example.","zone_id":"z.example."}])";
  std::string full = "[";
  for (int i = 0; i < 1000; ++i) {
    full += absl::StrFormat(R"(%s{"object_type":"record","name":"x%d.z.example.","type":"A",)"
                            R"("content":"192.0.2.9","disabled":true,"zone":"z.example."})",
                            i == 0 ? "" : ",", i);
  }
  full += "]";
  struct Case {
    std::string_view version, name;
    std::string search;  // the search's answer
    // The request targets in the order expected, so a search that comes after the GET, or one that
    // is sent needlessly, fails the row.
    std::vector<std::string> targets;
    std::string listing;
  };
  constexpr std::string_view kSearch = "/api/v1/servers/localhost/search-data?q=";
  // Inside this test the name means the zone's path and hides the zone document declared at the
  // top.
  constexpr std::string_view kZone = "/api/v1/servers/localhost/zones/z.example.";
  const std::string filtered = std::string(kZone) + "?rrset_name=Www.z.example.&rrset_type=A";
  // In the first row the disabled record from the search is listed under the spelling of the
  // filtered answer, "Www", although the hit says "www". In the escape row \119 is the decimal
  // code of "w", so to DNS the name is the one the zone holds; names are compared as text here,
  // and the listing stays empty even though the whole zone is read.
  const Case kCases[] = {
      {"4.7.3",
       "Www.z.example.",
       found,
       {std::string(kSearch) + "www.z.example&max=1000&object_type=record", filtered},
       "Www.z.example.|A|192.0.2.1|300|0|0;Www.z.example.|A|192.0.2.7|300|1|0;"},
      {"4.9.18",
       "Www.z.example.",
       "[]",
       {std::string(kSearch) + "www.z.example&max=1000&object_type=record", filtered},
       "Www.z.example.|A|192.0.2.1|300|0|0;"},
      // As many answers as asked for: maybe not all of them.
      {"4.7.3",
       "Www.z.example.",
       full,
       {std::string(kSearch) + "www.z.example&max=1000&object_type=record", std::string(kZone)},
       "www.z.example.|A|192.0.2.1|300|0|0;www.z.example.|A|192.0.2.7|300|1|0;"},
      // No sure pattern for an escape: the whole zone.
      {"4.7.3", "W\\119w.z.example.", found, {std::string(kZone)}, ""},
      // The filtered GET lists them.
      {"5.1.5", "Www.z.example.", found, {filtered}, "Www.z.example.|A|192.0.2.1|300|0|0;"},
      {"", "Www.z.example.", found, {filtered}, "Www.z.example.|A|192.0.2.1|300|0|0;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.version, c.name));
    support::ScriptedServer server;
    server.SetHandler([&](const support::RecordedRequest& r) {
      // Picks the answer by the shape of the target. A search target contains a "?" as well, so it
      // has to be recognised by its prefix before what is left is taken for a filtered GET.
      const std::string body = r.target.starts_with(kSearch)             ? c.search
                               : r.target.find('?') == std::string::npos ? std::string(kWhole)
                                                                         : std::string(kFiltered);
      return support::ScriptedResponse{.status = 200, .headers = {}, .body = body};
    });
    // Built directly and not through ScriptedClient, since the last argument has to be the server
    // version of the row: 4.7.3 and 4.9.18 need the search, 5.1.5 does not.
    auto client = Client::Create(server.url(), "scripted-key", 1,
                                 std::make_unique<http::Transport>(http::TlsSettings{}),
                                 std::string(c.version));
    EXPECT_EQ(describe(ListRecordsInRRSet(*client, "z.example.", c.name, "A")), c.listing);
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
  }
}

// An ID is the name, ":::" and the type, and either side may be empty. Splitting happens at the
// first ":::", and another one in what follows makes the ID ambiguous and is refused. So "a::::b"
// gives "a" and ":b", because the rest holds no full separator, while "::::::" is two separators
// in a row and fails.
TEST(ParseIdTest, SplitsAtTheOnlySeparator) {
  struct Case {
    std::string_view id;
    bool ok;
    std::string_view name, type;
  };
  constexpr Case kCases[] = {
      {"a:::b", true, "a", "b"}, {"www.example.com.:::AAAA", true, "www.example.com.", "AAAA"},
      {":::", true, "", ""},     {"a:::", true, "a", ""},
      {":::b", true, "", "b"},   {"a::::b", true, "a", ":b"},
      {"a::b", false, "", ""},   {"ab", false, "", ""},
      {"", false, "", ""},       {"a:::b:::c", false, "", ""},
      {"::::::", false, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    auto parts = ParseID(c.id);
    // Has to stop the test on a mismatch, since the lines below read the value or the error
    // according to what the row expects.
    ASSERT_EQ(parts.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parts->first, c.name);
      EXPECT_EQ(parts->second, c.type);
    } else {
      EXPECT_EQ(parts.error().message(), "Unknown record ID format");
    }
  }
}

// The ID is parsed before anything is sent, so a malformed one cannot reach the server as a lookup
// or, worse, as a delete of some other set. No answer is scripted, and the empty request list at
// the end is the actual proof.
TEST(ParseIdTest, ABadIdSendsNothing) {
  support::ScriptedServer server;
  auto client = ScriptedClient(server.url());
  auto listed = ListRecordsByID(*client, "z.", "no-separator");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Unknown record ID format");
  auto exists = RecordExistsByID(*client, "z.", "a:::b:::c");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "Unknown record ID format");
  auto deleted = DeleteRecordSetByID(*client, "z.", "a::b");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "Unknown record ID format");
  EXPECT_TRUE(server.requests().empty());
}

// The set that the write tests share: two addresses, the second disabled. Name, type and TTL are
// repeated in each record because the request body carries them there too. The exact body expected
// in SendsTheCallersSetAsReplace depends on these values, so the two have to change together.
ResourceRecordSet twoAddresses() {
  ResourceRecordSet set;
  set.Name = "www.z.example.";
  set.Type = "A";
  set.ChangeType = "DELETE";  // whatever the caller holds, a replace sends REPLACE
  set.TTL = 300;
  for (std::string content : {"192.0.2.1", "192.0.2.2"}) {
    Record r;
    r.Name = set.Name;
    r.Type = set.Type;
    r.Content = content;
    r.TTL = set.TTL;
    set.Records.push_back(r);
  }
  // One enabled and one disabled record, so that both values of the flag can be seen in the body
  // that is sent.
  set.Records[1].Disabled = true;
  return set;
}

TEST(ReplaceRecordSetTest, SendsTheCallersSetAsReplace) {
  support::ScriptedServer server;
  server.Enqueue({.status = 204, .headers = {}, .body = ""});
  auto client = ScriptedClient(server.url());
  const ResourceRecordSet set = twoAddresses();
  // On success the result is the ID of the set, its name and type joined by ":::", which the
  // functions ending in ByID take as it is.
  auto id = ReplaceRecordSet(*client, "z.example.", set);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "www.z.example.:::A");
  // REPLACE is what goes into the request; the set of the caller still says DELETE afterwards.
  EXPECT_EQ(set.ChangeType, "DELETE");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/api/v1/servers/localhost/zones/z.example.");
  // Compared as exact text, so the order of the fields and the presence of "set-ptr" are part of
  // what is checked, not just the values.
  EXPECT_EQ(requests[0].body,
            R"({"rrsets":[{"name":"www.z.example.","type":"A","changetype":"REPLACE","ttl":300,)"
            R"("records":[{"name":"www.z.example.","type":"A","content":"192.0.2.1","ttl":300,)"
            R"("disabled":false,"set-ptr":false},{"name":"www.z.example.","type":"A",)"
            R"("content":"192.0.2.2","ttl":300,"disabled":true,"set-ptr":false}]}]})");
}

// A delete is also a PATCH of the zone, with changetype DELETE. The body has no "records" key at
// all, as opposed to an empty list, and the TTL is sent as 0. The second call splits its ID into
// the same two fields, and is answered with 200 where the first gets 204; both count as success.
TEST(DeleteRecordSetTest, SendsNameTypeAndZeroTtlOnly) {
  support::ScriptedServer server;
  server.Enqueue({.status = 204, .headers = {}, .body = ""});
  server.Enqueue({.status = 200, .headers = {}, .body = ""});
  auto client = ScriptedClient(server.url());
  ASSERT_TRUE(DeleteRecordSet(*client, "z.example.", "www.z.example.", "A"));
  ASSERT_TRUE(DeleteRecordSetByID(*client, "z.example.", "txt.z.example.:::TXT"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/api/v1/servers/localhost/zones/z.example.");
  EXPECT_EQ(requests[0].body,
            R"({"rrsets":[{"name":"www.z.example.","type":"A","changetype":"DELETE","ttl":0}]})");
  EXPECT_EQ(requests[1].body,
            R"({"rrsets":[{"name":"txt.z.example.","type":"TXT","changetype":"DELETE","ttl":0}]})");
}

// A write tried again names the set it writes, so a host can tell which object needed retries.
TEST(RecordSetChangesTest, RetryLinesNameTheSet) {
  support::ScriptedServer server;
  // Two answers for each write, a failure and then the 204 that ends it: 500 and 204 go to the
  // replace, 502 and 204 to the delete.
  for (int status : {500, 204, 502, 204}) {
    server.Enqueue({.status = status, .headers = {}, .body = ""});
  }
  auto client = ScriptedClient(server.url());
  // Has to be declared before the two writes, whose warnings are counted below.
  LogLines log;
  ASSERT_TRUE(ReplaceRecordSet(*client, "z.example.", twoAddresses()));
  ASSERT_TRUE(DeleteRecordSet(*client, "z.example.", "mail.z.example.", "MX"));
  // The prefix ends at "try 2 of ", which leaves the number of tries free to change. A count of 1
  // also shows that the replace was tried again once and that its line does not name the set of
  // the delete.
  EXPECT_EQ(log.CountStartingWith("[WARN] PATCH /servers/localhost/zones/z.example. "
                                  "(www.z.example. A): the server answered 500; try 2 of "),
            1);
  EXPECT_EQ(log.CountStartingWith("[WARN] PATCH /servers/localhost/zones/z.example. "
                                  "(mail.z.example. MX): the server answered 502; try 2 of "),
            1);
}

// The status alone does not decide the text. 201 is refused although it is a 2xx, a 422 passes on
// the "error" text of its body as the reason, and the "{}" of the 400 has none, so that message
// ends with the status. For a replace, 404 is reported as a missing zone; a delete reports the
// plain status.
TEST(RecordSetChangesTest, SucceedOn200Or204Only) {
  struct Case {
    int status;
    std::string_view body;
    std::string_view replaced, deleted;
  };
  constexpr Case kCases[] = {
      {200, "", "www.z.example.:::A", "ok"},
      {204, "", "www.z.example.:::A", "ok"},
      {201, "",
       "error: Error creating record set: www.z.example.:::A: the server answered 201 Created",
       "error: Error deleting record: www.z.example. A: the server answered 201 Created"},
      {422, R"({"error": "Record www.z.example./A '1.2.3': Parsing record content"})",
       R"(error: Error creating record set: www.z.example.:::A: the server answered 422 Unprocessable Content, reason: "Record www.z.example./A '1.2.3': Parsing record content")",
       R"(error: Error deleting record: www.z.example. A: the server answered 422 Unprocessable Content, reason: "Record www.z.example./A '1.2.3': Parsing record content")"},
      {400, "{}",
       "error: Error creating record set: www.z.example.:::A: the server answered 400 Bad Request",
       "error: Error deleting record: www.z.example. A: the server answered 400 Bad Request"},
      // The zone's endpoint answers 404 for a missing zone only.
      {404, "Not Found",
       R"(error: Error creating record set: www.z.example.:::A: zone "z.example." does not )"
       R"(exist on the server)",
       "error: Error deleting record: www.z.example. A: the server answered 404 Not Found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    support::ScriptedServer server;
    // Replace and delete of one row get the same answer, so the two expected texts differ only
    // through the client.
    server.SetHandler([&](const support::RecordedRequest&) {
      return support::ScriptedResponse{
          .status = c.status, .headers = {}, .body = std::string(c.body)};
    });
    auto client = ScriptedClient(server.url());
    auto id = ReplaceRecordSet(*client, "z.example.", twoAddresses());
    EXPECT_EQ(id ? *id : "error: " + id.error().message(), c.replaced);
    auto deleted = DeleteRecordSet(*client, "z.example.", "www.z.example.", "A");
    EXPECT_EQ(deleted ? "ok" : "error: " + deleted.error().message(), c.deleted);
  }
}

// After a lost answer the set is looked up: one on the server is kept beside the error.
TEST(CreateRecordSetTest, KeepsASetFoundAfterALostAnswerOrA5xx) {
  // Holds one of the two addresses that twoAddresses asks for. The lookup still counts the set as
  // found, because it goes by name and type and does not compare the contents.
  const std::string with_set =
      R"({"name":"z.example.","rrsets":[{"name":"www.z.example.","type":"A","ttl":300,)"
      R"("records":[{"content":"192.0.2.1"}]}]})";
  const std::string without_set = R"({"name":"z.example.","rrsets":[]})";
  // The connection is reset with no answer at all. The client tries the change again after this,
  // as a REPLACE gives the same result when it is applied twice.
  const support::ScriptedResponse lost{
      .status = 0, .headers = {}, .body = "", .delivery = support::Delivery::kResetAtOnce};
  // The answer begins with a 200 and breaks off within the body. Unlike a connection reset at
  // once, this is not tried again: the row expects one PATCH, followed directly by the lookup.
  const support::ScriptedResponse cut{
      .status = 200, .headers = {}, .body = "xxxx", .delivery = support::Delivery::kResetMidBody};
  // The answers serve the PATCH tries first and then the GET of the lookup, so their number and
  // order have to fit the methods column.
  struct Case {
    std::string_view name;
    std::vector<support::ScriptedResponse> answers;
    std::vector<std::string_view> methods;
    std::string_view outcome;  // "ID; error" with the transport's text cut to "…"
  };
  // The outcome has three shapes. An ID alone is success, an ID with an error means that the set
  // was found and is kept although the call failed, and a leading "; " means an error with nothing
  // to keep. With three tries, the row whose lookup fails too uses up six answers, three for the
  // PATCH and three for the GET. A 422 is a clear refusal, so it is neither tried again nor looked
  // up.
  const Case kCases[] = {
      {"lost, then made", {lost, Reply(204)}, {"PATCH", "PATCH"}, "www.z.example.:::A"},
      {"lost each time, the set is there",
       {lost, lost, lost, Reply(200, with_set)},
       {"PATCH", "PATCH", "PATCH", "GET"},
       "www.z.example.:::A; Patch … (after 3 tries); the record set is on the server and is "
       "kept in the state"},
      {"lost each time, no set",
       {lost, lost, lost, Reply(200, without_set)},
       {"PATCH", "PATCH", "PATCH", "GET"},
       "; Patch … (after 3 tries)"},
      {"cut off, the set is there",
       {cut, Reply(200, with_set)},
       {"PATCH", "GET"},
       "www.z.example.:::A; Patch …; the record set is on the server and is kept in the state"},
      // A 5xx may come from a proxy after the server applied the change: it is looked up.
      {"503 each time, the set is there",
       {Reply(503), Reply(503), Reply(503), Reply(200, with_set)},
       {"PATCH", "PATCH", "PATCH", "GET"},
       "www.z.example.:::A; Error creating record set: www.z.example.:::A: the server answered 503 "
       "Service Unavailable (after 3 tries); the record set is on the server and is kept in the "
       "state"},
      {"503 each time, no set",
       {Reply(503), Reply(503), Reply(503), Reply(200, without_set)},
       {"PATCH", "PATCH", "PATCH", "GET"},
       "; Error creating record set: www.z.example.:::A: the server answered 503 Service "
       "Unavailable (after 3 tries)"},
      {"503 each time, the lookup fails too",
       {Reply(503), Reply(503), Reply(503), Reply(503), Reply(503), Reply(503)},
       {"PATCH", "PATCH", "PATCH", "GET", "GET", "GET"},
       "; Error creating record set: www.z.example.:::A: the server answered 503 Service "
       "Unavailable (after 3 tries); whether the record set was created is unknown, looking it up "
       "failed: Error getting zone: z.example.: the server answered 503 Service Unavailable (after "
       "3 tries); if it was, import it by the ID "
       "{\"zone\":\"z.example.\",\"id\":\"www.z.example.:::A\"}"},
      {"422 is final",
       {Reply(422, R"({"error":"bad"})")},
       {"PATCH"},
       "; Error creating record set: www.z.example.:::A: the server answered 422 Unprocessable "
       "Content, reason: \"bad\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScriptedServer server;
    for (const auto& answer : c.answers) server.Enqueue(answer);
    // Three tries, the number that "(after 3 tries)" repeats, with a first delay of 1 ms so that
    // the retries hardly slow the test.
    auto client =
        ScriptedClient(server.url(), {.tries = 3, .first_delay = std::chrono::milliseconds(1)});
    auto created = CreateRecordSet(*client, "z.example.", twoAddresses());
    // The error and the object are read separately, since a failed create may carry both.
    std::string error = created.ok() ? "" : created.result.error().message();
    // The transport's own words, from the URL to the first " (after" or "; ".
    if (error.starts_with("Patch ")) {
      // find gives npos, the largest value, for a mark that is missing, so min picks whichever
      // mark comes first. With neither present, the rest of the text is cut. The 6 is the length
      // of "Patch ", which stays: a message "Patch <details> (after 3 tries)" becomes "Patch …
      // (after 3 tries)".
      const size_t end = std::min(error.find(" (after"), error.find("; "));
      error.replace(6, end == std::string::npos ? std::string::npos : end - 6, "…");
    }
    // object() gives null when there is nothing to keep, so it is tested before it is read.
    std::string got = created.object() ? *created.object() : "";
    if (!created.ok()) got += "; " + error;
    EXPECT_EQ(got, c.outcome);
    std::vector<std::string_view> methods;
    // Held in a local variable, because the views collected in methods point into these requests
    // and have to stay valid until the comparison.
    const auto requests = server.requests();
    for (const auto& r : requests) methods.push_back(r.method);
    EXPECT_EQ(methods, c.methods);
  }
}

// The first try reached the server and lost its answer, and the server is gone by the next:
// the set may have been made, so it is looked up, and the error says how to import it.
TEST(CreateRecordSetTest, ALostAnswerBeforeTheServerWentMayHaveMadeTheSet) {
  // Owned through a pointer so that the client's callback below can destroy the server in the
  // middle of the call.
  auto server = std::make_unique<support::ScriptedServer>();
  // The one answer of the script. The tries after it find no server to connect to, and neither
  // does the lookup.
  server->Enqueue(
      {.status = 0, .headers = {}, .body = "", .delivery = support::Delivery::kResetAtOnce});
  // The last argument is called with the delay between two tries. Here it removes the server, so
  // the first try reaches it and the later ones cannot. It may run more than once, as resetting an
  // empty pointer does nothing.
  auto client = pdns_api::Client::Create(server->url(), "scripted-key", 1,
                                         std::make_unique<http::Transport>(http::TlsSettings{}), "",
                                         {.tries = 3, .first_delay = std::chrono::milliseconds(1)},
                                         [&](std::chrono::milliseconds) { server.reset(); });
  client->SetSnapshotSettings({.fresh = std::chrono::milliseconds(0)});
  auto created = CreateRecordSet(*client, "z.example.", twoAddresses());
  ASSERT_FALSE(created.ok());
  // Nothing may be kept in this case: the lookup failed, so there is no proof that the set exists.
  // The error kind says "unknown outcome", although the last tries on their own were plain
  // failures to connect, because the first one may have been applied.
  EXPECT_EQ(created.object(), nullptr);
  EXPECT_EQ(created.result.error().kind(), base::ErrorKind::kUnknownOutcome);
  const std::string& message = created.result.error().message();
  EXPECT_TRUE(message.starts_with("Patch ")) << message;
  // The words of the transport depend on the system, so only the fixed parts around them are
  // checked: the start, the number of tries with the failed lookup, and the ending with the import
  // ID.
  EXPECT_NE(message.find(" (after 3 tries); whether the record set was created is unknown, "
                         "looking it up failed: Get "),
            std::string::npos)
      << message;
  EXPECT_TRUE(message.ends_with(
      R"(; if it was, import it by the ID {"zone":"z.example.","id":"www.z.example.:::A"})"))
      << message;
}

// A zone name is data and must not change the shape of the URL. Unescaped, "/" would start a new
// segment, "?" a query and "#" a fragment. A name of ".." has its dots encoded as well, since a
// path segment of two dots stands for the parent; the dot at the end of an ordinary name stays as
// it is.
TEST(RecordSetChangesTest, PutTheZoneIntoThePathAsOneSegment) {
  support::ScriptedServer server;
  server.SetHandler([](const support::RecordedRequest&) {
    return support::ScriptedResponse{.status = 204, .headers = {}, .body = ""};
  });
  auto client = ScriptedClient(server.url());
  ASSERT_TRUE(ReplaceRecordSet(*client, "a/b?c.", twoAddresses()));
  ASSERT_TRUE(DeleteRecordSet(*client, "#x%.", "n.", "A"));
  (void)ListRecords(*client, "..");
  const auto requests = server.requests();
  // The listing is answered with 204, which is an error for it, but the request is still recorded
  // as the third.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v1/servers/localhost/zones/a%2Fb%3Fc.");
  EXPECT_EQ(requests[1].target, "/api/v1/servers/localhost/zones/%23x%25.");
  EXPECT_EQ(requests[2].target, "/api/v1/servers/localhost/zones/%2E%2E");
}

// Takes one set through its whole life on a real server. The steps build on each other, from
// creating the zone to using it after its deletion, so nearly all of them are followed by an
// ASSERT that ends the test at the first failure.
TEST(RecordSetLifecycleTest, ReplaceListDelete) {
  auto pdns = support::PdnsServer::Shared();
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto made = NewClient((*pdns)->url(), (*pdns)->api_key(), {});
  ASSERT_TRUE(made) << made.error().message();
  Client& client = **made;

  // A name of its own keeps this test apart from others that use the same shared server.
  const std::string zone_name = support::UniqueZone("record-sets");
  ZoneInfo zone;
  zone.Name = zone_name;
  zone.Kind = "Native";
  zone.Nameservers = {"ns1." + zone_name, "ns2." + zone_name};
  auto created = CreateZone(client, zone);
  ASSERT_TRUE(created.ok()) << created.result.error().message();

  // The NS set sits at the top of the zone, so the zone name serves as the record name too. The
  // server makes it from the Nameservers given at creation.
  auto ns = ListRecordsInRRSet(client, zone_name, zone_name, "NS");
  ASSERT_TRUE(ns) << ns.error().message();
  std::vector<std::string> servers;
  for (const Record& r : *ns) servers.push_back(r.Content);
  // Compared without order, because a record set has none and the server may list it in a
  // different one.
  EXPECT_THAT(servers, UnorderedElementsAreArray(zone.Nameservers));

  ResourceRecordSet set;
  set.Name = "www." + zone_name;
  set.Type = "A";
  set.TTL = 120;
  for (std::string content : {"192.0.2.10", "192.0.2.11"}) {
    Record r;
    r.Name = set.Name;
    r.Type = set.Type;
    r.Content = content;
    r.TTL = set.TTL;
    set.Records.push_back(r);
  }
  auto id = ReplaceRecordSet(client, zone_name, set);
  ASSERT_TRUE(id) << id.error().message();
  // The ID returned by the replace is used for the listing, the existence checks and the delete
  // below, so a wrong one would spoil all of them.
  EXPECT_EQ(*id, set.Name + ":::A");

  auto listed = ListRecordsByID(client, zone_name, *id);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> listing;
  // Each record is described by itself, which allows a comparison without order; one string for
  // the whole list would fix the order.
  for (const Record& r : *listed) listing.push_back(describe(std::vector<Record>{r}));
  EXPECT_THAT(listing, UnorderedElementsAre(set.Name + "|A|192.0.2.10|120|0|0;",
                                            set.Name + "|A|192.0.2.11|120|0|0;"));
  auto exists = RecordExistsByID(client, zone_name, *id);
  ASSERT_TRUE(exists) << exists.error().message();
  EXPECT_TRUE(*exists);

  // The server refuses content it cannot parse, with its reason.
  ResourceRecordSet bad = set;
  // One bad address is enough for the server to refuse the whole set. Only the start of the
  // message is compared, as the reason after it is in the server's words.
  bad.Records[0].Content = "not-an-address";
  auto refused = ReplaceRecordSet(client, zone_name, bad);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("Error creating record set: " + *id +
                                    ": the server answered 422 Unprocessable Content, reason: \""));

  ASSERT_TRUE(DeleteRecordSetByID(client, zone_name, *id));
  // After the delete the lookup has to succeed with false. An error here would mean that absence
  // and failure are mixed up.
  auto after = RecordExistsByID(client, zone_name, *id);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_FALSE(*after);
  // Deleting what is gone succeeds.
  ASSERT_TRUE(DeleteRecordSet(client, zone_name, set.Name, set.Type));

  ASSERT_TRUE(DeleteZone(client, zone_name));
  // With the zone gone, reading and writing differ: a listing is empty and succeeds, while a
  // replace has to fail, since there is no zone to put the set into. The message names the zone as
  // the cause.
  auto no_zone = ListRecords(client, zone_name);
  ASSERT_TRUE(no_zone) << no_zone.error().message();
  EXPECT_TRUE(no_zone->empty());
  auto replace_in_no_zone = ReplaceRecordSet(client, zone_name, set);
  ASSERT_FALSE(replace_in_no_zone);
  EXPECT_EQ(replace_in_no_zone.error().message(), "Error creating record set: " + *id +
                                                      ": zone \"" + zone_name +
                                                      "\" does not exist on the server");
}

// Tried on PowerDNS 4.7.3: the server's filter ignores letter case, adds a missing final dot,
// reads escapes and type numbers, and spells the name as asked; whatever it answers, every
// lookup of one set lists what the same lookup cut from the whole zone lists.
TEST(RecordSetLookupTest, AnswersAsTheWholeZoneDoes) {
  auto pdns = support::PdnsServer::Shared();
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto made = NewClient((*pdns)->url(), (*pdns)->api_key(), {});
  ASSERT_TRUE(made) << made.error().message();
  const Client& client = **made;

  // Static because the destructor of Cleanup below uses it, and a local class cannot use an
  // automatic variable of the function around it in this way.
  static constexpr std::string_view kZoneName = "lookups.example.";
  ZoneInfo zone;
  zone.Name = kZoneName;
  zone.Kind = "Native";
  zone.Nameservers = {"ns1.lookups.example.", "ns2.lookups.example."};
  ASSERT_TRUE(CreateZone(client, zone).ok());
  // The table names the zone, so it keeps its name; it goes however the test ends.
  struct Cleanup {
    const Client& client;
    // Runs on each way out of the test, a failed ASSERT included. It is declared after the client
    // and so destroyed before it, while the reference still holds. The result is dropped because
    // the test deletes the zone itself near its end, and then there is nothing left to delete.
    ~Cleanup() { (void)DeleteZone(client, kZoneName); }
  } cleanup{client};
  // Builds a set with a TTL of 60 from two lists, the enabled contents first and then the disabled
  // ones. No change type is needed, as a replace sets its own.
  auto set = [](std::string name, std::string type, std::vector<std::string> contents,
                std::vector<std::string> disabled = {}) {
    ResourceRecordSet s;
    s.Name = std::move(name);
    s.Type = std::move(type);
    s.TTL = 60;
    for (auto& content : contents) s.Records.push_back(Record{s.Name, s.Type, content, 60});
    for (auto& content : disabled) {
      // Filled by position: name, type, content, TTL, disabled, set-ptr. A change in the order of
      // Record's fields would have to be followed here.
      s.Records.push_back(Record{s.Name, s.Type, content, 60, true, false});
    }
    return s;
  };
  // Disabled records, which the filtered GET of 4.7.3 leaves out, and a set of them only,
  // which it answers as absent.
  for (const auto& s : {set("www.lookups.example.", "A", {"192.0.2.1", "192.0.2.2"}, {"192.0.2.9"}),
                        set("www.lookups.example.", "AAAA", {"2001:db8::1"}),
                        set("*.lookups.example.", "A", {"192.0.2.3"}),
                        set("*.lookups.example.", "TXT", {}, {"\"off\""}),
                        set("off.lookups.example.", "A", {}, {"192.0.2.4", "192.0.2.5"}),
                        set("cname.lookups.example.", "CNAME", {}, {"off.lookups.example."})}) {
    ASSERT_TRUE(ReplaceRecordSet(client, kZoneName, s));
  }
  // The reference for all rows, read once without a filter after the last set is written. The zone
  // must not change between this request and the lookups, or the two sides would describe
  // different states.
  auto whole = Requests(client).Do("GET", ZoneEndpoint(client, kZoneName));
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->status, 200);

  // The server echoes a name as asked, the zone holds its own spelling: names compare as DNS
  // compares them.
  auto sorted = [](base::Result<std::vector<Record>> records) {
    if (records) {
      std::sort(records->begin(), records->end(),
                [](const Record& a, const Record& b) { return a.Content < b.Content; });
      for (Record& r : *records) absl::AsciiStrToLower(&r.Name);
    }
    return describe(records);
  };
  struct Case {
    std::string_view zone, name, type;
    bool found;
  };
  // The false rows include spellings that the server itself would resolve to an existing set.
  // "\042" is the decimal escape for "*", so "\042.lookups.example." is the wildcard name to DNS,
  // and TYPE1 is the numeric spelling of A. The lookups compare text, not meaning, and have to
  // drop what the server answers for them.
  constexpr Case kCases[] = {
      {kZoneName, "www.lookups.example.", "A", true},
      {kZoneName, "www.lookups.example.", "AAAA", true},
      {kZoneName, "lookups.example.", "NS", true},
      {kZoneName, "lookups.example.", "SOA", true},
      {kZoneName, "*.lookups.example.", "A", true},
      {kZoneName, "*.lookups.example.", "TXT", true},
      {kZoneName, "off.lookups.example.", "A", true},
      {kZoneName, "OFF.lookups.example.", "A", true},
      {kZoneName, "cname.lookups.example.", "CNAME", true},
      {kZoneName, "off.lookups.example.", "AAAA", false},
      {kZoneName, "www.lookups.example.", "MX", false},
      {kZoneName, "www.lookups.example", "A", false},  // the server adds the dot
      {kZoneName, "www.lookups.example.", "a", true},  // letter case aside; answered as "A"
      {kZoneName, "WWW.lookups.example.", "A", true},  // echoed as asked, matched as DNS does
      {kZoneName, "www.lookups.example.", "TYPE1", false},
      {kZoneName, "w\\ww.lookups.example.", "A", false},  // answered as "www.lookups.example."
      {kZoneName, "\\042.lookups.example.", "A", false},
      {kZoneName, "x.www.lookups.example.", "A", false},
      {kZoneName, "www.other.example.", "A", false},
      {kZoneName, "a b.lookups.example.", "A", false},
      {kZoneName, "", "", false},
      {kZoneName, ".", "NS", false},
      {kZoneName, "bad..name.", "A", false},
      {kZoneName, "www.lookups.example..", "A", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.name, c.type));
    // Cuts the set out of the saved zone with the same decoder and key that a lookup uses, so a
    // difference below comes from what was asked or how the answer was put together.
    const std::string expected =
        sorted(DecodeZoneRecords(whole->body, RecordSetKey{c.name, c.type}));
    // Checks the reference against the table first. Without this, a decoder that found nothing
    // would agree with lookups that found nothing, and the row would pass.
    EXPECT_EQ(expected.empty(), !c.found) << expected;
    EXPECT_EQ(sorted(ListRecordsInRRSet(client, c.zone, c.name, c.type)), expected);
    EXPECT_EQ(sorted(ListRecordsByID(client, c.zone, absl::StrFormat("%s:::%s", c.name, c.type))),
              expected);
    auto exists = RecordExists(client, c.zone, c.name, c.type);
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_EQ(*exists, c.found);
  }

  // A zone that is not there holds no set, whatever the name.
  ASSERT_TRUE(DeleteZone(client, kZoneName));
  // The two names take different requests, one with the filter and one that leaves the sets out.
  // For both, the missing zone has to come back as "absent" and not as an error.
  for (std::string_view name : {"www.lookups.example.", "bad..name."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(describe(ListRecordsInRRSet(client, kZoneName, name, "A")), "");
    auto exists = RecordExists(client, kZoneName, name, "A");
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_FALSE(*exists);
  }
}

}  // namespace
}  // namespace pdns_api
