/*
 * Tests the cryptokey resource, and the zone resource as far as signing goes, in three settings. A
 * scripted server loses the answer of a create, to show how the key is then looked for in the
 * zone's key list. A real PowerDNS server with DNSSEC on is driven first through the API calls and
 * then through the resource callbacks, with DNS queries checking what it really serves. A server
 * without DNSSEC shows the cleanup after a refused signed zone. The real servers are shared, so
 * each of those tests works in a zone name of its own.
 */
#include "powerdns/resource_powerdns_cryptokey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/text.h"
#include "pdns_api/client.h"
#include "pdns_api/cryptokeys.h"
#include "pdns_api/record_sets.h"
#include "pdns_api/zones.h"
#include "powerdns/callback_fixtures.h"
#include "powerdns/resource_powerdns_zone.h"
#include "support/dns_query.h"
#include "support/pdns_server.h"
#include "support/unique_zone.h"

namespace powerdns {
namespace {

using namespace pdns_api;  // NOLINT: the endpoint family under test
using schema::ResourceData;
using schema::Value;

// ---------------------------------------------------------------------------------------------
// A create whose answer is lost

class CryptokeyScriptedTest : public ScriptedCallbackTest<ResourcePDNSCryptokey> {};

// The POST is answered with 500, so the create can't tell whether a key was made. It compares the
// key list from before with the one after: one new matching key is kept, none means it was not
// made, and several can't be told apart, so none is kept.
TEST_F(CryptokeyScriptedTest, ALostCreateAnswerFindsTheNewKeyOrSaysItIsNotThere) {
  struct Case {
    const char* name;
    const char* after;  // the key list after the POST
    const char* error;  // a part of it
    int64_t kept;       // the key kept, 0 for none
  };
  constexpr Case kCases[] = {
      {"made",
       R"([{"id":1,"flags":257,"active":true,"published":true},)"
       R"({"id":2,"flags":256,"active":true,"published":true}])",
       "the key is on the server and is kept in the state", 2},
      {"not made", R"([{"id":1,"flags":257,"active":true,"published":true}])",
       "the key is not on the server", 0},
      {"two alike",
       R"([{"id":1,"flags":257,"active":true,"published":true},)"
       R"({"id":2,"flags":256,"active":true,"published":true},)"
       R"({"id":3,"flags":256,"active":true,"published":true}])",
       "keys 2, 3 of zone example.com.", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Counts the key lists served in this case. The first holds key 1 alone, the zone's keys
    // before the create; from the second on the case's own list is served.
    int lists = 0;
    // The request log runs on from case to case, so the POSTs of this case are counted from here.
    const size_t before = Requests().size();
    Script([&](const support::RecordedRequest& r) {
      // Tested before the targets, so that a POST gets the lost answer whatever its path is.
      if (r.method == "POST") return Reply(500, R"({"error":"lost"})");
      if (r.target.ends_with("?rrsets=false")) {
        return Reply(200, R"({"name":"example.com.","dnssec":true,"kind":"Native"})");
      }
      if (r.target.ends_with("/cryptokeys")) {
        return Reply(200, lists++ == 0 ? R"([{"id":1,"flags":257,"active":true,"published":true}])"
                                       : c.after);
      }
      return Reply(404, "Not Found");
    });
    // Asks for an active, published ZSK, which in the key list is flags 256; key 1, with flags
    // 257, was there before and must not be taken for it.
    ResourceData d = Planned(Value::Object({{"zone", Value::String("example.com.")},
                                            {"role", Value::String("zsk")},
                                            {"algorithm", Value::String("ED25519")},
                                            {"active", Value::Bool(true)},
                                            {"published", Value::Bool(true)},
                                            {"id", Value::Unknown()}}));
    auto created = ResourcePDNSCryptokeyCreate(d, *client_);
    // The create fails in all three cases, even when the key is found, so the caller learns that
    // the answer was lost.
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message().find(c.error), std::string::npos)
        << created.error().message();
    // The ID decides whether the state keeps the key: 2 in the first case, nothing in the others.
    // Of the two alike, picking one could adopt a key that someone else made.
    EXPECT_EQ(d.Id(), c.kept == 0 ? "" : std::to_string(c.kept));
    // Sent once: a repeat would make a second key.
    const auto requests = Requests();
    const auto posts =
        std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                      [](const auto& r) { return r.method == "POST"; });
    EXPECT_EQ(posts, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// The real server

// The DS digest of `dnskey` ("FLAGS 3 ALG BASE64") at `owner`, computed here (RFC 4034 5.1.4):
// "TAG ALG 2 HEX" with SHA-256.
std::string Sha256DS(std::string_view owner, std::string_view dnskey) {
  // Fields: 0 flags, 1 protocol, 2 algorithm, from 3 on the base64 key.
  const std::vector<std::string> f = base::Split(dnskey, " ");
  std::string rdata;
  const int flags = std::stoi(f.at(0));
  // The flags go in as two bytes, high byte first: 257 becomes 01 01, and 256 becomes 01 00.
  rdata += static_cast<char>(flags >> 8);
  rdata += static_cast<char>(flags & 0xff);
  rdata += static_cast<char>(std::stoi(f.at(1)));
  rdata += static_cast<char>(std::stoi(f.at(2)));
  std::string key_b64;
  // Base64 that was split by blanks is joined again, since the decoder needs it in one piece.
  for (size_t i = 3; i < f.size(); ++i) key_b64 += f[i];
  // As long as the base64 text, which is more than enough: decoding gives three bytes for every
  // four characters.
  std::string key(key_b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(key_b64.data()),
                                static_cast<int>(key_b64.size()));
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are cut off here. A 64-byte
  // P-256 key is 88 characters ending in two '=': 66 bytes are decoded, and 64 belong to the key.
  // Left in, they would change both tag and digest.
  size_t pad = 0;
  while (pad < key_b64.size() && key_b64[key_b64.size() - 1 - pad] == '=') ++pad;
  rdata += key.substr(0, static_cast<size_t>(n) - pad);
  // The key tag (RFC 4034 appendix B).
  uint32_t ac = 0;
  // Sums the data as 16-bit words, high byte first: bytes at even offsets are shifted up, those at
  // odd offsets added as they are. Flags 257, protocol 3 and algorithm 13 begin the sum with
  // 0x0101 + 0x030d = 1038.
  for (size_t i = 0; i < rdata.size(); ++i) {
    const auto byte = static_cast<unsigned char>(rdata[i]);
    ac += (i & 1) ? byte : static_cast<uint32_t>(byte) << 8;
  }
  // Folds the carry back into the low 16 bits; the mask at the return drops what is above. A sum
  // of 0x12345 becomes 0x12346 and gives the tag 0x2346, that is 9030.
  ac += (ac >> 16) & 0xffff;
  std::string wire;
  // The owner in wire form: a length byte before each label, letters in lower case, and a zero
  // byte for the root at the end. "example.com." gives 7 example 3 com 0.
  for (const std::string& label : base::Split(owner, ".")) {
    // The dot at the end of a full name leaves an empty label, whose zero length would end the
    // name too early.
    if (label.empty()) continue;
    wire += static_cast<char>(label.size());
    wire += absl::AsciiStrToLower(label);
  }
  wire += '\0';
  // The owner name comes first, so the same key at another zone has another digest.
  const std::string message = wire + rdata;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += absl::StrFormat("%02x", digest[i]);
  // The tag is the folded sum cut to 16 bits, and the hex is in lower case; the test compares the
  // whole string with the server's DS, so the spelling matters.
  return absl::StrFormat("%d %s 2 %s", ac & 0xffff, f.at(2), hex);
}

// The zone's SOA serial, or -1 when the record can't be read or isn't there. SOA content starts
// with primary server, mailbox and serial, so the serial is field 2 counted from 0.
int64_t SerialOf(const pdns_api::Client& client, const std::string& zone) {
  auto soa = ListRecordsInRRSet(client, zone, zone, "SOA");
  if (!soa || soa->empty()) return -1;
  return *base::ParseInt64(base::Split(soa->front().Content, " ").at(2));
}

// Gives each test a client for the shared signing server, and helpers that build the planned
// values and run the callbacks the way a host would.
class SigningServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(support::Backend::kSqlite3, support::Dnssec::kOn);
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    auto client = NewClient(pdns_->url(), pdns_->api_key(), {});
    ASSERT_TRUE(client) << client.error().message();
    client_ = *std::move(client);
  }

  // Data for creating a zone: no prior state, and Unknown for what the create is to fill in. The
  // caller chooses dnssec and nsec3param, the latter being null when left out.
  ResourceData Zone(const std::string& name, Value dnssec, Value nsec3param = Value()) {
    return ResourceData(&zone_.attributes, Value(),
                        Value::Object({{"name", Value::String(name)},
                                       {"kind", Value::String("Native")},
                                       {"account", Value::String("")},
                                       {"nameservers", strSet({"ns1." + name})},
                                       {"soa_edit_api", Value::String("")},
                                       {"dnssec", std::move(dnssec)},
                                       {"nsec3param", std::move(nsec3param)},
                                       {"nsec3narrow", Value::Unknown()},
                                       {"presigned", Value::Unknown()},
                                       {"id", Value::Unknown()}}));
  }

  // The planned values of a new key. What is known only once the server has made the key, such as
  // bits, dnskey, ds and id, is Unknown.
  Value Key(const std::string& zone, const char* role, bool active = true, bool published = true) {
    return Value::Object({{"zone", Value::String(zone)},
                          {"role", Value::String(role)},
                          {"algorithm", Value::String("ECDSAP256SHA256")},
                          {"bits", Value::Unknown()},
                          {"active", Value::Bool(active)},
                          {"published", Value::Bool(published)},
                          {"dnskey", Value::Unknown()},
                          {"ds", Value::Unknown()},
                          {"cds", Value::Unknown()},
                          {"id", Value::Unknown()}});
  }

  // The state after a create or update of `planned` from `prior`.
  Value Apply(const Value& prior, const Value& planned, base::Status* status) {
    // A null prior state means a create, anything else an update. The outcome goes to *status, and
    // a state is returned in either case, so callers check the status before they use it.
    ResourceData d(&key_.attributes, prior, planned);
    *status = prior.is_null() ? ResourcePDNSCryptokeyCreate(d, *client_)
                              : ResourcePDNSCryptokeyUpdate(d, *client_);
    // Starts from the plan and then lays over it each attribute as the callback left it, so
    // Unknown values are replaced by the real ones. The result can serve as the prior state of the
    // next call.
    Value state = planned.With("id", Value::String(d.Id()));
    for (const auto& a : key_.attributes) state = state.With(a.name, d.Get(a.name));
    return state;
  }

  // Belongs to the shared server's owner, not to the fixture.
  const support::PdnsServer* pdns_ = nullptr;
  std::unique_ptr<Client> client_;
  // Members rather than locals because each ResourceData is given a pointer to the attributes,
  // which must stay valid as long as it is in use.
  schema::Resource zone_ = ResourcePDNSZone();
  schema::Resource key_ = ResourcePDNSCryptokey();
};

// What the issue's facts rest on, seen again: keys listed as "csk" whatever their type, a key
// added without the serial moving, a zone signed by the server's own key when DNSSEC is turned
// on, and DS values that are the digests of the DNSKEY the zone serves.
TEST_F(SigningServerTest, TheServersKeysAsTheAPIReportsThem) {
  const std::string zone = support::UniqueZone("keys-facts");
  ZoneInfo info;
  info.Name = zone;
  info.Kind = "Native";
  info.Nameservers = {"ns1." + zone};
  info.SoaEditAPI = "";
  ASSERT_TRUE(CreateZone(*client_, info).ok());
  // Taken before any key exists, as the value the serial must still have after the first key is
  // added.
  const int64_t serial = SerialOf(*client_, zone);

  // Bits 0 names no size; the server then reports the size that goes with the algorithm, 256 for
  // ED25519.
  auto zsk = CreateCryptokey(
      *client_, zone,
      {.KeyType = "zsk", .Active = true, .Published = true, .Algorithm = "ED25519", .Bits = 0});
  ASSERT_TRUE(zsk.ok()) << zsk.result.error().message();
  EXPECT_EQ(zsk.result->KeyType, "csk") << "the server names every key csk";
  // Since KeyType says csk for any key, the flags are what tells the roles apart: 256 for this
  // ZSK, 257 for the KSK below.
  EXPECT_EQ(zsk.result->Flags, 256);
  EXPECT_EQ(zsk.result->Bits, 256);
  EXPECT_EQ(SerialOf(*client_, zone), serial) << "a key added leaves the serial (before 5.0)";
  auto signed_now = LookUpZone(*client_, zone);
  ASSERT_TRUE(signed_now && *signed_now);
  EXPECT_EQ((*signed_now)->DNSSec, true) << "a key signs an unsigned zone by itself";

  auto ksk = CreateCryptokey(*client_, zone,
                             {.KeyType = "ksk",
                              .Active = true,
                              .Published = true,
                              .Algorithm = "ECDSAP256SHA256",
                              .Bits = 0});
  ASSERT_TRUE(ksk.ok()) << ksk.result.error().message();
  EXPECT_EQ(ksk.result->Flags, 257);
  // Asserted, not just expected, because DS[1], the SHA-256 one, is read next.
  ASSERT_EQ(ksk.result->DS.size(), 3u) << "SHA-1, SHA-256, SHA-384";
  EXPECT_EQ(ksk.result->DS[1], Sha256DS(zone, ksk.result->DNSKey));

  auto answer = support::DnsQuery(pdns_->dns_port(), zone, "DNSKEY");
  ASSERT_TRUE(answer) << answer.error().message();
  // A set, as the order of the records in a DNS answer means nothing.
  std::set<std::string> served;
  for (const std::string& r : answer->OfType("DNSKEY")) {
    // Keeps what follows the type: "DNSKEY " is 7 characters long.
    served.insert(r.substr(r.find("DNSKEY ") + 7));
  }
  // dig splits long base64 with blanks; the API does not.
  auto unblank = [](std::string s) {
    // The nested finds locate the third blank, the one before the key. "257 3 13 AAAA BBBB" splits
    // into "257 3 13 " and "AAAA BBBB", and only the second part loses its blanks.
    std::string head = s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1) + 1);
    std::string tail = s.substr(head.size());
    tail.erase(std::remove(tail.begin(), tail.end(), ' '), tail.end());
    return head + tail;
  };
  std::set<std::string> unblanked;
  for (const auto& s : served) unblanked.insert(unblank(s));
  // Compares the whole sets: the zone serves these two keys and no third one.
  EXPECT_EQ(unblanked, (std::set<std::string>{zsk.result->DNSKey, ksk.result->DNSKey}));

  ASSERT_TRUE(SetCryptokeyState(*client_, zone, zsk.result->ID, false, true));
  auto keys = ListCryptokeys(*client_, zone);
  ASSERT_TRUE(keys) << keys.error().message();
  for (const Cryptokey& k : *keys) {
    // The list holds the KSK as well, which stays active, so the key is picked by its ID.
    if (k.ID == zsk.result->ID) {
      EXPECT_FALSE(k.Active);
    }
  }
  ASSERT_TRUE(DeleteCryptokey(*client_, zone, zsk.result->ID));
  // A key that is gone is an error for a delete but not for a get, which succeeds with an empty
  // value. Code that treats a missing key as normal can therefore ask with GetCryptokey.
  auto again = DeleteCryptokey(*client_, zone, zsk.result->ID);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("Not Found"), std::string::npos);
  auto gone = GetCryptokey(*client_, zone, zsk.result->ID);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);

  // Turning DNSSEC off deletes every key.
  ZoneInfo off;
  off.Kind = "Native";
  off.DNSSec = false;
  ASSERT_TRUE(UpdateZone(*client_, zone, off));
  keys = ListCryptokeys(*client_, zone);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_TRUE(keys->empty());
  ASSERT_TRUE(DeleteZone(*client_, zone));
}

// A zone signed through the resources answers signed over DNS at every step; key changes move
// the serial, and the zone's last key-signing key cannot go.
TEST_F(SigningServerTest, SignedZoneThroughTheResources) {
  const std::string name = support::UniqueZone("keys-life");
  // In NSEC3 parameters "1 0 0 -" means SHA-1, no flags, no extra iterations and no salt.
  ResourceData zone = Zone(name, Value::Bool(true), Value::String("1 0 0 -"));
  ASSERT_TRUE(ResourcePDNSZoneCreate(zone, *client_));
  EXPECT_TRUE(zone.Get(kZoneDNSSec));
  EXPECT_EQ(zone.Get(kZoneNsec3Param), "1 0 0 -");
  EXPECT_FALSE(zone.Get(kZonePresigned));

  // Run after each step to see that the zone still answers signed. An ASSERT in here leaves only
  // the lambda, and the trace names the step that failed.
  auto signed_answer = [&](std::string_view what) {
    SCOPED_TRACE(what);
    auto dnskey = support::DnsQuery(pdns_->dns_port(), name, "DNSKEY");
    ASSERT_TRUE(dnskey) << dnskey.error().message();
    EXPECT_EQ(dnskey->status, "NOERROR");
    EXPECT_FALSE(dnskey->OfType("DNSKEY").empty());
    EXPECT_FALSE(dnskey->OfType("RRSIG", "DNSKEY").empty());
    auto soa = support::DnsQuery(pdns_->dns_port(), name, "SOA");
    ASSERT_TRUE(soa) << soa.error().message();
    EXPECT_FALSE(soa->OfType("RRSIG", "SOA").empty());
    // A name that doesn't exist must be denied with NSEC3 records, which also shows that the
    // nsec3param of the create took effect.
    auto missing = support::DnsQuery(pdns_->dns_port(), "nowhere." + name, "A");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_EQ(missing->status, "NXDOMAIN");
    EXPECT_FALSE(missing->OfType("NSEC3").empty());
  };
  signed_answer("signed at create");

  // The server's own key, taken over by import.
  auto keys = ListCryptokeys(*client_, name);
  // Exactly one key: the one the server made by itself when the zone was created signed.
  ASSERT_TRUE(keys && keys->size() == 1u);
  ResourceData imported(&key_.attributes, Value(), Value());
  // The import ID is a small JSON object with the zone and the key's number, the latter as a
  // string; prior and planned values are null.
  imported.SetId(absl::StrFormat(R"({"zone": "%s", "id": "%d"})", name, keys->front().ID));
  auto import = ResourcePDNSCryptokeyImport(imported, *client_);
  ASSERT_TRUE(import) << import.error().message();
  // Refers into the import result, which has to stay alive as long as this is used.
  ResourceData& first = import->front();
  EXPECT_EQ(first.Get(kCryptokeyRole), "csk");
  EXPECT_EQ(first.Get(kCryptokeyAlgorithm), "ECDSAP256SHA256");
  EXPECT_TRUE(first.Get(kCryptokeyActive));
  EXPECT_EQ(first.Get(kCryptokeyDS).size(), 3u);
  const std::string first_id = first.Id();

  base::Status status;
  int64_t serial = SerialOf(*client_, name);
  // Starts inactive but published, so that resolvers can learn the key before it signs; the update
  // further down makes it active.
  Value zsk = Apply(Value(), Key(name, "zsk", false, true), &status);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_GT(SerialOf(*client_, name), serial) << "the serial moves after a key is added";
  EXPECT_EQ(zsk.Get("bits"), Value::Int(256));
  // An inactive or zone-signing key may come without DS values; if there are any, it is the full
  // set of three.
  EXPECT_TRUE(strings(zsk.Get("ds")).empty() || strings(zsk.Get("ds")).size() == 3u);
  signed_answer("ZSK published");

  // Read again, because adding the key has already moved the serial and the update is to be
  // measured alone.
  serial = SerialOf(*client_, name);
  // The prior state is not null, so Apply runs the update, with active as the only change.
  zsk = Apply(zsk, zsk.With("active", Value::Bool(true)), &status);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_GT(SerialOf(*client_, name), serial) << "and after a key changes";
  signed_answer("ZSK active");

  // Deactivating or unpublishing the zone's last key-signing key is refused.
  const Value csk_state = Value::Object({{"zone", Value::String(name)},
                                         {"role", Value::String("csk")},
                                         {"algorithm", Value::String("ECDSAP256SHA256")},
                                         {"active", Value::Bool(true)},
                                         {"published", Value::Bool(true)},
                                         {"id", Value::String(first_id)}});
  struct Case {
    const char* name;
    Value planned;
  };
  // Each row changes one of the two settings the key needs to count. The ZSK added above is active
  // and published too, but it doesn't help, since it can't take over the key-signing part.
  const Case kCases[] = {
      {"deactivate", csk_state.With("active", Value::Bool(false))},
      {"unpublish", csk_state.With("published", Value::Bool(false))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResourceData d(&key_.attributes, csk_state, c.planned);
    auto refused = ResourcePDNSCryptokeyUpdate(d, *client_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("last active, published key-signing key"),
              std::string::npos)
        << refused.error().message();
    // After the refusal the data must show the prior values again; had the planned ones stayed,
    // the host would record a change the server never made.
    EXPECT_TRUE(d.Get(kCryptokeyActive) && d.Get(kCryptokeyPublished)) << "the state keeps the key";
  }
  signed_answer("refusals changed nothing");

  // With a second KSK the first may go.
  Value ksk = Apply(Value(), Key(name, "ksk"), &status);
  // The new KSK has to be there, active and published, before the delete below, which would
  // otherwise concern the zone's last key-signing key.
  ASSERT_TRUE(status) << status.error().message();
  // A delete has the prior state and null planned values.
  ResourceData old_csk(&key_.attributes, csk_state, Value());
  ASSERT_TRUE(ResourcePDNSCryptokeyDelete(old_csk, *client_));
  signed_answer("first key gone");
  // Still built from the old state, as a host would after the key disappeared: the read succeeds
  // and clears the ID instead of failing.
  ResourceData read(&key_.attributes, csk_state, Value());
  ASSERT_TRUE(ResourcePDNSCryptokeyRead(read, *client_));
  EXPECT_EQ(read.Id(), "") << "a key that is gone leaves the state";
  // The server lists this key as csk as well, so the role in the state must survive the read as
  // long as it fits the key's flags.
  ResourceData ksk_read(&key_.attributes, ksk, Value());
  ASSERT_TRUE(ResourcePDNSCryptokeyRead(ksk_read, *client_));
  EXPECT_EQ(ksk_read.Get(kCryptokeyRole), "ksk") << "kept: its flags are the key's";
  EXPECT_EQ(ksk_read.Get(kCryptokeyDNSKey), ksk.Get("dnskey").str());

  // Off again: the keys go with it.
  auto zone_state = [&](bool dnssec, const char* nsec3param) {
    // A full zone state in which only dnssec and nsec3param vary, so the update below sees no
    // other difference.
    return Value::Object({{"name", Value::String(name)},
                          {"kind", Value::String("Native")},
                          {"account", Value::String("")},
                          {"soa_edit_api", Value::String("")},
                          {"dnssec", Value::Bool(dnssec)},
                          {"nsec3param", Value::String(nsec3param)},
                          {"nsec3narrow", Value::Bool(false)},
                          {"presigned", Value::Bool(false)},
                          {"id", Value::String(name)}});
  };
  // The NSEC3 parameters are cleared together with dnssec, as an unsigned zone has none.
  ResourceData off(&zone_.attributes, zone_state(true, "1 0 0 -"), zone_state(false, ""));
  ASSERT_TRUE(ResourcePDNSZoneUpdate(off, *client_));
  EXPECT_FALSE(off.Get(kZoneDNSSec));
  auto unsigned_answer = support::DnsQuery(pdns_->dns_port(), name, "DNSKEY");
  ASSERT_TRUE(unsigned_answer) << unsigned_answer.error().message();
  EXPECT_TRUE(unsigned_answer->OfType("DNSKEY").empty());
  // The KSK was never deleted through its resource; the server removed it with the signing, and
  // the read has to notice that.
  ResourceData ksk_gone(&key_.attributes, ksk, Value());
  ASSERT_TRUE(ResourcePDNSCryptokeyRead(ksk_gone, *client_));
  EXPECT_EQ(ksk_gone.Id(), "");
  // The delete starts from the state the update left, not from the one planned for it.
  ResourceData deleted(&zone_.attributes, off.state(), Value());
  ASSERT_TRUE(ResourcePDNSZoneDelete(deleted, *client_));
}

// On a backend that keeps no keys the server refuses a signed zone but leaves it behind empty
// (4.7.3); the create deletes it and says so.
TEST(UnsignedBackendTest, ASignedCreateLeavesNoEmptyZone) {
  // Shared() without arguments gives the server on which signing a zone fails.
  auto pdns = support::PdnsServer::Shared();
  ASSERT_TRUE(pdns) << pdns.error().message();
  auto client = NewClient((*pdns)->url(), (*pdns)->api_key(), {});
  ASSERT_TRUE(client) << client.error().message();
  const std::string name = support::UniqueZone("keys-unsigned");

  // First the bare API call, to show that the server really leaves a zone behind; without that the
  // second half would prove nothing.
  ZoneInfo raw;
  raw.Name = name;
  raw.Kind = "Native";
  raw.DNSSec = true;
  auto refused = CreateZone(**client, raw);
  ASSERT_EQ(refused.object(), nullptr);
  auto left = LookUpZone(**client, name);
  ASSERT_TRUE(left) << left.error().message();
  ASSERT_TRUE(*left) << "the server leaves the zone it refused";
  // Clears the name, so that the create through the resource starts without the zone.
  ASSERT_TRUE(DeleteZone(**client, name));

  // Declared before the data below, which keeps a pointer to its attributes.
  const schema::Resource zone = ResourcePDNSZone();
  ResourceData d(&zone.attributes, Value(),
                 Value::Object({{"name", Value::String(name)},
                                {"kind", Value::String("Native")},
                                {"account", Value::String("")},
                                {"soa_edit_api", Value::String("")},
                                {"dnssec", Value::Bool(true)},
                                {"id", Value::Unknown()}}));
  auto created = ResourcePDNSZoneCreate(d, **client);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("the empty zone " + name +
                                           " that the server left behind was deleted"),
            std::string::npos)
      << created.error().message();
  // No ID, so the host records no zone from the failed create.
  EXPECT_EQ(d.Id(), "");
  // Asks the server itself, as the message alone doesn't prove the deletion.
  auto none = ZoneExists(**client, name);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace powerdns
