// A PowerDNS server that fails, seen through the real executable: every fault ends in the
// documented diagnostic, the plugin keeps serving, and the host loses nothing: a failed refresh
// answers no new state, a failed create no object, a failed destroy its error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "pdns_api/documents.h"
#include "support/fault_session.h"
#include "support/refusing_port.h"
#include "support/scripted_server.h"

namespace faults {
namespace {

using e2e::Decode;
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

// The trailing dot belongs to the name, and the same text serves as the zone's ID, which is why
// checks on the ID compare with it. The expected messages and URLs below spell it out as literals,
// so a change here has to be made there too.
constexpr char kZone[] = "example.com.";
// Name and type of the record set joined by ":::". The part before the mark equals the "name" that
// recordValue() sets, and the part after it equals its "type"; the import ID in run() and the
// messages in kCases repeat the whole text.
constexpr char kRecordId[] = "www.example.com.:::A";

// One document answers the lookup of a zone, the creation of a zone and the read of a record set.
// Its A set carries the same address, TTL and name as recordValue(), so a record read back from it
// compares equal to the prior state. Changing one without the other breaks the comparison in
// TransientFailuresAreTriedAgain.
const std::string& zoneDocument() {
  static const std::string doc =
      R"({"account":"admin","dnssec":false,"id":"example.com.","kind":"Native","masters":[],)"
      R"("name":"example.com.","rrsets":[{"comments":[],"name":"www.example.com.","records":)"
      R"([{"content":"192.0.2.1","disabled":false}],"ttl":300,"type":"A"},{"comments":[],)"
      R"("name":"example.com.","records":[{"content":"ns1.example.com.","disabled":false}],)"
      R"("ttl":3600,"type":"NS"}],"serial":1,"soa_edit_api":"DEFAULT","url":"/x"})";
  return doc;
}

// 10 MB that are no JSON, the same bytes in every run.
const std::string& garbage() {
  // Built on the first call only and then shared. The fixed seed keeps the bytes equal between the
  // server's answer and the text that fill() gets from the decoders. The first byte is forced to
  // 0x8f, which can start neither a JSON value nor a UTF-8 character, so a decoder has to reject
  // the body whatever follows.
  static const std::string bytes = [] {
    std::mt19937 random(8);
    std::string out(10'000'000, '\0');
    for (char& c : out) c = static_cast<char>(random());
    out[0] = '\x8f';
    return out;
  }();
  return bytes;
}

// The faults fall into three groups: kRefused and kResetMidBody break the connection,
// kTruncatedJson and kGarbage arrive whole with a success status and an unusable body, and the
// last two are 500 answers. A new value needs a branch in nameOf() and faultBody(), and a row in
// kCases for each operation.
enum class Fault { kRefused, kResetMidBody, kTruncatedJson, kGarbage, kErrorText, kErrorJson };

// Used for the trace of a failing case. The switch has no default, so a compiler that warns about
// unhandled enumerators points at a newly added fault; the "?" is reached only by a value outside
// the enum.
const char* nameOf(Fault f) {
  switch (f) {
    case Fault::kRefused:
      return "connection refused";
    case Fault::kResetMidBody:
      return "reset in the middle of the body";
    case Fault::kTruncatedJson:
      return "truncated JSON";
    case Fault::kGarbage:
      return "10 MB of garbage";
    case Fault::kErrorText:
      return "500 with a text body";
    case Fault::kErrorJson:
      return "500 with an error document";
  }
  return "?";
}

// The body the faulty answer carries (empty when it carries none).
std::string faultBody(Fault f) {
  // Both the server and fill() take the body from here, so the decoder text that a test expects is
  // computed from the very bytes the plugin received. For kResetMidBody the document itself is
  // valid: the operation has to fail because of the broken connection, not because of the content.
  switch (f) {
    case Fault::kResetMidBody:
      return zoneDocument();
    case Fault::kTruncatedJson:
      // Cutting at half the length leaves the outer object and its "rrsets" array unclosed, so the
      // text starts as good JSON and ends too early.
      return zoneDocument().substr(0, zoneDocument().size() / 2);
    case Fault::kGarbage:
      return garbage();
    case Fault::kErrorText:
      return "Internal Server Error";
    case Fault::kErrorJson:
      return R"({"error": "database is locked"})";
    case Fault::kRefused:
      return "";
  }
  return "";
}

// Answers the two requests of Configure properly and every later request with `fault`; a
// success status where the fault lies in the body. kRefused stops the server after Configure.
class FaultyServer {
 public:
  // The URL is copied before anything else, because url() has to keep working after
  // StopIfRefusing() has destroyed the server: the expected messages still name that address.
  explicit FaultyServer(Fault fault) : server_(std::make_unique<ScriptedServer>()) {
    url_ = server_->url();
    // The fault is captured by value, since the handler runs long after the constructor's
    // parameter is gone.
    server_->SetHandler([fault](const RecordedRequest& r) -> ScriptedResponse {
      // Configure has to succeed for the fault to hit the operation under test, so its two
      // requests are recognised by exact method and path. A zone path such as
      // /api/v1/servers/localhost/zones/example.com. matches neither and gets the fault.
      if (r.method == "GET" && r.path() == "/api/v1/servers") {
        return {.status = 200, .headers = {}, .body = "[]"};
      }
      if (r.method == "GET" && r.path() == "/api/v1/servers/localhost") {
        return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
      }
      // The success status follows the method: a POST gets 201, while GET, PUT, PATCH and DELETE
      // get 200. For the zone update and the zone destroy that 200 is itself reported as an error
      // in kCases, whereas the record PATCH accepts it.
      const int ok = r.method == "POST" ? 201 : 200;
      const bool server_error = fault == Fault::kErrorText || fault == Fault::kErrorJson;
      return {
          .status = server_error ? 500 : ok,
          .headers = {{"Content-Type", "application/json"}},
          .body = faultBody(fault),
          .delivery = fault == Fault::kResetMidBody ? Delivery::kResetMidBody : Delivery::kWhole};
    });
  }

  const std::string& url() const { return url_; }
  // From now on nothing listens at url().
  void StopIfRefusing(Fault fault) {
    // Call this after Configure, which needs the server alive. For the other faults it does
    // nothing, so the test can call it for each case without a branch.
    if (fault == Fault::kRefused) server_.reset();
  }
  // Once the server has been stopped its recorded requests are gone with it, and the list is
  // empty. Checks that loop over the result therefore examine nothing for kRefused.
  std::vector<RecordedRequest> requests() const {
    return server_ ? server_->requests() : std::vector<RecordedRequest>{};
  }

 private:
  std::unique_ptr<ScriptedServer> server_;
  std::string url_;
};

// The prior state of a zone, encoded as the host would send it. The update cases use it twice,
// with "Native" as prior and "Master" as planned, so the two encodings differ in one attribute and
// an answer can be matched to one or the other by its bytes.
std::string zoneState(const std::string& kind = "Native") {
  return Encode(Object(ZoneType(), {{"account", Str("admin")},
                                    {"id", Str(kZone)},
                                    {"kind", Str(kind)},
                                    {"masters", StrSet({})},
                                    {"name", Str(kZone)},
                                    {"nameservers", StrSet({})},
                                    {"soa_edit_api", Str("")}}),
                ZoneType());
}

// The ID is a parameter because it separates the two uses: Value::Unknown() gives the planned
// values of a create, and Str(kRecordId) gives a record that already exists. The remaining
// attributes match the A set of zoneDocument().
Value recordValue(Value id) {
  return Object(RecordType(), {{"id", std::move(id)},
                               {"name", Str("www.example.com.")},
                               {"records", StrSet({"192.0.2.1"})},
                               {"set_ptr", Value::Bool(false)},
                               {"ttl", Value::Int(300)},
                               {"type", Str("A")},
                               {"zone", Str(kZone)}});
}

// run() sorts these into three paths: the refreshes, the import, and the rest, which all go
// through Apply and differ only in which of prior and planned is null.
enum class Op {
  kZoneRefresh,
  kZoneCreate,
  kZoneUpdate,
  kZoneDestroy,
  kRecordRefresh,
  kRecordCreate,
  kRecordDestroy,
  kRecordImport
};

const char* nameOf(Op op) {
  switch (op) {
    case Op::kZoneRefresh:
      return "zone refresh";
    case Op::kZoneCreate:
      return "zone create";
    case Op::kZoneUpdate:
      return "zone update";
    case Op::kZoneDestroy:
      return "zone destroy";
    case Op::kRecordRefresh:
      return "record refresh";
    case Op::kRecordCreate:
      return "record create";
    case Op::kRecordDestroy:
      return "record destroy";
    case Op::kRecordImport:
      return "record import";
  }
  return "?";
}

// What the host is left with.
enum class Outcome {
  kNoNewState,    // refresh: no new_state, the prior state stays
  kNoObject,      // new_state null
  kPlanned,       // new_state = the planned values
  kPrior,         // new_state = the prior values (a failed update)
  kObjectWithId,  // a create that failed after the object was made: its ID is kept
  kNothingImported,
};

// Summaries and outcome are kept apart because both are needed to judge a call: a destroy leaves
// kNoObject whether it failed or succeeded, and only the summaries tell the two apart.
struct Answer {
  std::vector<std::string> summaries;  // error diagnostics
  Outcome outcome;
};

// Runs `op` with the plugin configured against a server that is already failing.
Answer run(Session& session, Op op) {
  // Arbitrary private data given to a refresh. It has to come back unchanged even though the
  // refresh fails, or the host would lose it.
  const std::string priv = R"({"kept":true})";
  Answer out;
  // Appends the bare summaries without a severity, unlike the strings of Configure, which start
  // with "E: ". The lambda is generic so that it takes the diagnostics of each response type used
  // below.
  auto summaries = [&](const auto& diags) {
    for (const auto& d : diags) out.summaries.push_back(d.summary());
  };
  switch (op) {
    case Op::kZoneRefresh:
    case Op::kRecordRefresh: {
      const bool zone = op == Op::kZoneRefresh;
      auto resp = session.Refresh(
          zone ? "powerdns_zone" : "powerdns_record",
          zone ? zoneState() : Encode(recordValue(Str(kRecordId)), RecordType()), priv);
      EXPECT_EQ(resp.private_(), priv);
      summaries(resp.diagnostics());
      // An absent new_state and a null one mean different things: the first leaves the prior state
      // in place, the second says the object is gone. A server failure must give the first. The
      // last branch stands for any object that came back; no refresh row in kCases expects it, so
      // such an answer fails the test.
      out.outcome = !resp.has_new_state()                 ? Outcome::kNoNewState
                    : resp.new_state().msgpack() == kNull ? Outcome::kNoObject
                                                          : Outcome::kPlanned;
      return out;
    }
    case Op::kRecordImport: {
      auto resp = session.Import("powerdns_record",
                                 R"({"zone":"example.com.","id":"www.example.com.:::A"})");
      summaries(resp.diagnostics());
      // Only the number of imported objects is looked at. kPlanned here just means that something
      // was imported, which none of the import rows accept.
      out.outcome =
          resp.imported_resources_size() == 0 ? Outcome::kNothingImported : Outcome::kPlanned;
      return out;
    }
    default:
      break;
  }
  // Apply tells its action from which side is null: a null prior is a create, a null planned value
  // is a destroy, and two values are an update. Both start as null, so each branch below fills in
  // only what its operation has.
  std::string type = "powerdns_zone", prior = kNull, planned = kNull;
  switch (op) {
    // The ID is unknown in the plan because it exists only once the zone is made. This also makes
    // the planned bytes differ from a state that holds a real ID, which the comparison after Apply
    // relies on.
    case Op::kZoneCreate:
      planned = Encode(Object(ZoneType(), {{"account", Str("admin")},
                                           {"id", Value::Unknown()},
                                           {"kind", Str("Native")},
                                           {"name", Str(kZone)}}),
                       ZoneType());
      break;
    case Op::kZoneUpdate:
      prior = zoneState();
      planned = zoneState("Master");
      break;
    case Op::kZoneDestroy:
      prior = zoneState();
      break;
    case Op::kRecordCreate:
      type = "powerdns_record";
      planned = Encode(recordValue(Value::Unknown()), RecordType());
      break;
    case Op::kRecordDestroy:
      type = "powerdns_record";
      prior = Encode(recordValue(Str(kRecordId)), RecordType());
      break;
    default:
      break;
  }
  // The last argument is private data for the call, in the form of a JSON object, and is the same
  // for creates, updates and destroys.
  auto resp = session.Apply(type, prior, planned, R"({"_new_extra_shim":{}})");
  summaries(resp.diagnostics());
  const std::string& state = resp.new_state().msgpack();
  // The order of these tests matters. For a destroy the planned value is null and for a create the
  // prior one is, so null has to be ruled out first; otherwise a destroy would be classed as
  // kPlanned. For example, a zone create that fails on a refused connection answers null and ends
  // here as kNoObject.
  if (state == kNull) {
    out.outcome = Outcome::kNoObject;
  } else if (state == planned) {
    out.outcome = Outcome::kPlanned;
  } else if (state == prior) {
    out.outcome = Outcome::kPrior;
  } else {
    // Neither null, planned nor prior: the bytes are decoded to see whether a real ID was kept. An
    // ID that is not a known string becomes "", which matches neither constant, so an object
    // without a usable ID falls to kPlanned and fails the rows that expect kObjectWithId.
    const Value got = Decode(state, e2e::TypeOf(type));
    const std::string id = got.Get("id").kind() == Value::Kind::kString ? got.Get("id").str() : "";
    out.outcome = id == kRecordId || id == kZone ? Outcome::kObjectWithId : Outcome::kPlanned;
  }
  return out;
}

// "{url}" becomes the server URL, "{zone-decode}" and "{records-decode}" the decoders' own
// texts for the fault's body; a summary ending in "…" stands for a transport error, whose text
// after the URL is libcurl's.
std::string fill(std::string text, const std::string& url, Fault fault) {
  // Each pass searches from the start again until the key is gone, so a key that appears twice is
  // replaced twice, as "{zone-decode}" is in the zone create rows. A replacement value must not
  // contain its own key, or the loop would not end.
  auto replace = [&](std::string_view key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  };
  const std::string body = faultBody(fault);
  replace("{url}", url);
  // The decoder runs only if the text asks for it. The body of kResetMidBody is a valid zone
  // document, so decoding it without need would trip the expectation that the fault body does not
  // decode.
  if (text.find("{zone-decode}") != std::string::npos) {
    auto zone = pdns_api::DecodeZoneInfo(body);
    EXPECT_FALSE(zone) << "the fault body decodes";
    replace("{zone-decode}", zone ? "" : zone.error().message());
  }
  // A separate placeholder is needed because a zone read and a record read use different decoders,
  // and the expected text has to come from the one that the operation uses.
  if (text.find("{records-decode}") != std::string::npos) {
    auto records = pdns_api::DecodeZoneRecords(body);
    EXPECT_FALSE(records) << "the fault body decodes";
    replace("{records-decode}", records ? "" : records.error().message());
  }
  return text;
}

// With the mark, the beginning has to match and at least one more character has to follow, so a
// message that stops right after the URL fails. Without it the whole text has to be equal. The
// mark takes several bytes in UTF-8, and size() counts bytes, so the cut removes it entirely.
void expectSummary(const std::string& got, const std::string& want) {
  constexpr std::string_view kAny = "…";
  if (want.ends_with(kAny)) {
    const std::string prefix = want.substr(0, want.size() - kAny.size());
    EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size())
        << got << "\n  does not begin with\n"
        << prefix;
  } else {
    EXPECT_EQ(got, want);
  }
}

// One row of the table: what is done, how the server fails, and what the host must see. The
// summary is a template that fill() completes at run time, since the port in the URL and the
// decoder's words are not known when the table is built.
struct Case {
  Op op;
  Fault fault;
  const char* summary;  // "" when the call succeeds
  Outcome outcome;
};

// These are macros and not constants so that they join the neighbouring string literals at compile
// time. "{url}" stays in the text until fill() puts the server's address there.
#define ZONE_URL "{url}/api/v1/servers/localhost/zones/example.com."
#define ZONE_WITHOUT_SETS_URL ZONE_URL "?rrsets=false"
// A record read asks for a single record set by name and type, while the writes address the plain
// zone URL, so the rows for record refresh and import use this one and those for create and
// destroy use ZONE_URL.
#define RECORD_SET_URL ZONE_URL "?rrset_name=www.example.com.&rrset_type=A"

// Each of the eight operations appears with each of the six faults, 48 rows in all. "(after 8
// tries)" marks requests that are repeated on a 500; the POST of a zone create lacks it, because
// it is sent once and then followed by a lookup, whose own message does carry the count.
const Case kCases[] = {
    {Op::kZoneRefresh, Fault::kRefused,
     "Error checking PowerDNS Zone: Get \"" ZONE_WITHOUT_SETS_URL "\": …", Outcome::kNoNewState},
    {Op::kZoneRefresh, Fault::kResetMidBody,
     "Error checking PowerDNS Zone: Get \"" ZONE_WITHOUT_SETS_URL "\": …", Outcome::kNoNewState},
    {Op::kZoneRefresh, Fault::kTruncatedJson, "Couldn't fetch PowerDNS Zone: {zone-decode}",
     Outcome::kNoNewState},
    {Op::kZoneRefresh, Fault::kGarbage, "Couldn't fetch PowerDNS Zone: {zone-decode}",
     Outcome::kNoNewState},
    {Op::kZoneRefresh, Fault::kErrorText,
     "Error checking PowerDNS Zone: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error (after 8 tries)",
     Outcome::kNoNewState},
    {Op::kZoneRefresh, Fault::kErrorJson,
     "Error checking PowerDNS Zone: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error, reason: \"database is "
     "locked\" (after 8 tries)",
     Outcome::kNoNewState},

    {Op::kZoneCreate, Fault::kRefused, "Post \"{url}/api/v1/servers/localhost/zones\": …",
     Outcome::kNoObject},
    {Op::kZoneCreate, Fault::kResetMidBody, "Post \"{url}/api/v1/servers/localhost/zones\": …",
     Outcome::kNoObject},
    // The server said it made the zone: kept by its name, although the lookup fails as well.
    {Op::kZoneCreate, Fault::kTruncatedJson,
     "Error creating zone: example.com.: the server answered 201 without a usable zone "
     "document: {zone-decode}; the zone is kept in the state by its name (looking it up "
     "failed: {zone-decode})",
     Outcome::kObjectWithId},
    {Op::kZoneCreate, Fault::kGarbage,
     "Error creating zone: example.com.: the server answered 201 without a usable zone "
     "document: {zone-decode}; the zone is kept in the state by its name (looking it up "
     "failed: {zone-decode})",
     Outcome::kObjectWithId},
    {Op::kZoneCreate, Fault::kErrorText,
     "Error creating zone: example.com.: the server answered 500 Internal Server Error; whether "
     "the zone was created is unknown, looking it up failed: Error getting zone: example.com.: "
     "the server answered 500 Internal Server Error (after 8 tries); if it was, import it by the "
     "ID \"example.com.\"",
     Outcome::kNoObject},
    {Op::kZoneCreate, Fault::kErrorJson,
     "Error creating zone: example.com.: the server answered 500 Internal Server Error, reason: "
     "\"database is locked\"; whether the zone was "
     "created is unknown, looking it up failed: Error getting zone: example.com.: the server "
     "answered 500 Internal Server Error, reason: "
     "\"database is locked\" (after 8 tries); if it was, import it by the ID \"example.com.\"",
     Outcome::kNoObject},

    // A failed update never claims the change.
    {Op::kZoneUpdate, Fault::kRefused, "Put \"" ZONE_URL "\": …", Outcome::kPrior},
    {Op::kZoneUpdate, Fault::kResetMidBody, "Put \"" ZONE_URL "\": …", Outcome::kPrior},
    {Op::kZoneUpdate, Fault::kTruncatedJson,
     "Error updating zone: example.com.: the server answered 200 OK", Outcome::kPrior},
    {Op::kZoneUpdate, Fault::kGarbage,
     "Error updating zone: example.com.: the server answered 200 OK", Outcome::kPrior},
    {Op::kZoneUpdate, Fault::kErrorText,
     "Error updating zone: example.com.: the server answered 500 Internal Server Error (after 8 "
     "tries)",
     Outcome::kPrior},
    {Op::kZoneUpdate, Fault::kErrorJson,
     "Error updating zone: example.com.: the server answered 500 Internal Server Error, reason: "
     "\"database is locked\" (after 8 tries)",
     Outcome::kPrior},

    {Op::kZoneDestroy, Fault::kRefused, "Error deleting PowerDNS Zone: Delete \"" ZONE_URL "\": …",
     Outcome::kNoObject},
    {Op::kZoneDestroy, Fault::kResetMidBody,
     "Error deleting PowerDNS Zone: Delete \"" ZONE_URL "\": …", Outcome::kNoObject},
    {Op::kZoneDestroy, Fault::kTruncatedJson,
     "Error deleting PowerDNS Zone: Error deleting zone: example.com.: the server answered 200 OK",
     Outcome::kNoObject},
    {Op::kZoneDestroy, Fault::kGarbage,
     "Error deleting PowerDNS Zone: Error deleting zone: example.com.: the server answered 200 OK",
     Outcome::kNoObject},
    {Op::kZoneDestroy, Fault::kErrorText,
     "Error deleting PowerDNS Zone: Error deleting zone: example.com.: the server answered 500 "
     "Internal Server Error (after 8 tries)",
     Outcome::kNoObject},
    {Op::kZoneDestroy, Fault::kErrorJson,
     "Error deleting PowerDNS Zone: Error deleting zone: example.com.: the server answered 500 "
     "Internal Server Error, reason: \"database is "
     "locked\" (after 8 tries)",
     Outcome::kNoObject},

    {Op::kRecordRefresh, Fault::kRefused,
     "Error checking PowerDNS Record: Get \"" RECORD_SET_URL "\": …", Outcome::kNoNewState},
    {Op::kRecordRefresh, Fault::kResetMidBody,
     "Error checking PowerDNS Record: Get \"" RECORD_SET_URL "\": …", Outcome::kNoNewState},
    {Op::kRecordRefresh, Fault::kTruncatedJson, "Error checking PowerDNS Record: {records-decode}",
     Outcome::kNoNewState},
    {Op::kRecordRefresh, Fault::kGarbage, "Error checking PowerDNS Record: {records-decode}",
     Outcome::kNoNewState},
    // A failing server never reads as a zone without that record set: the state stays.
    {Op::kRecordRefresh, Fault::kErrorText,
     "Error checking PowerDNS Record: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error (after 8 tries)",
     Outcome::kNoNewState},
    {Op::kRecordRefresh, Fault::kErrorJson,
     "Error checking PowerDNS Record: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error, reason: \"database is "
     "locked\" (after 8 tries)",
     Outcome::kNoNewState},

    {Op::kRecordCreate, Fault::kRefused,
     "Failed to create PowerDNS Record: Patch \"" ZONE_URL "\": …", Outcome::kNoObject},
    {Op::kRecordCreate, Fault::kResetMidBody,
     "Failed to create PowerDNS Record: Patch \"" ZONE_URL "\": …", Outcome::kNoObject},
    // The PATCH succeeds (200, body unread); the read that follows fails on the same body.
    {Op::kRecordCreate, Fault::kTruncatedJson, "Couldn't fetch PowerDNS Record: {records-decode}",
     Outcome::kObjectWithId},
    {Op::kRecordCreate, Fault::kGarbage, "Couldn't fetch PowerDNS Record: {records-decode}",
     Outcome::kObjectWithId},
    // A 5xx may come after the server applied the change: the set is looked up.
    {Op::kRecordCreate, Fault::kErrorText,
     "Failed to create PowerDNS Record: Error creating record set: www.example.com.:::A: the "
     "server answered 500 Internal Server Error (after 8 tries); whether the record set was "
     "created is unknown, looking it up failed: Error getting zone: example.com.: the server "
     "answered 500 Internal Server Error (after 8 tries); if it was, import it by the ID "
     "{\"zone\":\"example.com.\",\"id\":\"www.example.com.:::A\"}",
     Outcome::kNoObject},
    {Op::kRecordCreate, Fault::kErrorJson,
     "Failed to create PowerDNS Record: Error creating record set: www.example.com.:::A: the "
     "server answered 500 Internal Server Error, reason: "
     "\"database is locked\" (after 8 tries); whether the record set was created is unknown, "
     "looking it up failed: Error getting zone: example.com.: the server answered 500 Internal "
     "Server Error, reason: \"database is locked\" "
     "(after 8 tries); if it was, import it by the ID "
     "{\"zone\":\"example.com.\",\"id\":\"www.example.com.:::A\"}",
     Outcome::kNoObject},

    {Op::kRecordDestroy, Fault::kRefused,
     "Error deleting PowerDNS Record: Patch \"" ZONE_URL "\": …", Outcome::kNoObject},
    {Op::kRecordDestroy, Fault::kResetMidBody,
     "Error deleting PowerDNS Record: Patch \"" ZONE_URL "\": …", Outcome::kNoObject},
    {Op::kRecordDestroy, Fault::kTruncatedJson, "", Outcome::kNoObject},  // 200, body unread
    {Op::kRecordDestroy, Fault::kGarbage, "", Outcome::kNoObject},
    {Op::kRecordDestroy, Fault::kErrorText,
     "Error deleting PowerDNS Record: Error deleting record: www.example.com. A: the server "
     "answered 500 Internal Server Error (after 8 tries)",
     Outcome::kNoObject},
    {Op::kRecordDestroy, Fault::kErrorJson,
     "Error deleting PowerDNS Record: Error deleting record: www.example.com. A: the server "
     "answered 500 Internal Server Error, reason: "
     "\"database is locked\" (after 8 tries)",
     Outcome::kNoObject},

    {Op::kRecordImport, Fault::kRefused,
     "couldn't fetch PowerDNS Record: Get \"" RECORD_SET_URL "\": …", Outcome::kNothingImported},
    {Op::kRecordImport, Fault::kResetMidBody,
     "couldn't fetch PowerDNS Record: Get \"" RECORD_SET_URL "\": …", Outcome::kNothingImported},
    {Op::kRecordImport, Fault::kTruncatedJson, "couldn't fetch PowerDNS Record: {records-decode}",
     Outcome::kNothingImported},
    {Op::kRecordImport, Fault::kGarbage, "couldn't fetch PowerDNS Record: {records-decode}",
     Outcome::kNothingImported},
    {Op::kRecordImport, Fault::kErrorText,
     "couldn't fetch PowerDNS Record: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error (after 8 tries)",
     Outcome::kNothingImported},
    {Op::kRecordImport, Fault::kErrorJson,
     "couldn't fetch PowerDNS Record: Error getting zone: example.com.: the server answered 500 "
     "Internal Server Error, reason: \"database is "
     "locked\" (after 8 tries)",
     Outcome::kNothingImported},
};

#undef ZONE_URL

// All rows share one plugin process, which is configured anew for each of them. A fault that left
// the process dead or confused would therefore show up in the rows after it as well. Configure
// comes before StopIfRefusing(), so the refused rows hit a plugin that was set up properly.
TEST(ServerFaultsTest, EachFaultOnEachOperation) {
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(nameOf(c.op)) + ", " + nameOf(c.fault));
    FaultyServer server(c.fault);
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    server.StopIfRefusing(c.fault);
    const Answer answer = run(*session, c.op);
    // An empty template means the operation must succeed without a diagnostic, as with a record
    // destroy answered 200 and an unusable body.
    if (*c.summary == '\0') {
      EXPECT_EQ(answer.summaries, Strings{});
    } else {
      ASSERT_EQ(answer.summaries.size(), 1u) << testing::PrintToString(answer.summaries);
      expectSummary(answer.summaries[0], fill(c.summary, server.url(), c.fault));
    }
    // The casts make a mismatch print as plain numbers in the order of the enum: 0 is kNoNewState,
    // 3 is kPrior and 4 is kObjectWithId.
    EXPECT_EQ(static_cast<int>(answer.outcome), static_cast<int>(c.outcome));
    // Checks that the key went out with each request the server recorded, those of Configure
    // included.
    for (const RecordedRequest& r : server.requests()) {
      EXPECT_EQ(r.Header("X-API-Key"), kApiKey) << r.method << " " << r.target;
    }
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

TEST(ServerFaultsTest, ConfigureAgainstARefusingServer) {
  // This object supplies an address where connections are refused and stays alive for the whole
  // test. Port 0 would mean that no such port was obtained, so the test stops there.
  support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string url = refusing.url();

  auto session = Session::Launch();
  ASSERT_TRUE(session);
  // A failed Configure must give exactly one diagnostic. The "E: " in front of the expected text
  // is the severity, and the open end is left for the transport error.
  const Strings diags = session->Configure(url);
  ASSERT_EQ(diags.size(), 1u);
  expectSummary(diags[0],
                "E: Error setting up PowerDNS client: Error while creating client: Get \"" + url +
                    "/api/v1/servers\": …");
  // Still unconfigured, still serving.
  auto read = session->Refresh("powerdns_zone", zoneState());
  EXPECT_FALSE(read.has_new_state());
  ASSERT_EQ(read.diagnostics_size(), 1);
  EXPECT_TRUE(read.diagnostics(0).summary().starts_with("provider is not configured"));
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// Three refused connections in a row: from then on every call fails at once, without a
// repeat, naming the server, until one gets through again.
TEST(ServerFaultsTest, AServerThatIsGoneFailsTheCallsThatFollowAtOnce) {
  FaultyServer server(Fault::kRefused);
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), Strings{});
  server.StopIfRefusing(Fault::kRefused);
  // Counts the notices of repeated tries in the plugin's standard error, recognised by "; try " as
  // in "try 3 of 8 in". The count covers everything written so far, so the loop compares it before
  // and after each call.
  auto repeats = [&] {
    const std::string err = session->plugin().Stderr();
    size_t n = 0;
    for (size_t at = err.find("; try "); at != std::string::npos; at = err.find("; try ", at + 1)) {
      ++n;
    }
    return n;
  };
  // The address comes from the copy kept by FaultyServer, as the server itself has already been
  // destroyed at this point.
  const std::string unreachable = "the server at " + server.url() + " is not reachable: ";
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const size_t before = repeats();
    auto read = session->Refresh("powerdns_zone", zoneState());
    ASSERT_EQ(read.diagnostics_size(), 1);
    const std::string& summary = read.diagnostics(0).summary();
    EXPECT_NE(summary.find(unreachable), std::string::npos) << summary;
    EXPECT_NE(summary.find("; nothing more is sent until it answers"), std::string::npos)
        << summary;
    // The first call tries three times before the fourth fails at once; the others never
    // repeat.
    EXPECT_EQ(repeats() - before, call == 0 ? 3u : 0u);
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// A redirect is answered as the status it is: the request is not repeated elsewhere, so the
// key never reaches the other port.
TEST(ServerFaultsTest, RedirectToAnotherPortIsNotFollowed) {
  ScriptedServer elsewhere;
  // The second server would answer with a valid zone. If the redirect were followed, the refresh
  // would succeed and the missing diagnostic would give it away, in addition to the count of
  // requests at the end.
  elsewhere.SetHandler([](const RecordedRequest&) {
    return ScriptedResponse{.status = 200, .headers = {}, .body = zoneDocument()};
  });
  ScriptedServer server;
  server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    }
    // A 307 asks the client to repeat the same method and body at the new address, so it is the
    // redirect under which a PATCH would be sent on in full. The location keeps the path and query
    // and changes only the port.
    return {.status = 307, .headers = {{"Location", elsewhere.url() + r.target}}, .body = ""};
  });
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), Strings{});

  auto refresh = session->Refresh("powerdns_zone", zoneState());
  EXPECT_FALSE(refresh.has_new_state());
  ASSERT_EQ(refresh.diagnostics_size(), 1);
  EXPECT_EQ(
      refresh.diagnostics(0).summary(),
      "Error checking PowerDNS Zone: Error getting zone: example.com.: the server answered 307 "
      "Temporary Redirect");
  // The refresh above covers a GET; this covers a write. The answer is definite, so the message
  // has no count of tries and no remark that the record set might exist.
  auto create =
      session->Apply("powerdns_record", kNull, Encode(recordValue(Value::Unknown()), RecordType()));
  EXPECT_EQ(create.new_state().msgpack(), kNull);
  ASSERT_EQ(create.diagnostics_size(), 1);
  EXPECT_EQ(
      create.diagnostics(0).summary(),
      "Failed to create PowerDNS Record: Error creating record set: www.example.com.:::A: the "
      "server answered 307 Temporary Redirect");

  EXPECT_EQ(elsewhere.requests().size(), 0u);
  // Two requests from Configure, one GET and one PATCH. A higher number would mean that the 307
  // was tried again or that the failed create was followed by a lookup.
  EXPECT_EQ(server.requests().size(), 4u);
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// Answers Configure's two requests, then hands every other request to `api`.
void ServeApi(ScriptedServer& server, std::function<ScriptedResponse(const RecordedRequest&)> api) {
  // The callback is moved into the handler, which keeps it for as long as the server uses the
  // handler. Whatever the callback itself captures by reference still has to stay alive while
  // requests can arrive.
  server.SetHandler([api = std::move(api)](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    }
    return api(r);
  });
}

// The requests after Configure's, as "METHOD path".
std::vector<std::string> apiRequests(const ScriptedServer& server) {
  // Keeps the order of arrival, so tests can check the sequence of writes and lookups as well as
  // their number. path() leaves out the query: a record read with "?rrset_name=..." is listed as
  // "GET " followed by kZonePath, the same as a zone lookup.
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.path() != "/api/v1/servers" && r.path() != "/api/v1/servers/localhost") {
      out.push_back(r.method + " " + r.path());
    }
  }
  return out;
}

const std::string kZonePath = "/api/v1/servers/localhost/zones/example.com.";
const std::string kZonesPath = "/api/v1/servers/localhost/zones";

// The planned values of a zone create, with the ID still unknown. A state that comes back with the
// ID set to kZone therefore cannot be an echo of the plan.
std::string plannedZone() {
  return Encode(Object(ZoneType(), {{"account", Str("admin")},
                                    {"id", Value::Unknown()},
                                    {"kind", Str("Native")},
                                    {"name", Str(kZone)}}),
                ZoneType());
}

// The request is received and recorded, but the connection is reset without a single byte of
// answer. The plugin cannot tell from this whether the server carried the request out.
ScriptedResponse lostAnswer() {
  return {.status = 0, .headers = {}, .body = "", .delivery = Delivery::kResetAtOnce};
}

// Transient failures are tried again, others are not, and a create is never repeated blindly.
TEST(ServerFaultsTest, TransientFailuresAreTriedAgain) {
  auto session = Session::Launch();
  ASSERT_TRUE(session);

  {
    SCOPED_TRACE("503 twice, then 200");
    ScriptedServer server;
    std::atomic<int> gets{0};
    ServeApi(server, [&](const RecordedRequest&) -> ScriptedResponse {
      // Requests 1 and 2 get the 503 and request 3 gets the document, well within the limit of 8
      // tries.
      if (++gets <= 2) return {.status = 503, .headers = {}, .body = "busy"};
      return {.status = 200, .headers = {}, .body = zoneDocument()};
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    auto read =
        session->Refresh("powerdns_record", Encode(recordValue(Str(kRecordId)), RecordType()));
    EXPECT_EQ(e2e::Summaries(read.diagnostics()), Strings{});
    ASSERT_TRUE(read.has_new_state());
    // Compares the whole value and not just the ID: after the repeated tries the record must read
    // exactly as the prior state had it.
    EXPECT_EQ(Decode(read.new_state().msgpack(), RecordType()), recordValue(Str(kRecordId)));
    // Two tries of the existence test, then its answer, which the read shares.
    EXPECT_EQ(apiRequests(server), (std::vector<std::string>(3, "GET " + kZonePath)));
    // The notice comes through the process's standard error and may arrive after the answer to the
    // call, so the test waits up to five seconds for it. "try 3 of 8" is the notice written after
    // the second 503.
    EXPECT_TRUE(session->plugin().WaitForStderr(
        [](std::string_view err) {
          return err.find(
                     "[WARN] GET /servers/localhost/zones/example.com."
                     "?rrset_name=www.example.com.&rrset_type=A: the server answered 503; "
                     "try 3 of 8 in ") != std::string_view::npos;
        },
        std::chrono::seconds(5)));
  }
  {
    SCOPED_TRACE("422");
    ScriptedServer server;
    ServeApi(server, [](const RecordedRequest&) -> ScriptedResponse {
      return {.status = 422, .headers = {}, .body = R"({"error": "bad content"})"};
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    auto created = session->Apply("powerdns_record", kNull,
                                  Encode(recordValue(Value::Unknown()), RecordType()));
    EXPECT_EQ(created.new_state().msgpack(), kNull);
    EXPECT_EQ(e2e::Summaries(created.diagnostics()),
              Strings{"E: Failed to create PowerDNS Record: Error creating record set: "
                      "www.example.com.:::A: the server answered 422 Unprocessable "
                      "Content, reason: \"bad content\""});
    // A single PATCH: a 422 is a definite refusal, so the request is neither repeated nor followed
    // by a lookup.
    EXPECT_EQ(apiRequests(server), Strings{"PATCH " + kZonePath});
  }
  {
    SCOPED_TRACE("a zone POST whose connection breaks after the request");
    ScriptedServer server;
    std::atomic<int> posts{0};
    ServeApi(server, [&](const RecordedRequest& r) -> ScriptedResponse {
      if (r.method == "POST") {
        // The first POST loses its answer and the second succeeds. The counter makes the
        // difference visible: had the plugin given up after the lookups, no second POST would be
        // recorded and the create would fail.
        if (++posts == 1) return lostAnswer();
        return {.status = 201, .headers = {}, .body = zoneDocument()};
      }
      return {.status = 404, .headers = {}, .body = "Not Found"};  // not made by the first
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    auto created = session->Apply("powerdns_zone", kNull, plannedZone());
    EXPECT_EQ(e2e::Summaries(created.diagnostics()), Strings{});
    EXPECT_EQ(Decode(created.new_state().msgpack(), ZoneType()).Get("id"), Str(kZone));
    // Looked up, three times, before it is sent again.
    EXPECT_EQ(apiRequests(server),
              (Strings{"POST " + kZonesPath, "GET " + kZonePath, "GET " + kZonePath,
                       "GET " + kZonePath, "POST " + kZonesPath}));
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// A create answered, or applied and then cut off, keeps the object; a failed update keeps the
// prior values; a 200 without a zone document is an error, not an object gone.
TEST(ServerFaultsTest, NothingRealIsForgotten) {
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  // Gives the bare summaries, whereas e2e::Summaries puts the severity "E: " in front. The
  // expected texts in this test are written without that prefix.
  const auto error_of = [](const auto& resp) {
    Strings out;
    for (const auto& d : resp.diagnostics()) out.push_back(d.summary());
    return out;
  };
  struct CreateCase {
    std::string name;
    std::string type;
    ScriptedResponse create;  // the answer to the POST or PATCH
    std::string lookup;       // the zone document every GET gets
    std::string summary;      // with "…" for libcurl's words
    std::vector<std::string> requests;
  };
  // A valid zone that has no record sets. The lookup succeeds and says clearly that the set was
  // not made, which is different from a lookup that fails and leaves the question open.
  const std::string zone_without_set =
      R"({"id":"example.com.","name":"example.com.","kind":"Native","rrsets":[]})";
  // The first three creates took effect on the server and must leave an object in the state
  // together with an error. The last did not, and must leave none. The two record cases get the
  // same cut-off PATCH answer, so only the result of the lookup separates them.
  const CreateCase kCreates[] = {
      {"zone answered 201 with an empty body",
       "powerdns_zone",
       {.status = 201, .headers = {}, .body = ""},
       zoneDocument(),
       "Error creating zone: example.com.: the server answered 201 without a usable zone "
       "document: …; the zone is on the server and is kept in the state",
       {"POST " + kZonesPath, "GET " + kZonePath}},
      {"zone whose connection drops after the request",
       "powerdns_zone",
       lostAnswer(),
       zoneDocument(),
       "Post \"{url}/api/v1/servers/localhost/zones\": …; the zone is on the server and is kept "
       "in the state",
       {"POST " + kZonesPath, "GET " + kZonePath}},
      {"record set applied, then the answer cut off",
       "powerdns_record",
       {.status = 200, .headers = {}, .body = "xxxxxxxx", .delivery = Delivery::kResetMidBody},
       zoneDocument(),
       "Failed to create PowerDNS Record: Patch \"{url}" + kZonePath +
           "\": …; the record set is on the server and is kept in the state",
       {"PATCH " + kZonePath, "GET " + kZonePath, "GET " + kZonePath}},
      {"record set not made, the answer cut off",
       "powerdns_record",
       {.status = 200, .headers = {}, .body = "xxxxxxxx", .delivery = Delivery::kResetMidBody},
       zone_without_set,
       "Failed to create PowerDNS Record: Patch \"{url}" + kZonePath + "\": …",
       {"PATCH " + kZonePath, "GET " + kZonePath}},
  };
  for (const CreateCase& c : kCreates) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ServeApi(server, [&](const RecordedRequest& r) -> ScriptedResponse {
      if (r.method == "GET") return {.status = 200, .headers = {}, .body = c.lookup};
      return c.create;
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    const bool zone = c.type == "powerdns_zone";
    auto resp = session->Apply(
        c.type, kNull, zone ? plannedZone() : Encode(recordValue(Value::Unknown()), RecordType()));
    const Strings summaries = error_of(resp);
    ASSERT_EQ(summaries.size(), 1u);
    std::string want = c.summary;
    // Replaces the first "{url}", five characters long, if there is one; no template here has more
    // than one, and the first has none.
    if (size_t at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, server.url());
    // "…" stands for the decoder's or libcurl's words, up to the next "; ".
    const size_t cut = want.find("…");
    // The part after the mark has to close the message. In the second case that is "; the zone is
    // on the server and is kept in the state". In the last case nothing follows the mark, so the
    // tail is empty and the check on the ending always holds.
    const std::string tail = want.substr(cut + std::string("…").size());
    EXPECT_TRUE(summaries[0].starts_with(want.substr(0, cut))) << summaries[0];
    EXPECT_TRUE(summaries[0].ends_with(tail)) << summaries[0];
    EXPECT_EQ(apiRequests(server), c.requests);
    // Whether the object should be kept is derived from the lookup document by comparing it with
    // zoneDocument(). A new case whose object exists has to use that exact document, or it will be
    // checked as one that was not made.
    const bool kept = c.lookup == zoneDocument();
    if (!kept) {
      EXPECT_EQ(resp.new_state().msgpack(), kNull);
      continue;
    }
    const Value state = Decode(resp.new_state().msgpack(), e2e::TypeOf(c.type));
    EXPECT_EQ(state.Get("id"), Str(zone ? kZone : kRecordId));
    // The record set as the server holds it.
    if (!zone) {
      EXPECT_EQ(state.Get("records"), StrSet({"192.0.2.1"}));
    }
  }

  {
    SCOPED_TRACE("a zone update answered 500");
    ScriptedServer server;
    ServeApi(server, [](const RecordedRequest&) -> ScriptedResponse {
      return {.status = 500, .headers = {}, .body = R"({"error": "database is locked"})"};
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    const std::string prior = zoneState("Native");
    auto resp = session->Apply("powerdns_zone", prior, zoneState("Master"));
    EXPECT_EQ(error_of(resp), Strings{"Error updating zone: example.com.: the server answered 500 "
                                      "Internal Server Error, reason: \"database is "
                                      "locked\" (after 8 tries)"});
    // Compared as bytes with the prior encoding. If the planned "Master" were returned, the host
    // would record a change that the server refused and would not try it again.
    EXPECT_EQ(resp.new_state().msgpack(), prior);
  }

  // Three bodies that are valid JSON under a 200 but describe no zone: an empty object, null, and
  // an error document. None of them may be read as proof that the zone or the record set no longer
  // exists.
  for (const char* body : {"{}", "null", R"({"error": "backend gone"})"}) {
    SCOPED_TRACE(body);
    ScriptedServer server;
    ServeApi(server, [&](const RecordedRequest&) -> ScriptedResponse {
      return {.status = 200, .headers = {}, .body = body};
    });
    ASSERT_EQ(session->Configure(server.url()), Strings{});
    // Tells the bodies apart by their first two characters: only the error document starts with a
    // brace and then a quote. "{}" has a brace in second place and "null" no brace at all, so for
    // both the message ends without a reason.
    std::string reason = body[0] == '{' && body[1] == '"' ? ", reason: \"backend gone\"" : "";
    const std::string not_a_zone =
        "Error getting zone: example.com.: the server answered 200 without a zone document" +
        reason;
    auto record =
        session->Refresh("powerdns_record", Encode(recordValue(Str(kRecordId)), RecordType()));
    EXPECT_FALSE(record.has_new_state()) << "the record set was dropped as if gone";
    EXPECT_EQ(error_of(record), Strings{"Error checking PowerDNS Record: " + not_a_zone});
    auto zone = session->Refresh("powerdns_zone", zoneState());
    EXPECT_FALSE(zone.has_new_state());
    // The same failure has a different prefix for each type: the record refresh stops in its check
    // for existence, while the zone refresh passes that check on the 200 and fails when it reads
    // the zone.
    EXPECT_EQ(error_of(zone), Strings{"Couldn't fetch PowerDNS Zone: " + not_a_zone});
  }
  session->ExpectKeyNeverShown();
  EXPECT_EQ(session->plugin().Shutdown(), 0);
}

// A server that accepts and never answers holds that call until the idle bound (120 s); calls
// on other threads go on, and Shutdown still ends the process.
TEST(ServerFaultsTest, AServerThatNeverAnswers) {
  ScriptedServer server;
  std::atomic<int> held{0};
  server.SetHandler([&](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path() == "/api/v1/servers") return {.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return {.status = 200, .headers = {}, .body = R"({"version":"5.1.5"})"};
    }
    // Only this one zone is held back, so calls for other zones on the same server can show
    // whether the plugin as a whole is blocked.
    if (r.path() == "/api/v1/servers/localhost/zones/stuck.example.") {
      ++held;
      return {.status = 200, .headers = {}, .body = "", .delivery = Delivery::kNever};
    }
    return {.status = 200, .headers = {}, .body = zoneDocument()};
  });
  auto session = Session::Launch();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Configure(server.url()), Strings{});

  // This call is made through a raw stub and the callback interface so that the test thread stays
  // free. The context, request and response must outlive the call, so they live in the test's own
  // scope and the test waits for the end of the call before it returns.
  auto stuck_stub = session->NewStub();
  grpc::ClientContext stuck_ctx;
  vnplugin5::ReadResource::Request stuck_req;
  stuck_req.set_type_name("powerdns_zone");
  stuck_req.mutable_current_state()->set_msgpack(
      Encode(Object(ZoneType(), {{"id", Str("stuck.example.")}, {"name", Str("stuck.example.")}}),
             ZoneType()));
  vnplugin5::ReadResource::Response stuck_resp;
  std::promise<grpc::Status> stuck_done;
  stuck_stub->async()->ReadResource(&stuck_ctx, &stuck_req, &stuck_resp,
                                    [&](grpc::Status s) { stuck_done.set_value(std::move(s)); });
  auto stuck = stuck_done.get_future();
  // Waits at most 500 times 10 ms, about five seconds. The calls below prove something only if the
  // stuck request has already reached the server when they start.
  for (int i = 0; i < 500 && held == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held, 1) << "the held request never arrived";

  // Other calls, on other connections and threads, are answered meanwhile.
  std::vector<std::future<bool>> others;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async forces a thread for each call. With the default policy a call could be
    // put off until get() and then run one after another on the test thread.
    others.push_back(std::async(std::launch::async, [&] {
      auto stub = session->NewStub();
      grpc::ClientContext ctx;
      // The deadline is far below the 120 s idle bound, so a call that was blocked behind the
      // stuck one fails here instead of finishing late and passing.
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
      vnplugin5::ReadResource::Request req;
      req.set_type_name("powerdns_record");
      req.mutable_current_state()->set_msgpack(Encode(recordValue(Str(kRecordId)), RecordType()));
      vnplugin5::ReadResource::Response resp;
      const bool ok = stub->ReadResource(&ctx, req, &resp).ok();
      // The stub is called directly and not through the session's Refresh, so the diagnostics have
      // to be handed to the session explicitly.
      session->Keep(resp.diagnostics());
      return ok && resp.diagnostics_size() == 0 && resp.has_new_state();
    }));
  }
  for (auto& other : others) EXPECT_TRUE(other.get());
  // A future that is still not ready shows that the stuck call stayed open the whole time the
  // others were served, and had not simply ended early.
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the call to the silent server came back";

  // The held call is still open at this point. The exit status has to be 0 within ten seconds, so
  // the shutdown cannot be waiting for the silent server's idle bound to run out.
  EXPECT_EQ(session->plugin().Shutdown(std::chrono::seconds(10)), 0);
  // The held call ends with the process; its answer is an error, not a state.
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(stuck.get().ok());
  session->ExpectKeyNeverShown();
}

}  // namespace
}  // namespace faults
