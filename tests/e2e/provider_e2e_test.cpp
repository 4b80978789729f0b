// The whole program under a host: the built executable launched as the host launches it, called
// over gRPC, against the real PowerDNS server (on each backend) and against the scripted one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/host_calls.h"
#include "support/pdns_server.h"
#include "support/scripted_server.h"
#include "support/test_certs.h"
#include "support/unique_zone.h"

namespace e2e {
namespace {

// Checks the provider from its schema to the end of an object's life, by comparing complete
// answers with expected ones. The helpers at the top flatten a schema into text rows, so a whole
// schema can be compared as one list. The fixture pairs a real server with a newly launched host,
// and its tests configure that host themselves before working on resources. State and private data
// from one call are passed to the next, as a host would do. The last tests use a scripted server
// instead, whose canned answers make exact error texts and request sequences checkable.
std::string schemaRow(const vnplugin5::Schema::Attribute& a) {
  std::string row = a.name() + " " + a.type();
  if (a.required()) row += " required";
  if (a.optional()) row += " optional";
  if (a.computed()) row += " computed";
  if (a.sensitive()) row += " sensitive";
  if (!a.description().empty()) row += " | " + a.description();
  return row;
}

// The attributes of a block, then each nested block and its attributes, `prefix` before each.
void appendRows(const vnplugin5::Schema::Block& block, const std::string& prefix, Strings& rows) {
  // Rows keep the order of the schema message, so the expected lists below check the order of
  // attributes as well as their content.
  for (const auto& a : block.attributes()) rows.push_back(prefix + schemaRow(a));
  for (const auto& nested : block.block_types()) {
    // A nested block gets a row of its own ahead of its attributes, for example "ignore block SET
    // min_items 0".
    rows.push_back(absl::StrFormat(
        "%s%s block %s min_items %d", prefix, nested.type_name(),
        vnplugin5::Schema::NestedBlock::NestingMode_Name(nested.nesting()), nested.min_items()));
    // The block's name joins the prefix, so attribute `name` of block `ignore` becomes
    // "ignore.name", and deeper nesting would add further parts.
    appendRows(nested.block(), prefix + nested.type_name() + ".", rows);
  }
}

// Uses EXPECT rather than ASSERT because ASSERT needs a void function; a wrong version is reported
// and the rows are still returned.
Strings schemaRows(const vnplugin5::Schema& schema) {
  EXPECT_EQ(schema.version(), 0);
  EXPECT_EQ(schema.block().version(), 0);
  Strings rows;
  appendRows(schema.block(), "", rows);
  return rows;
}

// Launches one host per environment and compares the full schema each time. The environment may
// change the flags of the provider's own key and URL attributes, while the resource schemas must
// stay the same.
TEST(SchemaE2eTest, TheSchemaTableWithAndWithoutEnvironment) {
  // One entry is one row. Adjacent literals without a comma between them join into a single row,
  // so the soa_edit_api text spanning several lines is one entry; a stray comma there would split
  // it and fail the comparison.
  const Strings kZone = {
      R"(account "string" optional)",
      R"(api_rectify "bool" optional computed)",
      R"(catalog "string" optional computed)",
      R"(dnssec "bool" optional computed)",
      R"(id "string" optional computed)",
      R"(kind "string" required)",
      R"(master_tsig_key_ids ["set","string"] optional)",
      R"(masters ["set","string"] optional)",
      R"(name "string" required)",
      R"(nameservers ["set","string"] optional)",
      R"(nsec3narrow "bool" optional computed)",
      R"(nsec3param "string" optional computed)",
      R"(presigned "bool" computed)",
      R"(slave_tsig_key_ids ["set","string"] optional)",
      R"(soa_edit_api "string" optional computed | How the server changes the SOA serial on each )"
      R"(change through the API; when not set, the server's default (DEFAULT on PowerDNS 4.7 to )"
      R"(5.1), and EPOCH for a Producer, whose serial the server raises to the epoch at each )"
      R"(member change. "" leaves the serial as it is.)",
  };

  // Laid out in two columns but read across: active, algorithm, bits, cds and so on, the same
  // alphabetical order as the other lists.
  const Strings kCryptokey = {
      R"(active "bool" optional)",          R"(algorithm "string" required)",
      R"(bits "number" optional computed)", R"(cds ["set","string"] computed)",
      R"(dnskey "string" computed)",        R"(ds ["set","string"] computed)",
      R"(id "string" optional computed)",   R"(published "bool" optional)",
      R"(role "string" required)",          R"(zone "string" required)",
  };
  // The comment attribute is both optional and computed: left unset, it takes what the server
  // holds, while an empty string asks for no comment.
  const Strings kRecord = {
      R"(comment "string" optional computed | The server's comment on the record set, changed )"
      R"(in place without touching its records; "" for none. When not set, the server's )"
      R"(comments are left as they are; several read as one text, joined by newlines, and a )"
      R"(change writes one.)",
      R"(disabled_records ["set","string"] optional | Records of the set that the server keeps )"
      R"(but does not serve, as contents like those of records.)",
      R"(id "string" optional computed)",
      R"(name "string" required)",
      R"(records ["set","string"] required)",
      R"(set_ptr "bool" optional | For A and AAAA records, if true, create corresponding PTR.)",
      R"(ttl "number" required)",
      R"(type "string" required)",
      R"(zone "string" required)",
  };
  // Sets of objects go out as nested blocks of SET nesting.
  const Strings kZoneRecords = {
      R"(id "string" optional computed)",
      R"(ignore_dnssec_records "bool" optional | Leave DNSKEY, CDS, CDNSKEY, RRSIG, NSEC, NSEC3 )"
      R"(and NSEC3PARAM sets alone: the signer's data.)",
      R"(max_delete_percent "number" optional | The largest share of the zone's record sets, in )"
      R"(percent, that one plan may delete.)",
      R"(zone "string" required | The zone whose record sets the object holds, all of them but )"
      R"(the apex SOA and those ignored.)",
      "ignore block SET min_items 0",
      R"(ignore.name "string" optional | Owner names left alone: a name, "*" standing for any )"
      R"(run of characters; any name when not set.)",
      R"(ignore.type "string" optional | The type left alone; any when not set.)",
      "record_set block SET min_items 0",
      R"(record_set.comment "string" optional | The server's comment on the set, changed in )"
      R"(place without touching its records; none when not set. Several read as one text, )"
      R"(joined by newlines.)",
      R"(record_set.disabled_records ["set","string"] optional | Records the server keeps but )"
      R"(does not serve.)",
      R"(record_set.name "string" required)",
      R"(record_set.records ["set","string"] optional)",
      R"(record_set.ttl "number" required)",
      R"(record_set.type "string" required)",
  };
  // The flags come in the fixed order schemaRow writes them, so "sensitive" stands after
  // "computed" and before the description.
  const Strings kTSIGKey = {
      R"(algorithm "string" required)",
      R"(id "string" optional computed)",
      R"(key "string" optional computed sensitive | The secret in base64; generated by the server when )"
      R"(left out)",
      R"(name "string" required)",
  };
  const Strings kZoneMetadata = {
      R"(id "string" optional computed)",
      R"(kind "string" required)",
      R"(values ["set","string"] required)",
      R"(zone "string" required)",
  };
  // One environment for the launched process, with the flag it should give to api_key and to
  // server_url.
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    const char* key_flag;
    const char* url_flag;
  };
  // A variable set to the empty string counts as not set, so "empty" expects the same flags as
  // "unset". Setting one variable relaxes its own attribute and leaves the other required.
  const Case kCases[] = {
      {"unset", {}, "required", "required"},
      {"empty", {{"PDNS_API_KEY", ""}, {"PDNS_SERVER_URL", ""}}, "required", "required"},
      {"key set", {{"PDNS_API_KEY", "from-env"}}, "optional", "required"},
      {"url set", {{"PDNS_SERVER_URL", "http://127.0.0.1:1"}}, "required", "optional"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The environment is given at launch, so each case needs a process of its own.
    auto host = Host::Launch(c.env);
    ASSERT_TRUE(host) << host.error().message();
    // Asked for without configuring the provider first; the schema must be available with no key
    // or URL at hand.
    auto resp = (*host)->GetSchema();
    EXPECT_EQ(resp.diagnostics_size(), 0);
    EXPECT_EQ(resp.data_source_schemas_size(), 0);
    // The two rows built from the case's flags are the ones that vary; the other five are the same
    // in each case.
    EXPECT_EQ(schemaRows(resp.provider()),
              (Strings{std::string(R"(api_key "string" )") + c.key_flag +
                           " sensitive | REST API authentication key",
                       R"(ca_certificate "string" optional | Content or path of a Root CA to be )"
                       R"(used to verify PowerDNS's SSL certificate)",
                       R"(flush_api_key "string" optional sensitive | API key of the flush )"
                       R"(servers; api_key when not set)",
                       R"(flush_servers ["set","string"] optional | API URLs of other servers on )"
                       R"(this server's database, whose caches every change to a zone flushes)",
                       R"(insecure_https "bool" optional | Disable verification of the )"
                       R"(PowerDNS server's TLS certificate)",
                       R"(server_id "string" optional | The server ID in the API's paths )"
                       R"((/servers/ID/...))",
                       std::string(R"(server_url "string" )") + c.url_flag +
                           " | Location of PowerDNS server"}));
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_zone_records")), kZoneRecords);
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_cryptokey")), kCryptokey);
    // Together with the six lookups by name, this count shows that no further resource type is
    // offered.
    ASSERT_EQ(resp.resource_schemas_size(), 6);
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_zone")), kZone);
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_record")), kRecord);
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_tsigkey")), kTSIGKey);
    EXPECT_EQ(schemaRows(resp.resource_schemas().at("powerdns_zone_metadata")), kZoneMetadata);
    EXPECT_EQ((*host)->plugin().Shutdown(), 0);
  }
}

// Gives a test a running server and a host of its own. The provider is left unconfigured, so that
// a test can look at the prepare step by itself or configure first.
class PowerDnsE2eTest : public ::testing::TestWithParam<support::ServerOptions> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests use both members
  // without checking them for null.
  void SetUp() override {
    auto pdns = support::PdnsServer::Shared(GetParam());
    ASSERT_TRUE(pdns) << pdns.error().message();
    pdns_ = *pdns;
    auto host = Host::Launch({});
    ASSERT_TRUE(host) << host.error().message();
    host_ = std::move(*host);
    // Done before the tests build a configuration holding the key.
    host_->WatchSecret(pdns_->api_key());
    host_->GetSchema();
  }

  // The host's configuration: key and URL given, the other two left null.
  Value config() const {
    return Object(ConfigType(),
                  {{"api_key", Str(pdns_->api_key())}, {"server_url", Str(pdns_->url())}});
  }

  // Borrowed, not owned: it points to the server that Shared handed out.
  const support::PdnsServer* pdns_ = nullptr;
  // Owned by the fixture object. GoogleTest builds a new one for each test, so configuration does
  // not carry over from one test to another.
  std::unique_ptr<Host> host_;
};

// Covers every supported server version on both backends, where the concurrency tests take just
// the oldest and the newest.
INSTANTIATE_TEST_SUITE_P(Servers, PowerDnsE2eTest,
                         ::testing::ValuesIn(support::Servers({support::Backend::kSqlite3,
                                                               support::Backend::kPostgresql},
                                                              support::kEveryVersion)),
                         support::ServerParamName());

// Calls the RPC directly, because the prepared configuration itself is under test and
// PrepareAndConfigure hands back diagnostics alone. The provider is not configured in this test.
TEST_P(PowerDnsE2eTest, PrepareFillsTheDefaults) {
  vnplugin5::PrepareProviderConfig::Request req;
  req.mutable_config()->set_msgpack(Encode(config(), ConfigType()));
  auto resp = host_->Call(&vnplugin5::Provider::Stub::PrepareProviderConfig, req);
  EXPECT_EQ(Summaries(resp.diagnostics()), Strings{});
  const Value prepared = Decode(resp.prepared_config().msgpack(), ConfigType());
  // Neither this attribute nor ca_certificate was configured; preparing replaces their nulls with
  // false and an empty string, and leaves the given values as they are.
  EXPECT_EQ(prepared.Get("insecure_https"), Value::Bool(false));
  EXPECT_EQ(prepared.Get("ca_certificate"), Str(""));
  EXPECT_EQ(prepared.Get("server_url"), Str(pdns_->url()));
  EXPECT_TRUE(prepared.Get("api_key") == config().Get("api_key"));  // never printed

  // Without a key in the configuration or the environment.
  req.mutable_config()->set_msgpack(Encode(config().With("api_key", Value::Null()), ConfigType()));
  resp = host_->Call(&vnplugin5::Provider::Stub::PrepareProviderConfig, req);
  // The host was launched without a key in its environment, so a null key has no source left and
  // the schema's "required" takes effect.
  EXPECT_EQ(Summaries(resp.diagnostics()), Strings{"E: \"api_key\": required field is not set"});
  // The configuration is returned even beside an error.
  EXPECT_TRUE(resp.has_prepared_config());
}

// Takes one zone and one record set through create, refresh, import, unchanged plans, an update
// and destroy. The steps depend on each other: states and private data from earlier answers feed
// later calls, and created_zone is the reference for what the server should hold.
TEST_P(PowerDnsE2eTest, LifeOfAZoneAndARecordSet) {
  ASSERT_EQ(host_->PrepareAndConfigure(config()), Strings{});
  const std::string zone_name = support::UniqueZone("life");
  const Type zt = ZoneType();
  const Type rt = RecordType();

  // Zone: validate, plan, apply.
  const Value zone_config =
      Object(zt, {{"name", Str(zone_name)},
                  {"kind", Str("Native")},
                  {"nameservers", StrSet({"ns1.example.net.", "ns2.example.net."})},
                  {"soa_edit_api", Str("DEFAULT")}});
  EXPECT_EQ(host_->Validate("powerdns_zone", zone_config), Strings{});
  // A null prior state makes this a create, and there is no private data yet.
  Planned zone_plan = host_->Plan("powerdns_zone", kNull, zone_config, "");
  ASSERT_EQ(zone_plan.diags, Strings{});
  EXPECT_TRUE(zone_plan.legacy);
  // The planned private data has to be handed on to Apply, which answers "null" in its place.
  EXPECT_EQ(zone_plan.priv, R"({"_new_extra_shim":{}})");
  // The attributes that force a replacement are listed even for a create. `kind` is not among
  // them, in line with the update in place further down.
  EXPECT_EQ(zone_plan.replace, (Strings{"id", "name", "nameservers"}));
  const Value planned_zone = Decode(zone_plan.state, zt);
  // Not configured: the plan already fills in the default "admin", so the account is known before
  // the apply.
  EXPECT_EQ(planned_zone.Get("account"), Str("admin"));
  // Unknown rather than null: the value is promised, and the apply has to settle it.
  EXPECT_TRUE(planned_zone.Get("id").is_unknown());

  Applied zone = host_->Apply("powerdns_zone", kNull, zone_plan.state, zone_plan.priv);
  ASSERT_EQ(zone.diags, Strings{});
  EXPECT_EQ(zone.priv, "null");
  EXPECT_TRUE(zone.legacy);
  // Must equal the plan except for seven attributes that the apply settles: the id, which is the
  // zone name, and six settings of the server. This value is compared again after the refresh, the
  // import and the change of kind.
  const Value created_zone = Decode(zone.state, zt);
  // Checks the plan, not the created zone. These must be unknown, because a guessed value in the
  // plan would clash with whatever the server then answers.
  EXPECT_TRUE(planned_zone.Get("dnssec").is_unknown());
  EXPECT_TRUE(planned_zone.Get("catalog").is_unknown());
  EXPECT_TRUE(planned_zone.Get("api_rectify").is_unknown());
  // The server's signing and replication settings arrive with the create.
  EXPECT_EQ(created_zone, planned_zone.With("id", Str(zone_name))
                              .With("dnssec", Value::Bool(false))
                              .With("nsec3param", Str(""))
                              .With("nsec3narrow", Value::Bool(false))
                              .With("presigned", Value::Bool(false))
                              .With("catalog", Str(""))
                              .With("api_rectify", Value::Bool(false)));

  // Record set: plan, apply.
  const Value record_config = Object(rt, {{"zone", Str(zone_name)},
                                          {"name", Str("www." + zone_name)},
                                          {"type", Str("A")},
                                          {"ttl", Value::Int(300)},
                                          {"records", StrSet({"192.0.2.1", "192.0.2.2"})}});
  EXPECT_EQ(host_->Validate("powerdns_record", record_config), Strings{});
  Planned record_plan = host_->Plan("powerdns_record", kNull, record_config, "");
  ASSERT_EQ(record_plan.diags, Strings{});
  // TTL and records are not listed, so changing them does not replace the record set; its zone,
  // name and type make up its identity.
  EXPECT_EQ(record_plan.replace, (Strings{"id", "name", "type", "zone"}));
  Applied record = host_->Apply("powerdns_record", kNull, record_plan.state, record_plan.priv);
  ASSERT_EQ(record.diags, Strings{});
  const std::string record_id = "www." + zone_name + ":::A";
  // The configuration plus the id is the whole result. The optional attributes left out, such as
  // comment and disabled_records, stay null and do not turn into empty values.
  EXPECT_EQ(Decode(record.state, rt), record_config.With("id", Str(record_id)));

  // Refresh both: what the server holds.
  auto zone_read = host_->Refresh("powerdns_zone", zone.state, zone.priv);
  ASSERT_EQ(zone_read.diags, Strings{});
  ASSERT_TRUE(zone_read.state);
  EXPECT_EQ(zone_read.priv, "null");
  // The refresh must reproduce the created object exactly; a difference here would show up as
  // drift in the next plan.
  EXPECT_EQ(Decode(*zone_read.state, zt), created_zone);
  auto record_read = host_->Refresh("powerdns_record", record.state, record.priv);
  ASSERT_EQ(record_read.diags, Strings{});
  ASSERT_TRUE(record_read.state);
  EXPECT_EQ(Decode(*record_read.state, rt), Decode(record.state, rt));

  // Import both, then refresh the imported objects.
  auto zone_import = host_->Import("powerdns_zone", zone_name);
  ASSERT_EQ(Summaries(zone_import.diagnostics()), Strings{});
  ASSERT_EQ(zone_import.imported_resources_size(), 1);
  EXPECT_EQ(zone_import.imported_resources(0).type_name(), "powerdns_zone");
  EXPECT_EQ(zone_import.imported_resources(0).private_(), R"({"schema_version":"0"})");
  const std::string imported_zone = zone_import.imported_resources(0).state().msgpack();
  // A zone import answers with nothing but the id set; the rest is left to the refresh that
  // follows.
  EXPECT_EQ(Decode(imported_zone, zt), Object(zt, {{"id", Str(zone_name)}}));
  auto zone_after_import =
      host_->Refresh("powerdns_zone", imported_zone, R"({"schema_version":"0"})");
  ASSERT_TRUE(zone_after_import.state);
  // Starting from the id alone, the refresh has to rebuild the object from the server, including
  // the nameservers and the account.
  EXPECT_EQ(Decode(*zone_after_import.state, zt), created_zone);

  // A record set is found by zone and id together, so its import ID is a JSON object, where a
  // zone's is the plain name.
  const std::string import_id = R"({"zone":")" + zone_name + R"(","id":")" + record_id + R"("})";
  auto record_import = host_->Import("powerdns_record", import_id);
  ASSERT_EQ(Summaries(record_import.diagnostics()), Strings{});
  ASSERT_EQ(record_import.imported_resources_size(), 1);
  // Unlike the zone, an imported record set is complete at once, with no refresh needed.
  EXPECT_EQ(Decode(record_import.imported_resources(0).state().msgpack(), rt),
            record_config.With("id", Str(record_id)));  // set_ptr stays null

  // Plans with no change: the prior state and private come back byte for byte.
  for (const auto& [kind, what] : {std::pair{"Native", "same kind"}, {"native", "case only"}}) {
    SCOPED_TRACE(what);
    // The proposed object is the configuration plus the id, so computed attributes such as dnssec
    // are null in it; the plan has to take them from the prior state. In the second round "native"
    // against the stored "Native" must not count as a change.
    Planned same =
        host_->Plan("powerdns_zone", *zone_read.state,
                    zone_config.With("id", Str(zone_name)).With("kind", Str(kind)), zone_read.priv);
    EXPECT_EQ(same.diags, Strings{});
    // Compared as raw bytes, so even an equal value encoded differently would fail.
    EXPECT_EQ(same.state, *zone_read.state);
    EXPECT_EQ(same.priv, zone_read.priv);
    EXPECT_EQ(same.replace, Strings{});
  }
  Planned same_record = host_->Plan("powerdns_record", *record_read.state,
                                    record_config.With("id", Str(record_id)), record_read.priv);
  EXPECT_EQ(same_record.state, *record_read.state);
  EXPECT_EQ(same_record.priv, record_read.priv);
  EXPECT_EQ(same_record.replace, Strings{});

  // Change of kind: an update in place.
  Planned change = host_->Plan("powerdns_zone", *zone_read.state,
                               zone_config.With("id", Str(zone_name)).With("kind", Str("Master")),
                               zone_read.priv);
  ASSERT_EQ(change.diags, Strings{});
  EXPECT_EQ(change.replace, Strings{});
  // Just the kind differs. The computed settings keep their known values and do not become unknown
  // again because of the update.
  EXPECT_EQ(Decode(change.state, zt), created_zone.With("kind", Str("Master")));
  // A prior state that is not null makes this an update of the existing zone.
  Applied changed = host_->Apply("powerdns_zone", *zone_read.state, change.state, change.priv);
  ASSERT_EQ(changed.diags, Strings{});
  // Reads the zone back, since the apply's own answer could repeat the plan without the server
  // having changed.
  auto after_change = host_->Refresh("powerdns_zone", changed.state, changed.priv);
  ASSERT_TRUE(after_change.state);
  EXPECT_EQ(Decode(*after_change.state, zt), created_zone.With("kind", Str("Master")));

  // Destroy both; a refresh then finds nothing.
  Applied record_gone = host_->Destroy("powerdns_record", *record_read.state, record_read.priv);
  EXPECT_EQ(record_gone.diags, Strings{});
  EXPECT_EQ(record_gone.state, kNull);
  // With the object gone, its private data is empty and the legacy flag is not set, unlike after a
  // create.
  EXPECT_EQ(record_gone.priv, "");
  EXPECT_FALSE(record_gone.legacy);
  // Refreshes from the state held before the destroy. An object that no longer exists is answered
  // with a null state and no diagnostic, which lets a host plan its creation again.
  auto record_after = host_->Refresh("powerdns_record", *record_read.state, record_read.priv);
  EXPECT_EQ(record_after.diags, Strings{});
  EXPECT_EQ(record_after.state, kNull);

  // The record set was destroyed first, while its zone still existed. The state used here is the
  // one read after the change of kind, the latest the server confirmed.
  Applied zone_gone = host_->Destroy("powerdns_zone", *after_change.state, after_change.priv);
  EXPECT_EQ(zone_gone.diags, Strings{});
  EXPECT_EQ(zone_gone.state, kNull);
  auto zone_after = host_->Refresh("powerdns_zone", *after_change.state, "null");
  EXPECT_EQ(zone_after.diags, Strings{});
  EXPECT_EQ(zone_after.state, kNull);
  // The private data passed in comes back even though the state is null.
  EXPECT_EQ(zone_after.priv, "null");

  EXPECT_EQ(host_->plugin().Shutdown(), 0);
}

// The server stores AAAA contents in its own form (2001:DB8::0001 as 2001:db8::1): the apply
// answers the planned set, the refresh keeps it, and the next plan changes nothing. A state that
// holds the server's form (an earlier version's refresh wrote it) plans one update in place.
TEST_P(PowerDnsE2eTest, ServersOwnFormOfAContentKeepsTheUsersSpelling) {
  ASSERT_EQ(host_->PrepareAndConfigure(config()), Strings{});
  const std::string zone_name = support::UniqueZone("form");
  Applied zone = host_->Create(
      "powerdns_zone", Object(ZoneType(), {{"name", Str(zone_name)}, {"kind", Str("Native")}}));
  ASSERT_EQ(zone.diags, Strings{});
  // The address is written in upper case with a padded last group, so it differs as text from the
  // server's form while naming the same address.
  const Value config = Object(RecordType(), {{"zone", Str(zone_name)},
                                             {"name", Str("v6." + zone_name)},
                                             {"type", Str("AAAA")},
                                             {"ttl", Value::Int(60)},
                                             {"records", StrSet({"2001:DB8::0001"})}});
  Applied record = host_->Create("powerdns_record", config);
  ASSERT_EQ(record.diags, Strings{});
  // The planned spelling must survive the apply, or the host would see a result that differs from
  // its plan.
  EXPECT_EQ(Decode(record.state, RecordType()).Get("records"), StrSet({"2001:DB8::0001"}));

  auto read = host_->Refresh("powerdns_record", record.state, record.priv);
  ASSERT_TRUE(read.state);
  const Value refreshed = Decode(*read.state, RecordType());
  // The server now holds 2001:db8::1. The refresh recognises it as the same content and keeps the
  // spelling from the prior state.
  EXPECT_EQ(refreshed.Get("records"), StrSet({"2001:DB8::0001"}));
  // What a host proposes for an unchanged configuration: the configured values plus the id already
  // known.
  const Value proposed = config.With("id", Str("v6." + zone_name + ":::AAAA"));
  Planned again = host_->Plan("powerdns_record", *read.state, proposed, read.priv);
  EXPECT_EQ(again.diags, Strings{});
  EXPECT_EQ(again.replace, Strings{});
  EXPECT_EQ(Decode(again.state, RecordType()), refreshed);

  // Builds by hand a state holding the server's spelling, with everything else as refreshed.
  const Value earlier = refreshed.With("records", StrSet({"2001:db8::1"}));
  // Here the prior state and the configuration differ in spelling, and the plan moves to the
  // user's. This plan is not applied; the destroy below works from the state that was really read.
  Planned update = host_->Plan("powerdns_record", Encode(earlier, RecordType()), proposed, "null");
  EXPECT_EQ(update.replace, Strings{});
  EXPECT_EQ(Decode(update.state, RecordType()).Get("records"), StrSet({"2001:DB8::0001"}));

  EXPECT_EQ(host_->Destroy("powerdns_record", *read.state, read.priv).diags, Strings{});
  EXPECT_EQ(host_->Destroy("powerdns_zone", zone.state, zone.priv).diags, Strings{});
}

// Exact messages for input refused before anything is written. No zone is created here, so
// z.example. need not exist on the server.
TEST_P(PowerDnsE2eTest, ValidationAndImportFindings) {
  ASSERT_EQ(host_->PrepareAndConfigure(config()), Strings{});
  // The fractional TTL is the one fault in this configuration, so one finding is expected.
  const Value record = Object(RecordType(), {{"zone", Str("z.example.")},
                                             {"name", Str("www.z.example.")},
                                             {"type", Str("A")},
                                             {"ttl", Value::Num(schema::Number(300.5))},
                                             {"records", StrSet({"192.0.2.1"})}});
  EXPECT_EQ(host_->Validate("powerdns_record", record),
            Strings{"E: ttl: must be a whole number, got 300.5"});
  // Corrects the TTL to 300 so that the id is the sole finding. The schema marks id as optional
  // and computed, yet setting it in a configuration is refused; the space between the two colons
  // is where an attribute path would stand.
  EXPECT_EQ(
      host_->Validate("powerdns_record", record.With("ttl", Value::Int(300)).With("id", Str("x"))),
      Strings{"E: : invalid or unknown key: id"});
  // An empty import ID names no zone, so the result has no object in it, and that is reported as
  // an error rather than returned as an empty list.
  EXPECT_EQ(Summaries(host_->Import("powerdns_zone", "").diagnostics()),
            Strings{"E: nil entry in ImportState results. This is always a bug with\n"
                    "the resource that is being imported. Please report this as\n"
                    "a bug to Varnel."});
  // "null" is well-formed JSON but holds no zone, so the answer is the message explaining the
  // expected form, not a parse error.
  EXPECT_EQ(Summaries(host_->Import("powerdns_record", "null").diagnostics()),
            Strings{"E: missing zone name in input data; the import ID is a JSON object "
                    R"({"zone": "ZONE", "id": "NAME:::TYPE"}, as {"zone": "example.com.", )"
                    R"("id": "www.example.com.:::A"})"});
}

// Exact error diagnostics need exact answers: the scripted server gives them.
TEST(ScriptedE2eTest, VersionRequestAnswered500) {
  support::ScriptedServer server;
  // Answers are handed out in the order queued. Configuring sends two requests: the first gets
  // this empty list, and the second, for the version, gets the 500.
  server.Enqueue({.status = 200, .headers = {}, .body = "[]"});
  server.Enqueue({.status = 500, .headers = {}, .body = "database gone"});
  auto host = Host::Launch({});
  ASSERT_TRUE(host) << host.error().message();
  (*host)->GetSchema();
  // The status and the response body are both carried into the diagnostic, after the prefixes for
  // setting up and creating the client.
  EXPECT_EQ((*host)->PrepareAndConfigure(
                Object(ConfigType(), {{"api_key", Str("k")}, {"server_url", Str(server.url())}})),
            Strings{"E: Error setting up PowerDNS client: Error while creating client: Invalid "
                    "response code from server: '500'. Response body: database gone"});
  // Not configured: a resource call is refused, not crashed on.
  auto applied =
      (*host)->Apply("powerdns_record", kNull,
                     Encode(Object(RecordType(), {{"id", Value::Unknown()}}), RecordType()), "");
  // Fixes the number of diagnostics but not their wording.
  ASSERT_EQ(applied.diags.size(), 1u);
  EXPECT_EQ(applied.state, kNull);
  // A clean exit code shows that the process outlived the refused call.
  EXPECT_EQ((*host)->plugin().Shutdown(), 0);
}

// A ca_certificate naming no file warns at Configure, beside the error when the server's
// certificate then fails; the logged URL has no query, fragment or password.
TEST(ScriptedE2eTest, ConfigureWarnsOfAMissingCAFileAndLogsTheURLWithoutSecrets) {
  // Issues the TLS server's certificate. The plugin is not given this CA, so verification has to
  // fail in the TLS case.
  support::TestCa ca("Test CA");
  support::ScriptedServer plain;
  support::ScriptedServer tls(ca.IssueServer());
  // Both servers answer by path instead of from a queue, so the number and order of requests do
  // not matter here. The version document goes to the server's own path, and other paths get an
  // empty list.
  for (support::ScriptedServer* server : {&plain, &tls}) {
    server->SetHandler([](const support::RecordedRequest& r) {
      return r.path() == "/api/v1/servers/localhost"
                 ? support::ScriptedResponse{.status = 200,
                                             .headers = {},
                                             .body = R"({"version": "4.7.3"})"}
                 : support::ScriptedResponse{.status = 200, .headers = {}, .body = "[]"};
    });
  }
  // Expected word for word in both cases: the warning comes from reading the setting, whether or
  // not the URL uses TLS.
  const std::string warning =
      "W: ca_certificate is neither a readable file nor PEM text (no file at "
      "\"/nonexistent/ca.pem\": No such file or directory): no CA is trusted, so the server's "
      "certificate fails verification unless insecure_https is true";
  // Pairs a server with what is appended to its URL and whether configuring is expected to fail.
  struct Case {
    const char* name;
    support::ScriptedServer* server;
    std::string url_suffix;
    bool fails;
  };
  // The secrets sit in different parts of the URL: query and fragment in the first case, the
  // fragment alone in the second. The password is added to both below.
  const Case kCases[] = {
      {"plain HTTP", &plain, "/?api_key=query-secret#frag-secret", false},
      {"TLS", &tls, "#frag-secret", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.server->url();
    const std::string with_password = url.substr(0, url.find("//") + 2) + "user:pass-secret@" +
                                      url.substr(url.find("//") + 2) + c.url_suffix;
    auto host = Host::Launch({});
    ASSERT_TRUE(host) << host.error().message();
    (*host)->GetSchema();
    const Strings diags = (*host)->PrepareAndConfigure(
        Object(ConfigType(), {{"api_key", Str("k")},
                              {"server_url", Str(with_password)},
                              {"ca_certificate", Str("/nonexistent/ca.pem")}}));
    // Fatal, because diags[1] is read below when a failure is expected: two entries then, the
    // warning alone otherwise.
    ASSERT_EQ(diags.size(), c.fails ? 2u : 1u) << testing::PrintToString(diags);
    EXPECT_EQ(diags[0], warning);
    if (c.fails) {
      // Just the prefix is compared, since the rest describes the certificate failure in words
      // this test does not fix.
      EXPECT_TRUE(diags[1].starts_with("E: Error setting up PowerDNS client: ")) << diags[1];
    }
    EXPECT_EQ((*host)->plugin().Shutdown(), 0);
    // Read after the shutdown, so the search covers what the process wrote up to its end.
    const std::string err = (*host)->plugin().Stderr();
    // Searched for in both cases, so an error about a failed connection must not repeat the URL's
    // secrets either.
    for (const char* secret : {"query-secret", "frag-secret", "pass-secret"}) {
      EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    }
    if (!c.fails) {
      const std::string logged = url.substr(0, url.find("//") + 2) + "xxxxx:xxxxx@" +
                                 url.substr(url.find("//") + 2) + "/\n";
      EXPECT_NE(err.find("[INFO] PowerDNS Client configured for server " + logged),
                std::string::npos)
          << err;
    }
  }
}

// Follows an error document from the server into the diagnostic of a create, and checks which
// request provoked it.
TEST(ScriptedE2eTest, ReplaceAnswered422WithAnErrorDocument) {
  support::ScriptedServer server;
  // The first two answers serve the configuration and the third goes to the write. One request
  // more while configuring would take the 422 and fail the test at the configure step.
  server.Enqueue({.status = 200, .headers = {}, .body = "[]"});
  server.Enqueue({.status = 200, .headers = {}, .body = R"({"version":"4.7.3"})"});
  server.Enqueue(
      {.status = 422,
       .headers = {{"Content-Type", "application/json"}},
       .body = R"({"error": "Record www.z.example./A '300.1': Parsing record content"})"});
  auto host = Host::Launch({});
  ASSERT_TRUE(host) << host.error().message();
  (*host)->GetSchema();
  ASSERT_EQ((*host)->PrepareAndConfigure(
                Object(ConfigType(), {{"api_key", Str("k")}, {"server_url", Str(server.url())}})),
            Strings{});
  Applied applied =
      (*host)->Create("powerdns_record", Object(RecordType(), {{"zone", Str("z.example.")},
                                                               {"name", Str("www.z.example.")},
                                                               {"type", Str("A")},
                                                               {"ttl", Value::Int(300)},
                                                               {"records", StrSet({"300.1"})}}));
  // The diagnostic joins the record set's id, the status and the text of the body's "error" field,
  // which is unpacked from the JSON instead of being quoted raw.
  EXPECT_EQ(
      applied.diags,
      Strings{"E: Failed to create PowerDNS Record: Error creating record set: "
              "www.z.example.:::A: the server answered 422 Unprocessable Content, reason: \"Record "
              "www.z.example./A '300.1': Parsing record content\""});
  // A failed create answers null and no private data, so the host does not record an object that
  // was not made.
  EXPECT_EQ(applied.state, kNull);
  EXPECT_EQ(applied.priv, "");
  auto requests = server.requests();
  // Exactly three: two for configuring and one write, so a 422 is not tried again. It is fatal
  // because requests[2] is read next.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "PATCH");
  // With server_id not configured the path uses "localhost", and the zone keeps its trailing dot.
  EXPECT_EQ(requests[2].target, "/api/v1/servers/localhost/zones/z.example.");
  EXPECT_EQ((*host)->plugin().Shutdown(), 0);
}

}  // namespace
}  // namespace e2e
