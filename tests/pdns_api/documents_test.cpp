/*
 * Pins down how the documents exchanged with the server are written and read. Encode is compared
 * with exact JSON text, so member order, omitted members and escaping are part of what is tested.
 * The decoders are fed good, odd and broken bodies; a zone body can be read whole, without its
 * records, or as a flat list of records, and the tests hold these readings against one another.
 * Helpers near the end turn a listing into text lines, so that a cut listing can be compared with
 * a filtered whole one.
 */
#include "pdns_api/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"

namespace pdns_api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a set with no records and no comments, whose default TTL Encode writes as 0. An empty
// change_type is still written, as "changetype":"".
ResourceRecordSet recordSet(std::string name, std::string type, std::string change_type = "") {
  ResourceRecordSet set;
  set.Name = std::move(name);
  set.Type = std::move(type);
  set.ChangeType = std::move(change_type);
  return set;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(EncodeTest, FullZoneInTableOrder) {
  // The NSEC3 settings and the set's comments stay unset, so the expected text has no member for
  // them. Order is compared too: moving a member in the written document breaks this test, even
  // though a JSON reader would not care.
  ZoneInfo zone;
  zone.ID = "example.com.";
  zone.Name = "example.com.";
  zone.URL = "/api/v1/servers/localhost/zones/example.com.";
  zone.Kind = "Native";
  zone.DNSSec = true;
  zone.Serial = 2024010101;
  zone.Records = {{"example.com.", "SOA", "a. b. 1 2 3 4 5", 3600, false, false}};
  // The set's own values are name, type, changetype and ttl, followed by its records. A nested
  // record is written whole, repeating the name, type and ttl of its set.
  zone.ResourceRecordSets = {{"www.example.com.",
                              "A",
                              "REPLACE",
                              300,
                              {{"www.example.com.", "A", "192.0.2.1", 300, true, true}}}};
  zone.Account = "acct";
  zone.Nameservers = {"ns1.example.com.", "ns2.example.com."};
  zone.Masters = {"192.0.2.53:5300"};
  zone.SoaEditAPI = "DEFAULT";
  EXPECT_EQ(Encode(zone),
            R"({"id":"example.com.","name":"example.com.",)"
            R"("url":"/api/v1/servers/localhost/zones/example.com.","kind":"Native",)"
            R"("dnssec":true,"serial":2024010101,)"
            R"("records":[{"name":"example.com.","type":"SOA","content":"a. b. 1 2 3 4 5",)"
            R"("ttl":3600,"disabled":false,"set-ptr":false}],)"
            R"("rrsets":[{"name":"www.example.com.","type":"A","changetype":"REPLACE","ttl":300,)"
            R"("records":[{"name":"www.example.com.","type":"A","content":"192.0.2.1",)"
            R"("ttl":300,"disabled":true,"set-ptr":true}]}],)"
            R"("account":"acct","nameservers":["ns1.example.com.","ns2.example.com."],)"
            R"("masters":["192.0.2.53:5300"],"soa_edit_api":"DEFAULT"})");
}

// Empty lists vanish from a zone or a set, and unset optional members with them, while empty
// texts, zero numbers and a record's false flags are still written.
TEST(EncodeTest, EmptyDocumentsOmitOnlyTheirLists) {
  EXPECT_EQ(Encode(ZoneInfo{}), R"({"id":"","name":"","url":"","kind":"","serial":0,)"
                                R"("account":""})");
  // An empty SOA-EDIT-API is a setting of its own (the serial never moves), not an absent one.
  ZoneInfo frozen;
  frozen.SoaEditAPI = "";
  EXPECT_EQ(Encode(frozen), R"({"id":"","name":"","url":"","kind":"","serial":0,)"
                            R"("account":"","soa_edit_api":""})");
  EXPECT_EQ(Encode(Record{}),
            R"({"name":"","type":"","content":"","ttl":0,"disabled":false,"set-ptr":false})");
  EXPECT_EQ(Encode(recordSet("a.example.", "A")),
            R"({"name":"a.example.","type":"A","changetype":"","ttl":0})");
  // A patch differs from a zone here: its rrsets member is written even when the list is empty.
  EXPECT_EQ(Encode(ZonePatchRequest{}), R"({"rrsets":[]})");
  EXPECT_EQ(Encode(ZonePatchRequest{{recordSet("a.", "TXT", "DELETE")}}),
            R"({"rrsets":[{"name":"a.","type":"TXT","changetype":"DELETE","ttl":0}]})");
}

// Comments go out only when set: a REPLACE without them keeps the set's, one with [] removes them.
TEST(EncodeTest, CommentsOnlyWhenSet) {
  ResourceRecordSet set = recordSet("a.", "A", "REPLACE");
  EXPECT_EQ(Encode(set), R"({"name":"a.","type":"A","changetype":"REPLACE","ttl":0})");
  set.Comments.emplace();
  EXPECT_EQ(Encode(set),
            R"({"name":"a.","type":"A","changetype":"REPLACE","ttl":0,"comments":[]})");
  // The first comment leaves ModifiedAt unset, so modified_at is left out of it, whereas its empty
  // account is written.
  set.Comments = {{.Content = "web \"front\""},
                  {.Content = "b", .Account = "ops", .ModifiedAt = 5}};
  EXPECT_EQ(Encode(set), R"({"name":"a.","type":"A","changetype":"REPLACE","ttl":0,"comments":[)"
                         R"({"content":"web \"front\"","account":""},)"
                         R"({"content":"b","account":"ops","modified_at":5}]})");
}

// The signing members go out only when set: the server takes "dnssec": false as an order to
// delete every key of the zone.
TEST(EncodeTest, SigningMembersOnlyWhenSet) {
  // For these optionals nullopt means that the member is absent, while false or an empty text is a
  // value to be sent. body is just the tail of the expected document, since id, name and url are
  // empty in these cases.
  struct Case {
    std::optional<bool> dnssec;
    std::optional<std::string> nsec3param;
    std::optional<bool> nsec3narrow;
    std::string_view body;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, std::nullopt, R"("kind":"","serial":0,"account":""})"},
      {false, std::nullopt, std::nullopt, R"("kind":"","dnssec":false,"serial":0,"account":""})"},
      {true, "1 0 0 -", true,
       R"("kind":"","dnssec":true,"serial":0,"account":"","nsec3param":"1 0 0 -","nsec3narrow":true})"},
      {std::nullopt, "", false,
       R"("kind":"","serial":0,"account":"","nsec3param":"","nsec3narrow":false})"},
  };
  for (const Case& c : kCases) {
    ZoneInfo zone;
    zone.DNSSec = c.dnssec;
    zone.Nsec3Param = c.nsec3param;
    zone.Nsec3Narrow = c.nsec3narrow;
    const std::string body = Encode(zone);
    SCOPED_TRACE(body);
    EXPECT_TRUE(body.ends_with(c.body));
    // Reading the text back must give the same optionals, so the difference between unset and
    // false survives a round trip. For the second case back->DNSSec has to hold false and not be
    // nullopt.
    auto back = DecodeZoneInfo(body);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->DNSSec, c.dnssec);
    EXPECT_EQ(back->Nsec3Param, c.nsec3param);
    EXPECT_EQ(back->Nsec3Narrow, c.nsec3narrow);
  }
}

TEST(EncodeTest, EscapesTextThatHtmlOrJavaScriptWouldMisread) {
  ZoneInfo zone;
  zone.Account = "a<b>&c\"\\\n\r\t\x01";
  zone.SoaEditAPI = "\xe2\x80\xa8\xe2\x80\xa9\xff\xc3\xa9";
  EXPECT_EQ(Encode(zone), R"({"id":"","name":"","url":"","kind":"","serial":0,)"
                          R"("account":"a\u003cb\u003e\u0026c\"\\\n\r\t\u0001",)"
                          R"("soa_edit_api":"\u2028\u2029\ufffd)"
                          "\xc3\xa9\"}");
  Record spf;
  spf.Content = "\"v=spf1 <&>\"";
  EXPECT_EQ(Encode(spf),
            R"({"name":"","type":"","content":"\"v=spf1 \u003c\u0026\u003e\"","ttl":0,)"
            R"("disabled":false,"set-ptr":false})");
}

TEST(RecordSetIdTest, JoinsNameAndType) {
  // Both kinds of ID join name and type with three colons, so a record and a set of the same name
  // and type share one ID. With both parts empty the separator alone remains.
  Record record;
  record.Name = "www.example.com.";
  record.Type = "A";
  EXPECT_EQ(record.ID(), "www.example.com.:::A");
  EXPECT_EQ(recordSet("x.", "TXT").ID(), "x.:::TXT");
  EXPECT_EQ(ResourceRecordSet{}.ID(), ":::");
}

// ---------------------------------------------------------------------------------------------
// Reading

// The shape PowerDNS 4.7 answers, members in its order.
constexpr std::string_view kServerZone = R"({
  "account": "acct", "api_rectify": false, "catalog": "", "dnssec": true, "edited_serial": 7,
  "id": "example.com.", "kind": "Native", "last_check": 0, "master_tsig_key_ids": [],
  "masters": ["192.0.2.1", "192.0.2.2:5300"], "name": "example.com.", "notified_serial": 0,
  "nsec3narrow": false, "nsec3param": "",
  "rrsets": [
    {"comments": [], "name": "example.com.", "records": [
       {"content": "ns1.example.com.", "disabled": false},
       {"content": "ns2.example.com.", "disabled": false}], "ttl": 3600, "type": "NS"},
    {"comments": [{"account": "", "content": "c", "modified_at": 1}], "name": "www.example.com.",
     "records": [{"content": "192.0.2.10", "disabled": true}], "ttl": 300, "type": "A"}],
  "serial": 2024010101, "slave_tsig_key_ids": [], "soa_edit": "", "soa_edit_api": "DEFAULT",
  "url": "/api/v1/servers/localhost/zones/example.com."})";

TEST(DecodeZoneInfoTest, ReadsTheServersZoneDocument) {
  auto zone = DecodeZoneInfo(kServerZone);
  ASSERT_TRUE(zone) << zone.error().message();
  EXPECT_EQ(zone->ID, "example.com.");
  EXPECT_EQ(zone->Name, "example.com.");
  EXPECT_EQ(zone->URL, "/api/v1/servers/localhost/zones/example.com.");
  EXPECT_EQ(zone->Kind, "Native");
  EXPECT_EQ(zone->DNSSec, true);
  // The server sends an empty nsec3param and a false nsec3narrow, so these optionals hold a value;
  // unset ones would not compare equal.
  EXPECT_EQ(zone->Nsec3Param, "");
  EXPECT_EQ(zone->Nsec3Narrow, false);
  EXPECT_EQ(zone->Serial, 2024010101);
  // The server's document has rrsets but no records member of its own, so this list stays empty
  // and the records are found in the sets.
  EXPECT_TRUE(zone->Records.empty());
  EXPECT_EQ(zone->Account, "acct");
  EXPECT_TRUE(zone->Nameservers.empty());
  EXPECT_EQ(zone->Masters, (std::vector<std::string>{"192.0.2.1", "192.0.2.2:5300"}));
  EXPECT_EQ(zone->SoaEditAPI, "DEFAULT");
  ASSERT_EQ(zone->ResourceRecordSets.size(), 2u);
  const ResourceRecordSet& www = zone->ResourceRecordSets[1];
  EXPECT_EQ(www.Name, "www.example.com.");
  EXPECT_EQ(www.Type, "A");
  EXPECT_EQ(www.TTL, 300);
  ASSERT_EQ(www.Records.size(), 1u);
  EXPECT_EQ(www.Records[0].Content, "192.0.2.10");
  EXPECT_TRUE(www.Records[0].Disabled);
}

// Member names match in any letter case at the levels tried here: the zone, a set and a record.
// Values are taken as written, so "Master" keeps its capital.
TEST(DecodeZoneInfoTest, MatchesMembersRegardlessOfCase) {
  auto zone = DecodeZoneInfo(
      R"({"NAME":"a.","Kind":"Master","DNSSEC":true,"Serial":5,"SOA_EDIT_API":"x",)"
      R"("RRSets":[{"Name":"b.","TYPE":"A","TTL":9,"Records":[{"CONTENT":"c","Set-Ptr":true}]}]})");
  ASSERT_TRUE(zone) << zone.error().message();
  EXPECT_EQ(zone->Name, "a.");
  EXPECT_EQ(zone->Kind, "Master");
  EXPECT_EQ(zone->DNSSec, true);
  EXPECT_EQ(zone->Serial, 5);
  EXPECT_EQ(zone->SoaEditAPI, "x");
  ASSERT_EQ(zone->ResourceRecordSets.size(), 1u);
  EXPECT_EQ(zone->ResourceRecordSets[0].ID(), "b.:::A");
  EXPECT_EQ(zone->ResourceRecordSets[0].TTL, 9);
  ASSERT_EQ(zone->ResourceRecordSets[0].Records.size(), 1u);
  EXPECT_EQ(zone->ResourceRecordSets[0].Records[0].Content, "c");
  EXPECT_TRUE(zone->ResourceRecordSets[0].Records[0].SetPtr);
  // U+212A KELVIN SIGN folds onto "k".
  auto kelvin = DecodeZoneInfo("{\"\xe2\x84\xaaind\":\"Slave\"}");
  ASSERT_TRUE(kelvin) << kelvin.error().message();
  EXPECT_EQ(kelvin->Kind, "Slave");
}

TEST(DecodeZoneInfoTest, NullAndMissingMembersStayEmpty) {
  struct Case {
    std::string_view body;
  };
  constexpr Case kCases[] = {
      {"null"},
      {" null "},
      {"{}"},
      {R"({"id":null,"name":null,"kind":null,"dnssec":null,"nsec3param":null,"nsec3narrow":null,"serial":null,"records":null,)"
       R"("rrsets":null,"account":null,"nameservers":null,"masters":null,"soa_edit_api":null})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto zone = DecodeZoneInfo(c.body);
    ASSERT_TRUE(zone) << zone.error().message();
    EXPECT_EQ(Encode(*zone), Encode(ZoneInfo{}));
    EXPECT_FALSE(zone->SoaEditAPI);
  }
  // A null element of a list is an empty element; a later null member leaves a text as it was.
  auto zone = DecodeZoneInfo(R"({"name":"a.","name":null,"masters":[null,"m"],"rrsets":[null]})");
  // The name keeps "a." since the null after it changes nothing, and a null element still takes
  // its place in a list: masters has two entries, the first of them empty.
  ASSERT_TRUE(zone) << zone.error().message();
  EXPECT_EQ(zone->Name, "a.");
  EXPECT_EQ(zone->Masters, (std::vector<std::string>{"", "m"}));
  ASSERT_EQ(zone->ResourceRecordSets.size(), 1u);
  EXPECT_EQ(zone->ResourceRecordSets[0].ID(), ":::");
}

// Reading stops at the end of the first value, so what follows may be text, a second document, an
// unclosed string or bytes that are not UTF-8. The last case has braces inside a string: they must
// not be taken for the end of the object, and the surplus brace after it is ignored.
TEST(DecodeZoneInfoTest, ReadsOnlyTheFirstValue) {
  struct Case {
    std::string_view body;
  };
  constexpr Case kCases[] = {
      {R"({"name":"a."} trailing)"},   {R"({"name":"a."}{"name":"b."})"},
      {R"({"name":"a."}])"},           {R"(  {"name":"a."}  {"unclosed)"},
      {"{\"name\":\"a.\"}\n\xff\xfe"}, {R"({"name":"a.","x":"}{"}})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto zone = DecodeZoneInfo(c.body);
    ASSERT_TRUE(zone) << zone.error().message();
    EXPECT_EQ(zone->Name, "a.");
  }
  auto null = DecodeZoneInfo("null, what follows");
  ASSERT_TRUE(null) << null.error().message();
  EXPECT_EQ(null->Name, "");
}

// Broken text does not fail the document; U+FFFD, the bytes ef bf bd, takes its place.
TEST(DecodeZoneInfoTest, InvalidTextReadsAsReplacementCharacters) {
  struct Case {
    std::string_view body;
    std::string_view name;
  };
  constexpr Case kCases[] = {
      {"{\"name\":\"a\xff.\"}", "a\xef\xbf\xbd."},
      // A cut-off sequence: each of its bytes is replaced.
      {"{\"name\":\"\xe2\x82\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
      // An encoded surrogate is not UTF-8.
      {"{\"name\":\"\xed\xa0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"n\xffx\":1,\"name\":\"\xc3\xa9\"}", "\xc3\xa9"},
      {R"({"name":"\ud800x"})", "\xef\xbf\xbdx"},
      {R"({"name":"\udc00\ud83d\ude00"})", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"({"name":"\ud800\u0041"})",
       "\xef\xbf\xbd"
       "A"},
      {R"({"name":"\\ud800"})", R"(\ud800)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto zone = DecodeZoneInfo(c.body);
    ASSERT_TRUE(zone) << zone.error().message();
    EXPECT_EQ(zone->Name, c.name);
  }
}

// A string without escapes is read where it lies, one with escapes unescaped: both read as the
// text they spell, whatever blanks follow them.
TEST(DecodeZoneInfoTest, StringsReadTheSameWithOrWithoutEscapes) {
  struct Case {
    std::string_view body;
    std::string_view name;
  };
  // The second case puts a blank before the colon and, after the string, a tab and line breaks
  // before the comma; they must not end up in the name.
  constexpr Case kCases[] = {
      {R"({"name":"a.b."})", "a.b."},
      {"{\"name\" : \"a.b.\" \t\r\n , \"kind\":\"Native\"}", "a.b."},
      {R"({"kind":"Native","name":"a.b."  })", "a.b."},
      {R"({"name":""})", ""},
      {R"({"name":"a\"b."})", "a\"b."},
      {R"({"name":"\u0041\\."})", "A\\."},
      {R"({"name":"tab\tx."})", "tab\tx."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    for (const auto records : {ZoneRecords::kBuild, ZoneRecords::kSkip}) {
      auto zone = DecodeZoneInfo(std::string(c.body), records);
      ASSERT_TRUE(zone) << zone.error().message();
      EXPECT_EQ(zone->Name, c.name);
    }
  }
}

// Every malformed or mistyped document fails, in the full decoder and in the listing alike.
TEST(DecodeZoneInfoTest, WrongTypesAndBadJsonFail) {
  // Where error holds just the json: prefix, the rest of the message is left open.
  struct Case {
    std::string_view body;
    std::string_view error;  // a part of the message
  };
  // A serial takes plain digits: 1.0 and 1e3 are refused although their values are whole, and
  // 9223372036854775808 is one more than an int64 can hold. Nested members are named by the type
  // that holds them, so a bad ttl in a set is ResourceRecordSet.ttl and not a path from the zone.
  // The "ignored" cases show that a skipped member must still be well formed, for example without
  // the leading zero of 01.
  constexpr Case kCases[] = {
      {R"({"serial":"1"})", "cannot unmarshal string into field ZoneInfo.serial of type int64"},
      {R"({"serial":1.0})", "ZoneInfo.serial"},
      {R"({"serial":1e3})", "ZoneInfo.serial"},
      {R"({"serial":9223372036854775808})", "ZoneInfo.serial"},
      {R"({"serial":-9223372036854775809})", "json:"},
      {R"({"kind":{}})", "cannot unmarshal object into field ZoneInfo.kind of type string"},
      {R"({"dnssec":"true"})", "ZoneInfo.dnssec"},
      {R"({"dnssec":1})", "ZoneInfo.dnssec"},
      {R"({"nsec3param":0})", "ZoneInfo.nsec3param"},
      {R"({"nsec3narrow":"no"})", "ZoneInfo.nsec3narrow"},
      {R"({"account":false})", "ZoneInfo.account"},
      {R"({"nameservers":"ns1."})", "ZoneInfo.nameservers"},
      {R"({"masters":[1]})", "ZoneInfo.masters"},
      {R"({"records":{}})", "ZoneInfo.records"},
      {R"({"records":[{"ttl":"60"}]})", "Record.ttl"},
      {R"({"rrsets":"x"})", "ZoneInfo.rrsets"},
      {R"({"rrsets":[5]})", "ZoneInfo.rrsets"},
      {R"({"rrsets":[{"ttl":true}]})", "ResourceRecordSet.ttl"},
      {R"({"rrsets":[{"name":"a.","records":[{"content":1}]}]})", "Record.content"},
      {R"({"rrsets":[{"records":[{"disabled":"no"}]}]})", "Record.disabled"},
      {R"({"rrsets":[{"records":["x"]}]})", "ResourceRecordSet.records"},
      {R"([{"name":"a."}])", "cannot unmarshal array into value of type ZoneInfo"},
      {R"("text")", "value of type ZoneInfo"},
      {"", "json:"},
      {"   ", "json:"},
      {"Not Found", "json:"},
      {R"({"name":"a.")", "json:"},
      {R"({"name":"a.",})", "json:"},
      {"{\"name\":\"a\nb\"}", "json:"},
      {R"({"name":"\x41"})", "json:"},
      {R"({"ignored":[1 2]})", "json:"},
      {R"({"ignored":[1,]})", "json:"},
      {R"({"ignored":{"a":}})", "json:"},
      {R"({"ignored":tru})", "json:"},
      {R"({"ignored":nul})", "json:"},
      {R"({"ignored":01})", "json:"},
      {R"({"ignored":1.})", "json:"},
      {R"({"ignored":-})", "json:"},
      {R"({"ignored":"\q"})", "json:"},
      {R"({"name":"a." "kind":"b"})", "json:"},
      {R"({"name" "a."})", "json:"},
      {"{\"name\":\"a.\"", "json:"},
      {R"({"rrsets":[{"name":"a.","records":[{"content":"x"}]})", "json:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto zone = DecodeZoneInfo(c.body);
    ASSERT_FALSE(zone);
    EXPECT_THAT(zone.error().message(), StartsWith("json: "));
    EXPECT_THAT(zone.error().message(), HasSubstr(c.error));
    auto listing = DecodeZoneRecords(std::string(c.body));
    ASSERT_FALSE(listing);
    // The same body must fail in the listing with an equal error, so a caller gets one message
    // whichever way the zone is read.
    EXPECT_EQ(listing.error(), zone.error());
    // A listing cut to one set, or a zone read without its records, still judges the whole
    // document.
    auto cut = DecodeZoneRecords(std::string(c.body), RecordSetKey{"a.", "A"});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), zone.error());
    auto bare = DecodeZoneInfo(std::string(c.body), ZoneRecords::kSkip);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), zone.error());
  }
}

// `levels` nested arrays (or objects) around a number.
std::string nested(size_t levels, bool objects = false) {
  // With levels 2 this gives [[1]], or {"a":{"a":1}} for objects. The number inside does not count
  // as a level.
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  for (size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
  return out;
}

// A member nested deeper than any server writes is refused, not walked until the stack ends;
// every decoder, wherever the member stands, says so.
TEST(DecodeDepthTest, DeepNestingIsAnErrorInEveryDecoder) {
  // The limit is exact: 1024 nested arrays pass and 1025 fail. Levels are counted from the
  // member's value and not from the start of the document, because the passing case already stands
  // within an object and, for the zone list, within an array around that object.
  const std::string kTooDeep = "json: nested too deeply (more than 1024 levels)";
  using Decoder = std::function<std::optional<std::string>(std::string)>;
  // The decoders return different result types; reducing each to its message, or to nullopt on
  // success, lets them share one table.
  auto errorOf = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().message();
  };
  // The zone list decoder reads an array, so its entry wraps the body in brackets. Bodies arrive
  // by value, so an entry may move its own on without touching the case it came from.
  const std::pair<const char*, Decoder> kDecoders[] = {
      {"zone", [&](std::string b) { return errorOf(DecodeZoneInfo(b)); }},
      {"zone without records",
       [&](std::string b) { return errorOf(DecodeZoneInfo(std::move(b), ZoneRecords::kSkip)); }},
      {"listing", [&](std::string b) { return errorOf(DecodeZoneRecords(std::move(b))); }},
      {"zone list", [&](std::string b) { return errorOf(DecodeZoneInfoList("[" + b + "]")); }},
      {"error", [&](std::string b) { return errorOf(DecodeErrorResponse(b)); }},
      {"server", [&](std::string b) { return errorOf(DecodeServerInfo(b)); }},
  };
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The deep value stands in the zone, in a set and in a record, so a check missing at one of
  // these places would show.
  const Case kCases[] = {
      {"100,000 arrays", R"({"name":"a.","x":)" + nested(100'000) + "}", false},
      {"100,000 objects", R"({"name":"a.","x":)" + nested(100'000, true) + "}", false},
      {"arrays within a record set", R"({"rrsets":[{"name":"a.","x":)" + nested(5000) + "}]}",
       false},
      {"arrays within a record",
       R"({"rrsets":[{"records":[{"content":"x","c":)" + nested(5000) + "}]}]}", false},
      {"1025 levels", R"({"x":)" + nested(1025) + "}", false},
      {"1024 levels", R"({"x":)" + nested(1024) + "}", true},
  };
  for (const Case& c : kCases) {
    for (const auto& [name, decode] : kDecoders) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      const std::optional<std::string> error = decode(c.body);
      if (c.ok) {
        EXPECT_EQ(error, std::nullopt);
      } else {
        EXPECT_EQ(error, kTooDeep);
      }
    }
  }
}

// The second body repeats members on purpose: records comes twice, and NAME follows name, so the
// last one gives "c.". Skipping the records must not change how the members around them are read.
TEST(DecodeZoneInfoTest, WithoutRecordsEveryOtherMemberIsTheSame) {
  const std::string_view kBodies[] = {
      kServerZone,
      R"({"records":[{"content":"x"}],"name":"a.","rrsets":[{"name":"b.","records":[]}],)"
      R"("kind":"Slave","masters":["m"],"records":null,"NAME":"c."})",
      "null",
  };
  for (std::string_view body : kBodies) {
    SCOPED_TRACE(body);
    auto whole = DecodeZoneInfo(body);
    ASSERT_TRUE(whole) << whole.error().message();
    auto bare = DecodeZoneInfo(std::string(body), ZoneRecords::kSkip);
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_TRUE(bare->Records.empty());
    EXPECT_TRUE(bare->ResourceRecordSets.empty());
    whole->Records.clear();
    whole->ResourceRecordSets.clear();
    EXPECT_EQ(Encode(*bare), Encode(*whole));
  }
}

// Numbers in ignored members are checked for form but need not fit a type: 1e400 is too large for
// a double and the value of b too large for an int64, yet the document is read.
TEST(DecodeZoneInfoTest, AnyJsonNumberMayStandInAnIgnoredMember) {
  auto zone = DecodeZoneInfo(R"({"a":1e400,"b":99999999999999999999,"c":-0.5E-3,"name":"z."})");
  ASSERT_TRUE(zone) << zone.error().message();
  EXPECT_EQ(zone->Name, "z.");
}

// Both ends of the range are read exactly. The table of wrong documents above has the neighbours
// just outside, 9223372036854775808 and -9223372036854775809, which fail.
TEST(DecodeZoneInfoTest, SerialCoversTheInt64Range) {
  auto high = DecodeZoneInfo(R"({"serial":9223372036854775807})");
  ASSERT_TRUE(high) << high.error().message();
  EXPECT_EQ(high->Serial, INT64_MAX);
  auto low = DecodeZoneInfo(R"({"serial":-9223372036854775808})");
  ASSERT_TRUE(low) << low.error().message();
  EXPECT_EQ(low->Serial, INT64_MIN);
}

// null reads as an empty list. An object does not, so an error document is not mistaken for a
// server without zones, and one wrong element fails the entire list.
TEST(DecodeZoneInfoListTest, ReadsAnArrayOnly) {
  auto zones = DecodeZoneInfoList(R"([{"name":"a.","kind":"Native"},{"name":"b.","id":"b."}])");
  ASSERT_TRUE(zones) << zones.error().message();
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].Kind, "Native");
  EXPECT_EQ((*zones)[1].ID, "b.");

  auto none = DecodeZoneInfoList("null");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  for (std::string_view body : {R"({"error":"Unauthorized"})", R"([{"serial":"x"}])", "[1]", ""}) {
    SCOPED_TRACE(body);
    auto bad = DecodeZoneInfoList(body);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message(), StartsWith("json: "));
  }
}

TEST(DecodeErrorResponseTest, ReadsTheErrorText) {
  // ok tells whether the body can be read as an error document at all. An object without the
  // member, or null, can be and gives an empty text; bare text, an array or a number for error
  // cannot. A caller can thus tell a missing message from a body of another kind.
  struct Case {
    std::string_view body;
    bool ok;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {R"({"error": "Not Found"})", true, "Not Found"},
      {R"({"Error": "x"})", true, "x"},
      {R"({"error": "a", "errors": ["b"]})", true, "a"},
      {"{}", true, ""},
      {"null", true, ""},
      {R"({"error": null})", true, ""},
      {"", false, ""},
      {"Not Found", false, ""},
      {"[]", false, ""},
      {R"({"error": 422})", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    auto doc = DecodeErrorResponse(c.body);
    ASSERT_EQ(doc.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(doc->ErrorMsg, c.text);
    }
  }
}

// An empty object gives an empty version, but a version sent as a number fails and is not turned
// into text.
TEST(DecodeServerInfoTest, ReadsTheVersion) {
  auto info = DecodeServerInfo(
      R"({"config_url":"/c","daemon_type":"authoritative","id":"localhost","type":"Server",)"
      R"("url":"/u","version":"4.7.3","zones_url":"/z","extra":[1]})");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "4.7.3");
  EXPECT_EQ(info->DaemonType, "authoritative");
  EXPECT_EQ(info->ZonesURL, "/z");
  auto empty = DecodeServerInfo("{}");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->Version, "");
  EXPECT_FALSE(DecodeServerInfo(R"({"version":4.7})"));
  EXPECT_FALSE(DecodeServerInfo("<html>"));
}

// ---------------------------------------------------------------------------------------------
// The listing of a zone

std::string lineOf(const Record& r) {
  return absl::StrFormat("%s|%s|%s|%d|%d|%d\n", r.Name, r.Type, r.Content, r.TTL, r.Disabled,
                         r.SetPtr);
}

// A failure comes back as text too, so a test that compares listings shows the decoder's message.
// The decoder gets a copy of the body, which lets callers pass the same constant several times.
std::string listingOf(std::string_view body, std::optional<RecordSetKey> only = std::nullopt) {
  auto records = DecodeZoneRecords(std::string(body), only);
  if (!records) return "error: " + records.error().message();
  std::string out;
  for (const Record& r : *records) out += lineOf(r);
  return out;
}

// The listing cut to each set it holds, and to one it does not, is the whole listing filtered.
void expectCutsFilterTheListing(std::string_view body) {
  auto all = DecodeZoneRecords(std::string(body));
  ASSERT_TRUE(all) << all.error().message();
  // The key of a set that the bodies do not hold comes first: cutting to it should give an empty
  // listing, not an error.
  std::vector<RecordSetKey> keys = {{"absent.", "A"}};
  for (const Record& r : *all) keys.push_back({r.Name, r.Type});
  for (const RecordSetKey& key : keys) {
    SCOPED_TRACE(std::string(key.name) + " " + std::string(key.type));
    std::string filtered;
    for (const Record& r : *all) {
      // Name and type must both match: with a. present as A and as TXT, cutting to either gives
      // one line.
      if (r.Name == key.name && r.Type == key.type) filtered += lineOf(r);
    }
    EXPECT_EQ(listingOf(body, key), filtered);
  }
}

// As 4.7 answers a filtered GET: the asked set, and every other set with comments of the zone
// without its records.
constexpr char kCommentedZone[] =
    R"({"name":"z.","rrsets":[)"
    R"({"comments":[{"account":"","content":"ghost","modified_at":1797870525}],"name":"x.z.",)"
    R"("records":[],"ttl":0,"type":"A"},)"
    R"({"comments":[{"account":"ops","content":"two","modified_at":5},)"
    R"({"account":"","content":"one","modified_at":7}],"name":"w.z.",)"
    R"("records":[{"content":"192.0.2.2","disabled":false}],"ttl":61,"type":"A"},)"
    R"({"comments":[],"name":"z.","records":[{"content":"ns1.z.","disabled":false}],"ttl":3600,)"
    R"("type":"NS"},{"name":"y.z.","type":"A","comments":null,"records":[{"content":"192.0.2.3"}]}]})";

// An empty comments list and a null one differ: in the NS set Comments is set but has no entry,
// while in the last set it is unset.
TEST(DecodeCommentsTest, EachSetKeepsItsOwn) {
  auto zone = DecodeZoneInfo(kCommentedZone);
  ASSERT_TRUE(zone) << zone.error().message();
  ASSERT_EQ(zone->ResourceRecordSets.size(), 4u);
  const auto& sets = zone->ResourceRecordSets;
  ASSERT_TRUE(sets[0].Comments && sets[1].Comments && sets[2].Comments);
  EXPECT_EQ(sets[0].Comments->at(0).Content, "ghost");
  ASSERT_EQ(sets[1].Comments->size(), 2u);
  EXPECT_EQ(sets[1].Comments->at(0).Account, "ops");
  EXPECT_EQ(sets[1].Comments->at(0).ModifiedAt, 5);
  EXPECT_EQ(sets[1].Comments->at(1).Content, "one");
  EXPECT_TRUE(sets[2].Comments->empty());
  EXPECT_FALSE(sets[3].Comments) << "null reads as not sent";

  // The listing cut to one set gives that set's comments only, a set of comments alone too.
  for (const auto& [name, contents] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"w.z.", {"two", "one"}}, {"x.z.", {"ghost"}}, {"y.z.", {}}, {"z.", {}}}) {
    SCOPED_TRACE(name);
    // commented receives the sets that have comments, apart from the returned records. x.z. shows
    // the need: it has no records, so its comment could not be found through the listing.
    std::vector<ResourceRecordSet> commented;
    const std::string type = name == "z." ? "NS" : "A";
    auto records =
        DecodeZoneRecords(kCommentedZone, RecordSetKey{name, type}, nullptr, nullptr, &commented);
    ASSERT_TRUE(records) << records.error().message();
    std::vector<std::string> got;
    for (const auto& set : commented) {
      EXPECT_EQ(set.Name, name);
      for (const auto& c : *set.Comments) got.push_back(c.Content);
    }
    EXPECT_EQ(got, contents);
  }
  std::vector<ResourceRecordSet> all;
  ASSERT_TRUE(DecodeZoneRecords(kCommentedZone, std::nullopt, nullptr, nullptr, &all));
  // Without a key, the sets with at least one comment are reported, here x.z. and w.z.; the empty
  // list of z. and the null of y.z. add nothing.
  EXPECT_EQ(all.size(), 2u);

  EXPECT_EQ(DecodeZoneInfo(R"({"rrsets":[{"comments":[{"content":5}]}]})").error().message(),
            "json: cannot unmarshal number into field Comment.content of type string");
}

// The zone's own records are listed first and as they stand, but a record in a set takes its name,
// type and ttl from the set. In the second case the nested record says other., MX and 5, yet is
// listed as s.|TXT|c1|60|1|0, with its set-ptr dropped too.
TEST(DecodeZoneRecordsTest, ListsRecordsThenTheRecordSetsRecords) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view listing;
  };
  // Among the repeated members, NAME comes after the records and still names them b., so a set's
  // name cannot be fixed for its records before the set has been read to its end. The null for the
  // zone's records empties that list, unlike a null for a text, which leaves the earlier value.
  constexpr Case kCases[] = {
      {"server document", kServerZone,
       "example.com.|NS|ns1.example.com.|3600|0|0\n"
       "example.com.|NS|ns2.example.com.|3600|0|0\n"
       "www.example.com.|A|192.0.2.10|300|1|0\n"},  // disabled there
      {"records first, whole; nested members other than content and disabled play no part",
       R"({"rrsets":[{"name":"s.","type":"TXT","ttl":60,"records":[)"
       R"({"name":"other.","type":"MX","content":"c1","ttl":5,"disabled":true,"set-ptr":true}]}],)"
       R"("records":[{"name":"r.","type":"A","content":"1.2.3.4","ttl":7,"disabled":true,)"
       R"("set-ptr":true}]})",
       "r.|A|1.2.3.4|7|1|1\n"
       "s.|TXT|c1|60|1|0\n"},
      {"members of a set in any order",
       R"({"rrsets":[{"records":[{"content":"x"},{"content":"y"}],"ttl":1,"type":"A","name":"n."}]})",
       "n.|A|x|1|0|0\nn.|A|y|1|0|0\n"},
      {"sets without records add nothing",
       R"({"rrsets":[{"name":"a.","type":"A"},{"name":"b.","type":"A","records":null},)"
       R"({"name":"c.","type":"A","records":[]},null]})",
       ""},
      {"a null record is an empty one", R"({"rrsets":[{"name":"a.","type":"A","records":[null]}]})",
       "a.|A||0|0|0\n"},
      {"the last of repeated members wins",
       R"({"rrsets":[{"name":"a.","records":[{"content":"old"}],"type":"A",)"
       R"("records":[{"content":"new"}],"NAME":"b."}],"records":[{"content":"gone"}],"records":null})",
       "b.|A|new|0|0|0\n"},
      {"one name, two types",
       R"({"rrsets":[{"name":"a.","type":"A","records":[{"content":"x"}]},)"
       R"({"name":"a.","type":"TXT","records":[{"content":"y"}]}]})",
       "a.|A|x|0|0|0\na.|TXT|y|0|0|0\n"},
      {"null document", "null", ""},
      {"error document", R"({"error":"Not Found"})", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listingOf(c.body), c.listing);
    // The same body is then cut to each set it lists, so a case added to the table covers the cut
    // listing as well.
    expectCutsFilterTheListing(c.body);
  }
}

}  // namespace
}  // namespace pdns_api
