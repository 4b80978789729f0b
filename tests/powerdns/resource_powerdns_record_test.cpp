/*
 * Runs the record set resource's create, read, update, delete, exists and import callbacks, and
 * its plan, and checks what they send, store, log and report as errors. A RecordSet is turned into
 * a framework object, which goes into a ResourceData as prior state, as plan or as both; the
 * callback under test then works on that data and a client. The scripted tests answer requests
 * from fixed replies and compare targets and bodies byte for byte. The later fixtures run the same
 * callbacks against real servers, each test in a zone of its own, and look at the result through
 * plain API calls as well.
 */
#include "powerdns/resource_powerdns_record.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/log.h"
#include "pdns_api/client.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "schema/plan.h"
#include "support/pdns_server.h"
#include "support/scripted_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using schema::ResourceData;
using schema::Value;
using support::RecordedRequest;
using support::ScriptedResponse;

// Writes (PATCH) go to the bare zone path; the path below adds the name and type filter, which
// reads and existence tests use.
constexpr char kZone[] = "/api/v1/servers/localhost/zones/example.com.";
constexpr char kWwwSet[] =
    "/api/v1/servers/localhost/zones/example.com.?rrset_name=www.example.com.&rrset_type=A";
// Counted in the captured log: zero for a set of ordinary values, two in the test of blank ones.
constexpr char kBlankWarning[] = "[WARN] One or more values in 'records' contain empty '' value(s)";

// A record object as the framework hands it to a callback.
struct RecordSet {
  // C++20 designated initializers have to follow declaration order, so moving a field here breaks
  // the tests that build a set with `{.name = ..., .records = ..., .id = ...}`. The defaults
  // describe one A set, and a test names just the fields it cares about.
  std::string zone = "example.com.";
  std::string name = "www.example.com.";
  std::string type = "A";
  int64_t ttl = 300;
  std::vector<std::string> records = {};
  std::vector<std::string> disabled = {};  // empty: null
  // Null stands for an attribute the configuration leaves out, which differs from a comment of "":
  // the latter asks for the comments to be cleared.
  Value comment = Value();
  Value set_ptr = Value();
  // Unknown is how the ID looks in a plan for a new set; tests that start from stored state put
  // "NAME:::TYPE" here instead.
  Value id = Value::Unknown();

  // Empty `records` stays an empty set while empty `disabled` turns into null, so a default
  // RecordSet has a present but empty "records" and no "disabled_records" at all. Tests of the
  // "must not be empty" error depend on the first.
  Value object() const {
    return Value::Object({{"id", id},
                          {"zone", Value::String(zone)},
                          {"name", Value::String(name)},
                          {"type", Value::String(type)},
                          {"ttl", Value::Int(ttl)},
                          {"records", strSet(records)},
                          {"disabled_records", disabled.empty() ? Value() : strSet(disabled)},
                          {"comment", comment},
                          {"set_ptr", set_ptr}});
  }
};

// Feeds the callbacks scripted replies, so a test decides what the server says and can inspect the
// exact requests afterwards.
class RecordScriptedTest : public ScriptedCallbackTest<ResourcePDNSRecord> {
 protected:
  using ScriptedCallbackTest::Planned;
  using ScriptedCallbackTest::Stored;
  // A member declared here hides the base class's overloads of the same name. The
  // using-declarations above bring those back, and this function needs them, as it passes a Value
  // on to one of them.
  ResourceData Planned(const RecordSet& o) { return Planned(o.object()); }
  ResourceData Stored(const RecordSet& o) { return Stored(o.object()); }
  // PATCH answered `patch_status`, GET with `zone_document`.
  void ScriptZone(std::string zone_document, int patch_status = 204) {
    // The handler captures by value because it runs after ScriptZone has returned. It does not
    // look at the target: any request other than a PATCH gets the whole document, unfiltered. The
    // callbacks thus have to pick their set out of the answer themselves, and tests that care
    // about the target compare it explicitly.
    Script([=](const RecordedRequest& r) {
      if (r.method == "PATCH") return Reply(patch_status);
      return Reply(200, zone_document);
    });
  }
};

// Two sets share one name, and the AAAA set comes first, so code that matched by name alone would
// read TTL 60 and an IPv6 address. The A set's TTL of 120 also differs from the 300 that RecordSet
// defaults to, which shows whether a value came from the server or from the plan.
constexpr char kWwwZone[] =
    R"({"name":"example.com.","rrsets":[)"
    R"({"name":"www.example.com.","type":"AAAA","ttl":60,"records":[{"content":"2001:db8::1","disabled":false}]},)"
    R"({"name":"www.example.com.","type":"A","ttl":120,"records":[{"content":"192.0.2.2","disabled":false},{"content":"192.0.2.1","disabled":false}]}]})";

// The planned contents "abc" and "b" are nowhere in the scripted zone. Whatever the data holds at
// the end therefore came from the read that follows the write, not from the plan.
TEST_F(RecordScriptedTest, CreateReplacesTheWholeSetThenReads) {
  ScriptZone(kWwwZone);
  ResourceData d = Planned(RecordSet{.records = {"abc", "b"}, .set_ptr = Value::Bool(true)});
  // Declared before the call, so that the lines logged during it are captured.
  LogLines log;
  auto status = ResourcePDNSRecordCreate(d, *client_);
  ASSERT_TRUE(status) << status.error().message();
  // The ID is the name, ":::" and the type, built from the plan; read, delete and import take it
  // apart again.
  EXPECT_EQ(d.Id(), "www.example.com.:::A");

  auto requests = Requests();
  // One write and one read, with no look at the zone beforehand. A REPLACE swaps the complete set,
  // so create does not need to know what was there.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, kZone);
  // The body is compared as text, so member order counts too. The contents go out as "b", "abc",
  // not in the order the test lists them, and the set's TTL is repeated in each record.
  EXPECT_EQ(
      requests[0].body,
      R"({"rrsets":[{"name":"www.example.com.","type":"A","changetype":"REPLACE","ttl":300,"records":[)"
      R"({"name":"www.example.com.","type":"A","content":"b","ttl":300,"disabled":false,"set-ptr":true},)"
      R"({"name":"www.example.com.","type":"A","content":"abc","ttl":300,"disabled":false,"set-ptr":true}]}]})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, kWwwSet);

  // ChangeType is empty in this line although the body above says REPLACE. The text is matched in
  // full, so a change in how a set or record is printed shows up here.
  EXPECT_EQ(
      log.Count(
          R"([DEBUG] Creating PowerDNS Record: powerdns.ResourceRecordSet{Name:"www.example.com.", Type:"A", ChangeType:"", TTL:300, Records:[]powerdns.Record{)"
          R"(powerdns.Record{Name:"www.example.com.", Type:"A", Content:"b", TTL:300, Disabled:false, SetPtr:true}, )"
          R"(powerdns.Record{Name:"www.example.com.", Type:"A", Content:"abc", TTL:300, Disabled:false, SetPtr:true}}})"),
      1);
  EXPECT_EQ(log.Count("[INFO] Created PowerDNS Record with ID: www.example.com.:::A"), 1);
  EXPECT_EQ(log.Count("[DEBUG] Reading PowerDNS Record: www.example.com.:::A"), 1);
  EXPECT_EQ(log.Count(kBlankWarning), 0);

  // The final read stores what the server holds.
  EXPECT_EQ(strings(d.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(d.Get(kRecordTTL), 120);
}

// "plumless" and "buckeroo" are a well-known pair of different strings with the same CRC-32, which
// is what the collision case needs. With them two configured values end up as one record sent.
TEST_F(RecordScriptedTest, CreateBuildsOneRecordPerDistinctValue) {
  ScriptZone(kWwwZone);
  struct Case {
    const char* name;
    std::vector<std::string> records;
    Value set_ptr;
    std::vector<std::string> contents;  // as sent, in order
    // Both a null and a false set_ptr go out as false, so this is a plain bool while the planned
    // value is not.
    bool set_ptr_sent;
  };
  const Case kCases[] = {
      {"duplicates fold", {"192.0.2.1", "192.0.2.1"}, Value(), {"192.0.2.1"}, false},
      // Colliding CRC-32 codes count as one value; the first added stays.
      {"collisions fold", {"plumless", "buckeroo"}, Value::Bool(false), {"plumless"}, false},
      {"set_ptr true",
       {"192.0.2.1", "192.0.2.2"},
       Value::Bool(true),
       {"192.0.2.2", "192.0.2.1"},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The recorded requests pile up over the cases of this loop. The count taken before the call
    // is the index of the first request the call makes, which must be the PATCH.
    size_t before = Requests().size();
    ResourceData d = Planned(RecordSet{.records = c.records, .set_ptr = c.set_ptr});
    ASSERT_TRUE(ResourcePDNSRecordCreate(d, *client_));
    auto requests = Requests();
    ASSERT_GT(requests.size(), before);
    const RecordedRequest& patch = requests[before];
    ASSERT_EQ(patch.method, "PATCH");

    // A DOM element points into its parser, so the parser has to live as long as `body` is used.
    // `get` returns an error code in which zero means success, hence the ASSERT_FALSE around the
    // parse.
    simdjson::dom::parser parser;
    simdjson::dom::element body;
    ASSERT_FALSE(parser.parse(simdjson::padded_string(patch.body)).get(body)) << patch.body;
    std::vector<std::string> contents;
    // The conversions below throw if a member is missing or has another type, which GoogleTest
    // reports as a failure of the test. The string is copied because the view belongs to the
    // parser.
    for (auto record : body["rrsets"].at(0)["records"].get_array()) {
      contents.emplace_back(std::string_view(record["content"]));
      EXPECT_FALSE(bool(record["disabled"]));
      EXPECT_EQ(bool(record["set-ptr"]), c.set_ptr_sent);
      EXPECT_EQ(int64_t(record["ttl"]), 300);
    }
    EXPECT_EQ(contents, c.contents);
  }
}

TEST_F(RecordScriptedTest, BlankValuesWarnOnceEachAndAreSentUnchanged) {
  ScriptZone(kWwwZone);
  // Four of the five values are empty or whitespace, yet two warnings are expected, so the
  // warning's idea of blank is narrower than "nothing but whitespace". The tabs here are real tab
  // characters.
  ResourceData d = Planned(RecordSet{.type = "TXT", .records = {"", "   ", "\t", "\t \t", "x"}});
  LogLines log;
  ASSERT_TRUE(ResourcePDNSRecordCreate(d, *client_));
  EXPECT_EQ(log.Count(kBlankWarning), 2);
  auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  // In these raw strings `\t` is a backslash and a letter, the JSON escape of the tabs given
  // above. Blank values cause a warning but are neither trimmed nor dropped.
  for (const char* sent : {R"("content":"")", R"("content":"   ")", R"("content":"\t")",
                           R"("content":"\t \t")", R"("content":"x")"}) {
    SCOPED_TRACE(sent);
    EXPECT_NE(requests[0].body.find(sent), std::string::npos) << requests[0].body;
  }
}

TEST_F(RecordScriptedTest, CreateFailures) {
  {
    ScriptZone(kWwwZone);
    // Neither enabled nor disabled records are given. The callback refuses this before it sends
    // anything, which the empty request list proves, and leaves the ID empty.
    ResourceData d = Planned(RecordSet{.records = {}});
    auto status = ResourcePDNSRecordCreate(d, *client_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "'records' must not be empty");
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(d.Id(), "");
  }
  {
    // The server rejects the write. The expected message is layered: what the resource was doing,
    // the ID of the set, the status with its phrase, and the reason taken from the "error" member
    // of the answer.
    Script([](const RecordedRequest&) {
      return Reply(422, R"({"error":"Record www.example.com./A '1': Parsing record content"})");
    });
    ResourceData d = Planned(RecordSet{.records = {"1"}});
    auto status = ResourcePDNSRecordCreate(d, *client_);
    ASSERT_FALSE(status);
    EXPECT_EQ(
        status.error().message(),
        "Failed to create PowerDNS Record: Error creating record set: www.example.com.:::A: "
        R"(the server answered 422 Unprocessable Content, reason: "Record www.example.com./A '1': Parsing record content")");
    // No ID after a refused write, since nothing was created that the state would have to track.
    EXPECT_EQ(d.Id(), "");
  }
  {
    // The set went out, its read-back did not decode: the ID stays with the error.
    ScriptZone("not json");
    // The PATCH is answered with the default 204 and the GET with text that is not JSON. The ID
    // must be set between the two: the set exists on the server by then, and without an ID the
    // state would lose it.
    ResourceData d = Planned(RecordSet{.records = {"192.0.2.1"}});
    auto status = ResourcePDNSRecordCreate(d, *client_);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with("Couldn't fetch PowerDNS Record: "))
        << status.error().message();
    EXPECT_EQ(d.Id(), "www.example.com.:::A");
  }
}

TEST_F(RecordScriptedTest, ReadByTheStoredID) {
  ScriptZone(kWwwZone);
  RecordSet stored{.name = "ignored.",
                   .ttl = 5,
                   .records = {"old"},
                   .id = Value::String("www.example.com.:::A")};
  ResourceData d = Stored(stored);
  ASSERT_TRUE(ResourcePDNSRecordRead(d, *client_));
  EXPECT_EQ(strings(d.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(d.Get(kRecordTTL), 120);
  // IsSet tells whether the callback wrote an attribute. A read writes back records and TTL, but
  // leaves name, zone and set_ptr as they were stored.
  EXPECT_FALSE(d.IsSet("name"));
  EXPECT_FALSE(d.IsSet("zone"));
  EXPECT_FALSE(d.IsSet("set_ptr"));

  // Gone from the server: records empty, ttl and ID kept.
  ScriptZone(R"({"name":"example.com.","rrsets":[]})");
  ResourceData gone = Stored(stored);
  // A set that is gone is not an error for the read. It writes an empty "records" and leaves the
  // TTL alone, so Get falls back to the stored 5 while IsSet is false.
  ASSERT_TRUE(ResourcePDNSRecordRead(gone, *client_));
  EXPECT_TRUE(gone.IsSet("records"));
  EXPECT_TRUE(strings(gone.Get("records")).empty());
  EXPECT_FALSE(gone.IsSet("ttl"));
  EXPECT_EQ(gone.Get(kRecordTTL), 5);
  EXPECT_EQ(gone.Id(), "www.example.com.:::A");

  // Without ":::" the ID cannot be split into name and type, so the read fails instead of guessing
  // a set.
  stored.id = Value::String("no separator");
  ResourceData bad = Stored(stored);
  auto status = ResourcePDNSRecordRead(bad, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Couldn't fetch PowerDNS Record: Unknown record ID format");
}

// Unlike the read, the existence test takes name and type from the attributes. The stored ID
// "stale:::ID" fits no set, and the lookup still goes to the www A set in each case.
TEST_F(RecordScriptedTest, ExistsGoesByNameAndType) {
  struct Case {
    const char* name;
    const char* document;
    bool exists;
  };
  const Case kCases[] = {
      {"in rrsets", kWwwZone, true},
      {"only in the older records list",
       R"({"name":"example.com.","records":[{"name":"www.example.com.","type":"A","content":"192.0.2.1","ttl":60}],"rrsets":[]})",
       true},
      {"other type only",
       R"({"name":"example.com.","rrsets":[{"name":"www.example.com.","type":"AAAA","ttl":60,"records":[{"content":"::1"}]}]})",
       false},
      {"absent", R"({"name":"example.com.","rrsets":[]})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptZone(c.document);
    ResourceData d = Stored(RecordSet{.records = {"x"}, .id = Value::String("stale:::ID")});
    LogLines log;
    auto exists = ResourcePDNSRecordExists(d, *client_);
    // The result has two layers: first whether the question could be answered, then the answer
    // itself. Testing `exists` alone would also accept "does not exist".
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_EQ(*exists, c.exists);
    EXPECT_EQ(log.Count("[INFO] Checking existence of PowerDNS Record: www.example.com., A"), 1);
    EXPECT_EQ(Requests().back().target, kWwwSet);
  }

  // An empty body cannot be decoded. That has to come back as an error, because answering false
  // would report a set as missing when its state is simply not known.
  ScriptZone("");
  ResourceData d = Stored(RecordSet{.records = {"x"}});
  auto exists = ResourcePDNSRecordExists(d, *client_);
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().message().starts_with("Error checking PowerDNS Record: "));
}

TEST_F(RecordScriptedTest, DeleteByID) {
  ScriptZone(kWwwZone);
  // The ID alone names the set to delete; the stored record "x" does not appear in the request.
  ResourceData d = Stored(RecordSet{.records = {"x"}, .id = Value::String("www.example.com.:::A")});
  {
    LogLines log;
    ASSERT_TRUE(ResourcePDNSRecordDelete(d, *client_));
    EXPECT_EQ(log.Count("[INFO] Deleting PowerDNS Record: www.example.com.:::A"), 1);
  }
  auto requests = Requests();
  // Delete is a single PATCH with no read before or after it. The change carries no records, and
  // its TTL is 0, whatever the state says.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, kZone);
  EXPECT_EQ(requests[0].body,
            R"({"rrsets":[{"name":"www.example.com.","type":"A","changetype":"DELETE","ttl":0}]})");

  // A 404 on the write is passed on as an error, not taken to mean that the set was already
  // deleted.
  ScriptZone(kWwwZone, 404);
  auto status = ResourcePDNSRecordDelete(d, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Error deleting PowerDNS Record: Error deleting record: www.example.com. A: the server "
            "answered 404 Not Found");
}

// The text every malformed import ID ends in.
std::string malformed(std::string_view problem) {
  return std::string(problem) +
         R"(; the import ID is a JSON object {"zone": "ZONE", "id": "NAME:::TYPE"}, as )"
         R"({"zone": "example.com.", "id": "www.example.com.:::A"})";
}

TEST_F(RecordScriptedTest, ImportIDs) {
  ScriptZone(kWwwZone);
  struct Case {
    const char* import_id;
    std::optional<std::string> error;  // nullopt: imported
    // How many requests the case adds. Zero means that the import ID was rejected before the
    // server was asked.
    size_t requests;
  };
  // The zone is checked before the record ID, so "{}" complains about the zone. A member that is
  // present but empty passes these checks, and `{"zone":"","id":""}` fails later, on the missing
  // ":::". Members with other names are ignored, and of two "id" members the last one counts:
  // "ignored" has no separator, and the import succeeds all the same.
  const Case kCases[] = {
      {"null", malformed("missing zone name in input data"), 0},
      {"{}", malformed("missing zone name in input data"), 0},
      {R"({"id":"www.example.com.:::A"})", malformed("missing zone name in input data"), 0},
      {R"({"zone":"example.com."})", malformed("missing record id in input data"), 0},
      {R"({"zone":"example.com.","id":"www.example.com."})",
       malformed("couldn't fetch PowerDNS Record: Unknown record ID format"), 0},
      {R"({"zone":"","id":""})",
       malformed("couldn't fetch PowerDNS Record: Unknown record ID format"), 0},
      // The set is not there, the zone is: the listing, then the zone's existence test.
      {R"({"zone":"example.com.","id":"mail.example.com.:::MX"})",
       R"(there is no MX record set "mail.example.com." in the zone "example.com." to import)", 2},
      {R"({"zone":"example.com.","id":"www.example.com.:::A","note":"x"})", std::nullopt, 1},
      {R"({"id":"ignored","zone":"example.com.","id":"www.example.com.:::A"})", std::nullopt, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.import_id);
    size_t before = Requests().size();
    // An import starts with neither state nor plan. All it has is the ID, which at this point
    // holds the JSON text and not yet a "NAME:::TYPE".
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(c.import_id);
    auto imported = ResourcePDNSRecordImport(d, *client_);
    // Checked ahead of the branch, so the count holds for failing cases as well.
    EXPECT_EQ(Requests().size(), before + c.requests);
    if (c.error) {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(imported) << imported.error().message();
    // Import hands back a list of new objects and the result is read from there, not from `d`. The
    // object's ID is the short form, no longer the JSON text.
    ASSERT_EQ(imported->size(), 1u);
    const ResourceData& object = imported->front();
    EXPECT_EQ(object.Id(), "www.example.com.:::A");
    EXPECT_EQ(object.Get(kRecordZone), "example.com.");
    EXPECT_EQ(object.Get(kRecordName), "www.example.com.");
    EXPECT_EQ(object.Get(kRecordType), "A");
    EXPECT_EQ(object.Get(kRecordTTL), 120);
    EXPECT_EQ(strings(object.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
    // set_ptr is left unset, as it is by a plain read.
    EXPECT_FALSE(object.IsSet("set_ptr"));
  }
}

TEST_F(RecordScriptedTest, ImportIDsThatAreNoObjectOfTextsFailInTheDecoder) {
  // Wrong member types, documents that are not objects, cut-off JSON and trailing text. A null
  // zone inside an object is an error of the decoder, whereas a document that is null as a whole
  // counts as an empty object in the test above.
  const char* kIds[] = {
      R"({"zone":"example.com.","id":1})",
      R"({"zone":true})",
      R"({"zone":null,"id":"a:::A"})",
      R"(["example.com."])",
      R"("text")",
      "",
      "not json",
      R"({"zone":"a")",
      R"({"zone":"a"} x)",
  };
  // The decoder's wording is not pinned down; the test asks that the message is not empty and does
  // not begin like one of the resource's own. `{"zone":true}` shows why: it lacks an ID too, but
  // the wrong type has to be reported first.
  const char* kOurTexts[] = {"missing zone", "missing record", "couldn't fetch", "rrset has"};
  for (const char* id : kIds) {
    SCOPED_TRACE(id);
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(id);
    auto imported = ResourcePDNSRecordImport(d, *client_);
    ASSERT_FALSE(imported);
    EXPECT_FALSE(imported.error().message().empty());
    for (const char* ours : kOurTexts) {
      EXPECT_FALSE(imported.error().message().starts_with(ours)) << imported.error().message();
    }
  }
  EXPECT_TRUE(Requests().empty());
}

// Another zone, name or type is another record set and replaces; ttl, records and set_ptr
// change in place; a name or type in another letter case alone is no change.
TEST_F(RecordScriptedTest, PlanReplacesOnlyForAnotherRecordSet) {
  const RecordSet stored{.records = {"192.0.2.1"}, .id = Value::String("www.example.com.:::A")};
  struct Case {
    const char* name;
    RecordSet proposed;
    bool changed;
    // The attributes that force a replacement, compared in order: the changed one, then "id",
    // which a new record set gets anew.
    std::vector<std::string> requires_replace;
  };
  // Copies the stored set and applies one change to the copy, so each case differs from `stored`
  // in exactly the field it names.
  auto with = [&](auto change) {
    RecordSet r = stored;
    change(r);
    return r;
  };
  const Case kCases[] = {
      {"same", stored, false, {}},
      {"ttl", with([](RecordSet& r) { r.ttl = 600; }), true, {}},
      {"records", with([](RecordSet& r) { r.records = {"192.0.2.2"}; }), true, {}},
      {"set_ptr", with([](RecordSet& r) { r.set_ptr = Value::Bool(true); }), true, {}},
      {"name in upper case", with([](RecordSet& r) { r.name = "WWW.Example.COM."; }), false, {}},
      {"type in lower case", with([](RecordSet& r) { r.type = "a"; }), false, {}},
      {"other name", with([](RecordSet& r) { r.name = "web.example.com."; }), true, {"name", "id"}},
      {"name without final dot",
       with([](RecordSet& r) { r.name = "www.example.com"; }),
       true,
       {"name", "id"}},
      {"other type", with([](RecordSet& r) { r.type = "AAAA"; }), true, {"type", "id"}},
      {"other zone", with([](RecordSet& r) { r.zone = "example.net."; }), true, {"zone", "id"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Planning takes the resource and two objects and no client, so nothing needs to be scripted
    // here.
    const schema::Plan plan = schema::PlanChange(resource_, stored.object(), c.proposed.object());
    EXPECT_EQ(plan.changed, c.changed);
    EXPECT_EQ(plan.requires_replace, c.requires_replace);
  }
}

TEST_F(RecordScriptedTest, UpdateSendsOneReplaceThenReads) {
  ScriptZone(kWwwZone);
  // An update needs both sides, the state as it was and the object as it should become, since what
  // it sends depends on the difference between them.
  const RecordSet stored{.records = {"192.0.2.1"}, .id = Value::String("www.example.com.:::A")};
  RecordSet planned = stored;
  planned.ttl = 120;
  planned.records = {"192.0.2.1", "192.0.2.2"};
  ResourceData d(&resource_.attributes, stored.object(), planned.object());
  LogLines log;
  auto status = ResourcePDNSRecordUpdate(d, *client_);
  ASSERT_TRUE(status) << status.error().message();
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, kZone);
  EXPECT_EQ(
      requests[0].body,
      R"({"rrsets":[{"name":"www.example.com.","type":"A","changetype":"REPLACE","ttl":120,"records":[)"
      R"({"name":"www.example.com.","type":"A","content":"192.0.2.2","ttl":120,"disabled":false,"set-ptr":false},)"
      R"({"name":"www.example.com.","type":"A","content":"192.0.2.1","ttl":120,"disabled":false,"set-ptr":false}]}]})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(d.Id(), "www.example.com.:::A");
  EXPECT_EQ(log.Count("[INFO] Updated PowerDNS Record with ID: www.example.com.:::A"), 1);
  EXPECT_EQ(d.Get(kRecordTTL), 120);

  // Refused by the server: one request, and the reason in the error.
  Script([](const RecordedRequest&) {
    return Reply(
        422, R"({"error":"Record www.example.com./A '192.0.2.300': unable to parse IP address"})");
  });
  planned.records = {"192.0.2.300"};
  ResourceData refused(&resource_.attributes, stored.object(), planned.object());
  // The failing updates below are measured against this count: the refused one adds a single PATCH
  // with no read after it, and the empty one adds nothing.
  const size_t before = Requests().size();
  status = ResourcePDNSRecordUpdate(refused, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      "Failed to update PowerDNS Record: Error creating record set: www.example.com.:::A: "
      R"(the server answered 422 Unprocessable Content, reason: "Record www.example.com./A '192.0.2.300': unable to parse IP address")");
  EXPECT_EQ(Requests().size(), before + 1);
  // A refused update writes no attribute, so planned records that the server turned down do not
  // look like stored ones.
  EXPECT_FALSE(refused.IsSet("records"));

  planned.records = {};
  ResourceData empty(&resource_.attributes, stored.object(), planned.object());
  status = ResourcePDNSRecordUpdate(empty, *client_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "'records' must not be empty");
  EXPECT_EQ(Requests().size(), before + 1);
}

// An update writes what changed, so the server keeps the rest as it is: the comment alone goes
// without records, records without comments; the comment is read back as the server holds it.
TEST_F(RecordScriptedTest, UpdateWritesTheRecordsTheCommentOrBoth) {
  // The scripted answer stays the same for all cases and holds two comments, which no case sends.
  // The comment read back is therefore sure to come from the server: the contents joined with a
  // newline, the accounts and the time left out.
  ScriptZone(
      R"({"name":"example.com.","rrsets":[{"name":"www.example.com.","type":"A","ttl":300,)"
      R"("records":[{"content":"192.0.2.1","disabled":false}],"comments":[)"
      R"({"content":"web","account":"ops","modified_at":5},{"content":"front","account":""}]}]})");
  // The bodies are put together from this opening, a TTL, optional records and optional comments.
  // `kRecords` closes its own list but not the set, so a case can append comments after it before
  // closing the rest.
  constexpr char kSet[] = R"({"rrsets":[{"name":"www.example.com.","type":"A",)"
                          R"("changetype":"REPLACE",)";
  constexpr char kRecords[] =
      R"("records":[{"name":"www.example.com.","type":"A","content":"192.0.2.1","ttl":%d,)"
      R"("disabled":false,"set-ptr":false}])";
  const RecordSet stored{.records = {"192.0.2.1"},
                         .comment = Value::String("old"),
                         .id = Value::String("www.example.com.:::A")};
  struct Case {
    const char* name;
    int64_t ttl;
    Value comment;
    std::string body;
  };
  // What is absent matters as much as what is sent. A missing "records" or "comments" member
  // leaves that part alone on the server, while `"comments":[]` clears it, which is what a comment
  // of "" turns into. The TTL goes out with each form.
  const Case kCases[] = {
      {"the comment alone", 300, Value::String("new"),
       absl::StrCat(kSet, R"("ttl":300,"comments":[{"content":"new","account":""}]}]})")},
      {"no comment", 300, Value::String(""), absl::StrCat(kSet, R"("ttl":300,"comments":[]}]})")},
      {"the TTL alone", 600, Value::String("old"),
       absl::StrCat(kSet, R"("ttl":600,)", absl::StrFormat(kRecords, 600), "}]}")},
      {"both", 600, Value::String("new"),
       absl::StrCat(kSet, R"("ttl":600,)", absl::StrFormat(kRecords, 600),
                    R"(,"comments":[{"content":"new","account":""}]}]})")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordSet planned = stored;
    planned.ttl = c.ttl;
    planned.comment = c.comment;
    ResourceData d(&resource_.attributes, stored.object(), planned.object());
    const size_t before = Requests().size();
    auto status = ResourcePDNSRecordUpdate(d, *client_);
    ASSERT_TRUE(status) << status.error().message();
    auto requests = Requests();
    // One PATCH even when both parts change, then the read.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "PATCH");
    EXPECT_EQ(requests[before].body, c.body);
    // The read after it: the server's two comments, in its order.
    EXPECT_EQ(d.Get(kRecordComment), "web\nfront");
  }
}

// The state keeps the user's spelling: the ID and name find the server's set in any letter
// case, a content the server rewrote reads as the user wrote it, and an import names the set
// as its ID does.
TEST_F(RecordScriptedTest, ReadAndImportKeepTheUsersSpelling) {
  ScriptZone(kWwwZone);
  // The AAAA set is stored with another letter case in name and type and with a longer spelling of
  // the same address: 2001:DB8:0:0::1 equals the server's 2001:db8::1. The TTL of 5 is stale, so
  // reading 60 proves that the set was found.
  RecordSet stored{.name = "WWW.Example.COM.",
                   .type = "aaaa",
                   .ttl = 5,
                   .records = {"2001:DB8:0:0::1"},
                   .id = Value::String("WWW.Example.COM.:::aaaa")};
  ResourceData d = Stored(stored);
  auto exists = ResourcePDNSRecordExists(d, *client_);
  // The existence test looks the set up by the name and type attributes and the read by the ID, so
  // both ways of ignoring letter case are covered.
  ASSERT_TRUE(exists && *exists);
  ASSERT_TRUE(ResourcePDNSRecordRead(d, *client_));
  EXPECT_EQ(strings(d.Get("records")), (std::set<std::string>{"2001:DB8:0:0::1"}));
  EXPECT_EQ(d.Get(kRecordTTL), 60);

  // Another address on the server is a change, and reads as the server spells it.
  stored.records = {"2001:DB8::2"};
  ResourceData changed = Stored(stored);
  ASSERT_TRUE(ResourcePDNSRecordRead(changed, *client_));
  EXPECT_EQ(strings(changed.Get("records")), (std::set<std::string>{"2001:db8::1"}));

  ResourceData imported_data(&resource_.attributes, Value(), Value());
  imported_data.SetId(R"({"zone":"example.com.","id":"WWW.example.com.:::a"})");
  auto imported = ResourcePDNSRecordImport(imported_data, *client_);
  ASSERT_TRUE(imported) << imported.error().message();
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ(imported->front().Id(), "WWW.example.com.:::a");
  EXPECT_EQ(imported->front().Get(kRecordName), "WWW.example.com.");
  EXPECT_EQ(imported->front().Get(kRecordType), "a");
  EXPECT_EQ(strings(imported->front().Get("records")),
            (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
}

TEST_F(RecordScriptedTest, ImportIDNestedTooDeeplyIsAnError) {
  ResourceData d(&resource_.attributes, Value(), Value());
  // The brackets are balanced, so the depth is what makes this document fail. 100,000 levels are
  // far beyond the 1024 named in the message, and the import has to return an error instead of
  // running out of stack.
  d.SetId(R"({"zone":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  auto imported = ResourcePDNSRecordImport(d, *client_);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(),
            malformed("invalid JSON in import ID: nested too deeply (more than 1024 levels)"));
  EXPECT_TRUE(Requests().empty());
}

// ---- Against the real server ----

class RecordServerTest : public ServerCallbackTest<ResourcePDNSRecord> {
 protected:
  // The contents and TTL of one record set as the server holds it, read with a plain request.
  struct ServerSet {
    std::set<std::string> contents;
    // Stays 0 when the set is not found; Fetch puts -1 here when the set is there but its TTL
    // cannot be read as a number.
    int64_t ttl = 0;
  };
  ServerSet Fetch(const std::string& zone, std::string_view name, std::string_view type) {
    ServerSet set;
    auto response = pdns_api::Requests(*client_).Do("GET", "/servers/localhost/zones/" + zone);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one. If there is no response or it does not parse, the caller gets an empty set.
    EXPECT_TRUE(response && response->status == 200);
    if (!response) return set;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(simdjson::padded_string(response->body)).get(doc)) return set;
    for (auto rrset : doc["rrsets"].get_array()) {
      std::string_view n, t, content;
      // `get` yields nonzero on failure, so a set without a readable name or type is skipped. The
      // order matters: `n` and `t` are compared after both have been filled. The comparison is
      // exact, letter case included.
      if (rrset["name"].get(n) || rrset["type"].get(t) || n != name || t != type) continue;
      if (rrset["ttl"].get(set.ttl)) set.ttl = -1;
      for (auto record : rrset["records"].get_array()) {
        if (!record["content"].get(content)) set.contents.insert(std::string(content));
      }
    }
    return set;
  }
};

TEST_F(RecordServerTest, LifeOfARecordSet) {
  const std::string zone = support::UniqueZone("records");
  pdns_api::ZoneInfo info;
  info.Name = zone;
  info.Kind = "Native";
  info.Nameservers = {"ns1.example.net."};
  ASSERT_TRUE(CreateZone(*client_, info).ok());
  // Deletes the zone when the test ends, also when an ASSERT returns early. It is declared after
  // the zone was created, and its raw pointer stays valid because the fixture's client outlives
  // the test body. The outcome is discarded, as a destructor has no way to hand it on.
  struct Cleanup {
    const pdns_api::Client* client;
    std::string zone;
    ~Cleanup() { (void)DeleteZone(*client, zone); }
  } cleanup{client_.get(), zone};

  const std::string name = "www." + zone;
  const std::string id = name + ":::A";
  RecordSet planned{.zone = zone, .name = name, .ttl = 300, .records = {"192.0.2.1", "192.0.2.2"}};
  // Null state and a plan: this is how a create looks. Further down, state with a null plan stands
  // for refresh and delete, and two nulls for an import.
  ResourceData created(&resource_.attributes, Value(), planned.object());
  auto status = ResourcePDNSRecordCreate(created, *client_);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(created.Id(), id);
  EXPECT_EQ(strings(created.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));

  // Reads the set through a plain request as well, so that a mistake shared by the create and its
  // own read-back would still show.
  ServerSet server = Fetch(zone, name, "A");
  EXPECT_EQ(server.contents, (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(server.ttl, 300);

  // The state after the create is the plan with the unknown ID replaced by the real one.
  RecordSet stored = planned;
  stored.id = Value::String(id);
  {
    ResourceData d(&resource_.attributes, stored.object(), Value());
    auto exists = ResourcePDNSRecordExists(d, *client_);
    ASSERT_TRUE(exists && *exists);
    ASSERT_TRUE(ResourcePDNSRecordRead(d, *client_));
    EXPECT_EQ(strings(d.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(d.Get(kRecordTTL), 300);
  }

  {
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(absl::StrFormat(R"({"zone":"%s","id":"%s"})", zone, id));
    auto imported = ResourcePDNSRecordImport(d, *client_);
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->size(), 1u);
    const ResourceData& object = imported->front();
    EXPECT_EQ(object.Id(), id);
    EXPECT_EQ(object.Get(kRecordZone), zone);
    EXPECT_EQ(object.Get(kRecordName), name);
    EXPECT_EQ(object.Get(kRecordType), "A");
    EXPECT_EQ(object.Get(kRecordTTL), 300);
    EXPECT_EQ(strings(object.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  }

  {
    ResourceData d(&resource_.attributes, stored.object(), Value());
    ASSERT_TRUE(ResourcePDNSRecordDelete(d, *client_));
    EXPECT_TRUE(Fetch(zone, name, "A").contents.empty());
    // Asked again with the same data after the delete: the answer must be a clean false, not an
    // error, as the zone itself is still there.
    auto exists = ResourcePDNSRecordExists(d, *client_);
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
  }
}

// ---- Disabled records and comments, on each release ----

class RecordOnServersTest : public ::testing::TestWithParam<support::ServerOptions> {
 protected:
  void SetUp() override {
    auto client = SharedServerClient({GetParam()});
    // A fatal failure in SetUp skips the test body, but TearDown still runs.
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    zone_ = support::UniqueZone("onservers");
    pdns_api::ZoneInfo info;
    info.Name = zone_;
    info.Kind = "Native";
    info.Nameservers = {"ns1.example.net."};
    ASSERT_TRUE(pdns_api::CreateZone(*client_, info).ok());
  }
  void TearDown() override {
    // Either member may be unset if SetUp stopped early, so both are checked first. The name is
    // assigned before the zone is created, so a zone whose creation failed is deleted too, and the
    // outcome is ignored.
    if (client_ && !zone_.empty()) (void)pdns_api::DeleteZone(*client_, zone_);
  }

  // The zone as the server's whole-zone GET answers it.
  pdns_api::ZoneInfo Zone() {
    auto response = pdns_api::Requests(*client_).Do("GET", "/servers/localhost/zones/" + zone_);
    EXPECT_TRUE(response && response->status == 200);
    // Helpers that return a value cannot use ASSERT. They record the failure, return an empty
    // zone, and leave it to the caller's comparison to fail as well.
    if (!response) return {};
    auto zone = pdns_api::DecodeZoneInfo(response->body);
    EXPECT_TRUE(zone) << zone.error().message();
    return zone ? *zone : pdns_api::ZoneInfo{};
  }

  // "content" or "content (disabled)" of each record of the A set `name`, from the whole zone.
  std::set<std::string> OnServer(const std::string& name) {
    std::set<std::string> out;
    // The loop refers to a data member of the temporary that Zone() returns, which keeps the whole
    // temporary alive until the loop ends. Going through an accessor function instead would not.
    for (const auto& set : Zone().ResourceRecordSets) {
      if (set.Name != name || set.Type != "A") continue;
      for (const auto& r : set.Records) out.insert(r.Content + (r.Disabled ? " (disabled)" : ""));
    }
    return out;
  }

  // The contents of the comments of the A set `name`, from the whole zone.
  std::vector<std::string> CommentsOnServer(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& set : Zone().ResourceRecordSets) {
      // Comments is optional, so it is tested before the loop below dereferences it.
      if (set.Name != name || set.Type != "A" || !set.Comments) continue;
      for (const auto& c : *set.Comments) out.push_back(c.Content);
    }
    return out;
  }

  // ResourceData takes a pointer to these attributes, so the resource has to outlive the data
  // objects the tests build from it.
  schema::Resource resource_ = ResourcePDNSRecord();
  std::shared_ptr<const pdns_api::Client> client_;
  std::string zone_;
};

// Every release on sqlite3, the oldest and newest on PostgreSQL too.
std::vector<support::ServerOptions> RecordServers() {
  auto servers = support::Servers({support::Backend::kSqlite3}, support::kEveryVersion);
  for (const auto& s : support::Servers({support::Backend::kPostgresql}, support::kOldestAndNewest))
    servers.push_back(s);
  return servers;
}

// Each test of this fixture runs once per entry of RecordServers().
INSTANTIATE_TEST_SUITE_P(Servers, RecordOnServersTest, ::testing::ValuesIn(RecordServers()),
                         support::ServerParamName());

// The server keeps disabled records in the set without answering with them. They are read
// (4.7.3's filtered GET leaves them out), survive a change, are imported, and a set of them
// only exists; a configuration that leaves one out plans its removal.
TEST_P(RecordOnServersTest, DisabledRecordsLiveWithTheirSet) {
  const std::string& zone = zone_;

  struct Case {
    const char* name;
    std::vector<std::string> records, disabled;
    std::set<std::string> on_server;
  };
  // The second case has no enabled record at all. Create accepts that, although it refuses a set
  // in which both lists are empty.
  const Case kCases[] = {
      {"both", {"192.0.2.1"}, {"192.0.2.2"}, {"192.0.2.1", "192.0.2.2 (disabled)"}},
      {"all disabled",
       {},
       {"192.0.2.3", "192.0.2.4"},
       {"192.0.2.3 (disabled)", "192.0.2.4 (disabled)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both cases share one zone and so need different names, chosen by the first letter of the
    // case name: 'b' gives "both.", anything else "off.". A third case would need its own prefix.
    RecordSet set{.zone = zone,
                  .name = std::string(c.name[0] == 'b' ? "both." : "off.") + zone,
                  .records = c.records,
                  .disabled = c.disabled};
    ResourceData created(&resource_.attributes, Value(), set.object());
    ASSERT_TRUE(ResourcePDNSRecordCreate(created, *client_));
    EXPECT_EQ(OnServer(set.name), c.on_server);
    // From here on `set` serves as stored state, which needs the ID that the create assigned.
    set.id = Value::String(created.Id());

    // Refresh: it exists, and both lists come back.
    ResourceData read(&resource_.attributes, set.object(), Value());
    auto exists = ResourcePDNSRecordExists(read, *client_);
    ASSERT_TRUE(exists && *exists);
    ASSERT_TRUE(ResourcePDNSRecordRead(read, *client_));
    EXPECT_EQ(strings(read.Get("records")),
              std::set<std::string>(c.records.begin(), c.records.end()));
    EXPECT_EQ(strings(read.Get("disabled_records")),
              std::set<std::string>(c.disabled.begin(), c.disabled.end()));

    // A TTL change keeps them.
    RecordSet longer = set;
    // Changing the TTL sends the records again, so this also checks that the disabled flags are
    // sent with them and not lost in the replacement.
    longer.ttl = 600;
    ResourceData updated(&resource_.attributes, set.object(), longer.object());
    ASSERT_TRUE(ResourcePDNSRecordUpdate(updated, *client_));
    EXPECT_EQ(OnServer(set.name), c.on_server);

    // Import carries them.
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(R"({"zone":")" + zone + R"(","id":")" + created.Id() + R"("})");
    auto imported = ResourcePDNSRecordImport(d, *client_);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(strings(imported->front().Get("disabled_records")),
              std::set<std::string>(c.disabled.begin(), c.disabled.end()));

    // Left out of the configuration, they are planned away, not dropped unseen.
    RecordSet without = longer;
    without.disabled = {};
    // A set needs at least one record, so the all-disabled case gets an enabled one before its
    // disabled records are taken away.
    if (without.records.empty()) without.records = {"192.0.2.5"};
    const schema::Plan plan = schema::PlanChange(resource_, longer.object(), without.object());
    ASSERT_TRUE(plan.changed);
    // The plan must show an explicit empty set. Keeping the old value, or leaving the attribute
    // null, would hide from the user that records are going to be removed.
    EXPECT_EQ(plan.planned.Get("disabled_records"), Value::Set({}));
  }
}

// The comment is the server's, changed in place: a change of it alone leaves the records as
// the server holds them (here with one the state does not know of), a change of records leaves
// the comment; it is read, imported, and read for a set whose records are all disabled too
// (before 5.0 that set is missing from the filtered GET, its comment is not).
TEST_P(RecordOnServersTest, TheCommentChangesInPlace) {
  const std::string name = "www." + zone_;
  RecordSet set{.zone = zone_,
                .name = name,
                .records = {"192.0.2.1"},
                .disabled = {"192.0.2.2"},
                .comment = Value::String("first")};
  ResourceData created(&resource_.attributes, Value(), set.object());
  ASSERT_TRUE(ResourcePDNSRecordCreate(created, *client_));
  EXPECT_EQ(created.Get(kRecordComment), "first");
  EXPECT_EQ(CommentsOnServer(name), std::vector<std::string>{"first"});
  set.id = Value::String(created.Id());

  // Another record, written beside the plugin without comments: the comment stays.
  pdns_api::ResourceRecordSet outside;
  outside.Name = name;
  outside.Type = "A";
  outside.TTL = 300;
  for (const auto& [content, disabled] :
       {std::pair{"192.0.2.1", false}, {"192.0.2.2", true}, {"192.0.2.3", false}}) {
    outside.Records.push_back(
        {.Name = name, .Type = "A", .Content = content, .Disabled = disabled});
  }
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, zone_, outside));
  EXPECT_EQ(CommentsOnServer(name), std::vector<std::string>{"first"});

  RecordSet renamed = set;
  renamed.comment = Value::String("second");
  ResourceData updated(&resource_.attributes, set.object(), renamed.object());
  ASSERT_TRUE(ResourcePDNSRecordUpdate(updated, *client_));
  EXPECT_EQ(CommentsOnServer(name), std::vector<std::string>{"second"});
  EXPECT_EQ(OnServer(name),
            (std::set<std::string>{"192.0.2.1", "192.0.2.2 (disabled)", "192.0.2.3"}));
  EXPECT_EQ(updated.Get(kRecordComment), "second");
  EXPECT_EQ(strings(updated.Get("records")), (std::set<std::string>{"192.0.2.1", "192.0.2.3"}));

  RecordSet longer = renamed;
  // The reverse direction: a new TTL sends records without comments, and the comment has to
  // survive that.
  longer.ttl = 600;
  ResourceData ttl(&resource_.attributes, renamed.object(), longer.object());
  ASSERT_TRUE(ResourcePDNSRecordUpdate(ttl, *client_));
  EXPECT_EQ(CommentsOnServer(name), std::vector<std::string>{"second"});

  RecordSet off{.zone = zone_,
                .name = "off." + zone_,
                .disabled = {"192.0.2.4"},
                .comment = Value::String("kept off")};
  ResourceData created_off(&resource_.attributes, Value(), off.object());
  ASSERT_TRUE(ResourcePDNSRecordCreate(created_off, *client_));
  off.id = Value::String(created_off.Id());
  // Imports the set with mixed records and the one whose records are all disabled; both must bring
  // their comment along.
  for (const auto& [id, comment] :
       {std::pair{created.Id(), "second"}, {created_off.Id(), "kept off"}}) {
    SCOPED_TRACE(id);
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(R"({"zone":")" + zone_ + R"(","id":")" + id + R"("})");
    auto imported = ResourcePDNSRecordImport(d, *client_);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->front().Get(kRecordComment), comment);
  }
  ResourceData read_off(&resource_.attributes, off.object(), Value());
  ASSERT_TRUE(ResourcePDNSRecordRead(read_off, *client_));
  EXPECT_EQ(read_off.Get(kRecordComment), "kept off");

  // "" leaves none.
  RecordSet none = longer;
  // An empty string, unlike null, is a value the user chose: it clears the comments on the server
  // and is read back as "".
  none.comment = Value::String("");
  ResourceData cleared(&resource_.attributes, longer.object(), none.object());
  ASSERT_TRUE(ResourcePDNSRecordUpdate(cleared, *client_));
  EXPECT_TRUE(CommentsOnServer(name).empty());
  EXPECT_EQ(cleared.Get(kRecordComment), "");
}

// What each release does with disabled records, measured: the whole-zone GET lists them on
// every one; a filtered GET shows a set whose records are all disabled as absent before 5.0;
// a whole-zone PUT with rrsets is ignored by 4.7 (204, nothing changed) and replaces the
// content from 4.9, disabled flags kept.
TEST_P(RecordOnServersTest, WholeZoneReadsAndWritesOfDisabledRecords) {
  // True for each version in the suite except 5.1.
  const bool before_5 = GetParam().version != support::Version::k5_1;
  const auto record = [&](std::string name, std::string content, bool disabled) {
    return pdns_api::Record{
        .Name = name, .Type = "A", .Content = content, .TTL = 60, .Disabled = disabled};
  };
  pdns_api::ResourceRecordSet off;
  off.Name = "off." + zone_;
  off.Type = "A";
  off.TTL = 60;
  off.Records = {record(off.Name, "192.0.2.1", true)};
  // Written through the API client and not through the resource, as this test is about the
  // server's behaviour that the resource has to cope with.
  ASSERT_TRUE(pdns_api::ReplaceRecordSet(*client_, zone_, off));
  EXPECT_EQ(OnServer(off.Name), std::set<std::string>{"192.0.2.1 (disabled)"});

  auto filtered = pdns_api::Requests(*client_).Do(
      "GET", pdns_api::RecordSetEndpoint(*client_, zone_, {off.Name, "A"}));
  ASSERT_TRUE(filtered && filtered->status == 200);
  auto filtered_zone = pdns_api::DecodeZoneInfo(filtered->body);
  ASSERT_TRUE(filtered_zone);
  // Counts records and not sets, so an answer without the set and one that lists it with no
  // records both give 0.
  size_t listed = 0;
  for (const auto& set : filtered_zone->ResourceRecordSets) listed += set.Records.size();
  EXPECT_EQ(listed, before_5 ? 0u : 1u);

  // The whole zone written with PUT: its SOA and NS, and a set of one enabled and one disabled
  // record in place of the set above.
  pdns_api::ZoneInfo current = Zone();
  pdns_api::ResourceRecordSet put;
  put.Name = "put." + zone_;
  put.Type = "A";
  put.TTL = 60;
  put.Records = {record(put.Name, "192.0.2.9", false), record(put.Name, "192.0.2.10", true)};
  std::string rrsets;
  for (const auto& set : current.ResourceRecordSets) {
    // SOA and NS are carried over because the PUT describes the zone's complete content. The
    // "off." set is left out on purpose: whether it disappears shows if the server acted on the
    // request.
    if (set.Type != "SOA" && set.Type != "NS") continue;
    pdns_api::ResourceRecordSet kept = set;
    kept.Comments.reset();
    // The comma after each set is valid because `put` is appended last, without one.
    rrsets += pdns_api::Encode(kept) + ",";
  }
  rrsets += pdns_api::Encode(put);
  auto answer = pdns_api::Requests(*client_).Do("PUT", "/servers/localhost/zones/" + zone_,
                                                R"({"rrsets":[)" + rrsets + "]}");
  ASSERT_TRUE(answer);
  // The status is 204 whether or not the release acts on the body, so it proves nothing by itself;
  // the zone is read again below.
  EXPECT_EQ(answer->status, 204) << answer->body;
  if (GetParam().version == support::Version::k4_7) {
    EXPECT_EQ(OnServer(off.Name), std::set<std::string>{"192.0.2.1 (disabled)"});
    EXPECT_TRUE(OnServer(put.Name).empty());
  } else {
    EXPECT_TRUE(OnServer(off.Name).empty());
    EXPECT_EQ(OnServer(put.Name), (std::set<std::string>{"192.0.2.9", "192.0.2.10 (disabled)"}));
  }
}

}  // namespace
}  // namespace powerdns
