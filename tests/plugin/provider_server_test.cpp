/*
 * Drives the provider service through its RPC methods, called directly in the process with a null
 * server context, and checks the protobuf answers. A fake provider forwards its resource callbacks
 * to hooks that each test fills in, so a test decides what create, read or destroy does and then
 * looks at the diagnostics, state and private data that come back. States travel as msgpack; some
 * tests compare decoded values, others the raw bytes, to tell an echo from a re-encoding. Resource
 * calls need a successful Configure first. The last test builds its own provider with nested
 * objects.
 */
#include "plugin/provider_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "protocol/dynamic_value.h"
#include "schema/resource_data.h"
#include "vnplugin5.grpc.pb.h"

namespace schema {
namespace {

// The callbacks of the fake resource, set per test.
struct Hooks {
  CrudFunc create, read, update, del;
  ExistsFunc exists;
  ImportFunc importer;
  // May stay empty; the fake provider checks it before calling.
  std::function<void()> stop;
};

constexpr Key<std::string> kEndpoint{"endpoint"};
constexpr Key<std::string> kName{"name"};
constexpr Key<std::string> kKind{"kind"};
constexpr Key<StringSet> kTags{"tags"};

// "fake_thing" has every callback; "fake_fixed" is the same without update.
std::shared_ptr<const Provider> fakeProvider(Hooks& hooks) {
  // The callbacks below keep pointers or references into `hooks`, so it must outlive the provider.
  // In return, a test can change a hook after the service has been built.
  auto p = std::make_shared<Provider>();
  p->attributes = {Declare(kEndpoint, {.required = true})};
  // The endpoint "bad" is the failing case. Otherwise the endpoint text becomes the Meta, which
  // lets a callback tell which Configure it is running under.
  p->configure = [](ResourceData& d) -> base::Result<Meta> {
    if (d.Get(kEndpoint) == "bad") return base::Fail("cannot connect to bad");
    return Meta::Of(std::make_shared<const std::string>(d.Get(kEndpoint)));
  };
  Resource r;
  // The attributes differ in how they take a change: a new name forces a replacement, while kind
  // ignores case, so "Master" against "master" is no change but "Native" is.
  r.attributes = {
      Declare(kName, {.required = true, .force_new = true}),
      Declare(kKind, {.required = true,
                      .diff_suppress = [](std::string_view, std::string_view o, std::string_view n,
                                          const ResourceData&) { return base::EqualFold(o, n); }}),
      Declare(kTags)};
  // Captures the address of the hook and not its present content, so the hook is looked up at each
  // call.
  auto forward = [](CrudFunc* f) {
    return [f](ResourceData& d, const Meta& m) { return (*f)(d, m); };
  };
  r.create = forward(&hooks.create);
  r.read = forward(&hooks.read);
  r.update = forward(&hooks.update);
  r.del = forward(&hooks.del);
  r.exists = [&hooks](ResourceData& d, const Meta& m) { return hooks.exists(d, m); };
  r.importer = [&hooks](ResourceData& d, const Meta& m) { return hooks.importer(d, m); };
  // The copy has to be made before `r` is moved into the map below.
  Resource fixed = r;
  fixed.update = nullptr;
  p->resources.emplace("fake_thing", std::move(r));
  p->resources.emplace("fake_fixed", std::move(fixed));
  p->stop = [&hooks] {
    if (hooks.stop) hooks.stop();
  };
  return p;
}

// Returns a reference into the object that the Meta holds, so it must not be kept beyond it.
const std::string& metaText(const Meta& m) { return *m.Get<std::string>(); }

Value str(const char* s) { return Value::String(s); }
Value strSet(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return Value::Set(std::move(out));
}

// msgpack of a map whose string entries come in the order given: a form the plugin accepts but
// would never write itself, so an echo can be told from a re-encoding.
std::string mapInOrder(const std::vector<std::pair<std::string, std::optional<std::string>>>& kv) {
  // The short msgpack forms carry the size in the type byte: 0x80 plus the count for a map, 0xa0
  // plus the length for a string, and 0xc0 for nil. One entry id = x becomes 81 a2 'i' 'd' a1 'x'.
  // This holds for up to 15 entries and strings of up to 31 bytes; a larger size would run into
  // the type bits.
  std::string out(1, static_cast<char>(0x80 | kv.size()));
  auto fixstr = [&](const std::string& s) {
    out += static_cast<char>(0xa0 | s.size());
    out += s;
  };
  for (const auto& [k, v] : kv) {
    fixstr(k);
    if (v) {
      fixstr(*v);
    } else {
      out += static_cast<char>(0xc0);
    }
  }
  return out;
}

// Gives each test a fresh, unconfigured service over the fake provider, plus helpers that build a
// request, make the call and return the response. The helpers expect an OK RPC status even when
// the operation fails, because failures are reported as diagnostics inside the response.
class ProviderServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = fakeProvider(hooks_);
    service_ = plugin::NewProviderService(provider_);
    // The factory returns the general grpc::Service; the cast reaches the RPC methods. svc_ only
    // borrows the object, which service_ owns.
    svc_ = dynamic_cast<vnplugin5::Provider::Service*>(service_.get());
    ASSERT_NE(svc_, nullptr);
    // Also fits "fake_fixed", whose attributes are copied from the same resource, so enc and dec
    // serve both.
    type_ = provider_->resources.at("fake_thing").ObjectType();
  }

  std::string enc(const Value& v) const { return protocol::EncodeMsgpack(v, type_); }
  // A decoding error fails the test here and yields null, so a caller that expects null still
  // cannot pass on broken bytes.
  Value dec(const std::string& bytes) const {
    auto v = protocol::DecodeMsgpack(bytes, type_);
    EXPECT_TRUE(v) << v.error().summary;
    return v ? *v : Value::Null();
  }

  // Only `id` may be a null pointer; it then becomes a null value, as for a resource that does not
  // exist yet.
  Value thing(const char* id, const char* name, const char* kind) const {
    return Value::Object({{"id", id ? str(id) : Value::Null()},
                          {"name", str(name)},
                          {"kind", str(kind)},
                          {"tags", Value::Null()}});
  }

  vnplugin5::Configure::Response configure(const char* endpoint) {
    vnplugin5::Configure::Request req;
    req.mutable_config()->set_msgpack(protocol::EncodeMsgpack(
        Value::Object({{"endpoint", str(endpoint)}}), provider_->ConfigType()));
    vnplugin5::Configure::Response resp;
    EXPECT_TRUE(svc_->Configure(nullptr, &req, &resp).ok());
    return resp;
  }

  // The pair of states selects the operation: a null prior state means create, a null planned
  // state means destroy, and two objects mean update.
  vnplugin5::ApplyResourceChange::Response apply(const Value& prior, const Value& planned,
                                                 const char* type = "fake_thing") {
    vnplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type);
    req.mutable_prior_state()->set_msgpack(enc(prior));
    req.mutable_planned_state()->set_msgpack(enc(planned));
    req.set_planned_private(R"({"_new_extra_shim":{}})");
    vnplugin5::ApplyResourceChange::Response resp;
    EXPECT_TRUE(svc_->ApplyResourceChange(nullptr, &req, &resp).ok());
    return resp;
  }

  // `priv` is a parameter so that tests can check that the same text comes back.
  vnplugin5::ReadResource::Response read(const Value& current, const std::string& priv) {
    vnplugin5::ReadResource::Request req;
    req.set_type_name("fake_thing");
    req.mutable_current_state()->set_msgpack(enc(current));
    req.set_private_(priv);
    vnplugin5::ReadResource::Response resp;
    EXPECT_TRUE(svc_->ReadResource(nullptr, &req, &resp).ok());
    return resp;
  }

  // Declared first and therefore destroyed last, because the callbacks inside the provider refer
  // to it.
  Hooks hooks_;
  std::shared_ptr<const Provider> provider_;
  std::unique_ptr<grpc::Service> service_;
  vnplugin5::Provider::Service* svc_ = nullptr;
  Type type_ = Type::String();
};

// Flattens diagnostics into prefixed texts, so that one comparison covers their number, order,
// severity and wording. Whatever is not a warning shows as "E: ".
std::vector<std::string> summaries(
    const google::protobuf::RepeatedPtrField<vnplugin5::Diagnostic>& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back((d.severity() == vnplugin5::Diagnostic::WARNING ? "W: " : "E: ") + d.summary());
  }
  return out;
}
using Strings = std::vector<std::string>;

TEST_F(ProviderServerTest, SchemaOfProviderAndResources) {
  vnplugin5::GetProviderSchema::Request req;
  vnplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(svc_->GetSchema(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(resp.data_source_schemas_size(), 0);
  EXPECT_EQ(resp.provider().version(), 0);
  ASSERT_EQ(resp.provider().block().attributes_size(), 1);
  EXPECT_TRUE(resp.provider().block().attributes(0).required());
  ASSERT_EQ(resp.resource_schemas_size(), 2);
  const auto& block = resp.resource_schemas().at("fake_thing").block();
  EXPECT_EQ(block.version(), 0);
  EXPECT_EQ(block.block_types_size(), 0);
  // Each row joins name, type and flags, so an unexpected flag fails the comparison too. The rows
  // come out sorted by name, unlike the declaration, and include an id that the fake resource
  // never declares.
  Strings rows;
  for (const auto& a : block.attributes()) {
    rows.push_back(a.name() + " " + a.type() + (a.required() ? " required" : "") +
                   (a.optional() ? " optional" : "") + (a.computed() ? " computed" : "") +
                   (a.sensitive() ? " sensitive" : ""));
  }
  EXPECT_EQ(rows, (Strings{R"(id "string" optional computed)", R"(kind "string" required)",
                           R"(name "string" required)", R"(tags ["set","string"] optional)"}));
}

TEST_F(ProviderServerTest, UnknownTypeNamesGetTheirTexts) {
  // The size check does not stop the lambda, so an empty list is answered with an empty text
  // instead of being indexed.
  auto one = [](const auto& diags) {
    EXPECT_EQ(diags.size(), 1);
    return diags.empty() ? std::string() : diags[0].summary();
  };
  // With a configured provider, the refusal for a lacking Configure cannot be the answer in the
  // blocks below.
  configure("ok");
  {
    vnplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("nope");
    vnplugin5::ValidateResourceTypeConfig::Response resp;
    svc_->ValidateResourceTypeConfig(nullptr, &req, &resp);
    EXPECT_EQ(one(resp.diagnostics()), "Provider doesn't support resource: nope");
  }
  {
    vnplugin5::ValidateDataSourceConfig::Request req;
    req.set_type_name("nope");
    vnplugin5::ValidateDataSourceConfig::Response resp;
    svc_->ValidateDataSourceConfig(nullptr, &req, &resp);
    EXPECT_EQ(one(resp.diagnostics()), "Provider doesn't support data source: nope");
  }
  {
    vnplugin5::ReadDataSource::Request req;
    req.set_type_name("nope");
    vnplugin5::ReadDataSource::Response resp;
    svc_->ReadDataSource(nullptr, &req, &resp);
    EXPECT_EQ(one(resp.diagnostics()), "unknown data source: nope");
    EXPECT_FALSE(resp.has_state());
  }
  {
    vnplugin5::ImportResourceState::Request req;
    req.set_type_name("nope");
    vnplugin5::ImportResourceState::Response resp;
    svc_->ImportResourceState(nullptr, &req, &resp);
    EXPECT_EQ(one(resp.diagnostics()), "unknown resource type: nope");
  }
  {
    vnplugin5::PlanResourceChange::Request req;
    req.set_type_name("nope");
    vnplugin5::PlanResourceChange::Response resp;
    svc_->PlanResourceChange(nullptr, &req, &resp);
    EXPECT_EQ(one(resp.diagnostics()), "unknown resource type: nope");
    // Set in the plan answer even though the type name was refused.
    EXPECT_TRUE(resp.legacy_type_system());
  }
  EXPECT_EQ(one(apply(Value::Null(), Value::Null(), "nope").diagnostics()),
            "unknown resource type: nope");
}

TEST_F(ProviderServerTest, ResourceCallsBeforeConfigureAreRefused) {
  bool ran = false;
  // Create, read and exists all set the same flag, so it stays false only if none of them is
  // reached.
  hooks_.create = hooks_.read = [&](ResourceData&, const Meta&) -> base::Status {
    ran = true;
    return base::Ok();
  };
  // Assigns the flag and returns its new value, true.
  hooks_.exists = [&](ResourceData&, const Meta&) -> base::Result<bool> { return ran = true; };
  const auto applied = apply(Value::Null(), thing(nullptr, "a", "k"));
  EXPECT_EQ(summaries(applied.diagnostics()),
            Strings{"E: provider is not configured: ApplyResourceChange needs a successful "
                    "Configure first"});
  EXPECT_EQ(applied.new_state().msgpack(), enc(Value::Null()));  // the prior state, as sent
  const auto refreshed = read(thing("x", "a", "k"), "{}");
  EXPECT_EQ(refreshed.diagnostics_size(), 1);
  // A refused read leaves new_state unset, whereas the refused apply above returned the prior
  // state. The private text comes back all the same.
  EXPECT_FALSE(refreshed.has_new_state());
  EXPECT_EQ(refreshed.private_(), "{}");
  vnplugin5::ImportResourceState::Request req;
  req.set_type_name("fake_thing");
  req.set_id("x");
  vnplugin5::ImportResourceState::Response resp;
  svc_->ImportResourceState(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 1);
  EXPECT_FALSE(ran);

  // A failed Configure leaves the provider unconfigured.
  EXPECT_EQ(summaries(configure("bad").diagnostics()), Strings{"E: cannot connect to bad"});
  EXPECT_EQ(apply(Value::Null(), thing(nullptr, "a", "k")).diagnostics_size(), 1);
  EXPECT_FALSE(ran);
}

TEST_F(ProviderServerTest, MetaIsReplacedOnlyOnSuccess) {
  std::string seen;
  // Answering false ends the read once the Meta has been seen, so this test needs no read
  // callback.
  hooks_.exists = [&](ResourceData&, const Meta& m) -> base::Result<bool> {
    seen = metaText(m);
    return false;
  };
  EXPECT_EQ(configure("first").diagnostics_size(), 0);
  read(thing("x", "a", "k"), "");
  EXPECT_EQ(seen, "first");
  // The failed call must leave the earlier Meta in use, which is why the read after it still sees
  // "first".
  EXPECT_EQ(configure("bad").diagnostics_size(), 1);
  read(thing("x", "a", "k"), "");
  EXPECT_EQ(seen, "first");
  EXPECT_EQ(configure("second").diagnostics_size(), 0);
  read(thing("x", "a", "k"), "");
  EXPECT_EQ(seen, "second");
}

TEST_F(ProviderServerTest, PrepareAnswersTheConfigAlsoWithErrors) {
  vnplugin5::PrepareProviderConfig::Request req;
  // A null for a required attribute still decodes. It fails validation only, so the answer carries
  // both the error and the config.
  req.mutable_config()->set_msgpack(protocol::EncodeMsgpack(
      Value::Object({{"endpoint", Value::Null()}}), provider_->ConfigType()));
  vnplugin5::PrepareProviderConfig::Response resp;
  ASSERT_TRUE(svc_->PrepareProviderConfig(nullptr, &req, &resp).ok());
  EXPECT_EQ(summaries(resp.diagnostics()), Strings{"E: \"endpoint\": required field is not set"});
  EXPECT_EQ(resp.prepared_config().msgpack(), req.config().msgpack());

  // Undecodable input: one diagnostic with its path, nothing prepared.
  req.mutable_config()->set_msgpack(mapInOrder({}));
  // Drops the first answer, so that a prepared config seen below could only come from the second
  // call.
  resp.Clear();
  svc_->PrepareProviderConfig(nullptr, &req, &resp);
  ASSERT_EQ(resp.diagnostics_size(), 1);
  // The empty map is the single byte 0x80. A key that is left out fails at decoding, before the
  // required check that the null endpoint ran into.
  EXPECT_EQ(resp.diagnostics(0).summary(), "an object with 1 attributes is required (0 given)");
  EXPECT_FALSE(resp.has_prepared_config());
}

TEST_F(ProviderServerTest, PlanEchoesPriorBytesWhenNothingChanges) {
  // The prior state in an order the plugin never writes, and a private text of the host's.
  const std::string prior =
      mapInOrder({{"tags", std::nullopt}, {"name", "a"}, {"kind", "Master"}, {"id", "x"}});
  vnplugin5::PlanResourceChange::Request req;
  req.set_type_name("fake_thing");
  req.mutable_prior_state()->set_msgpack(prior);
  // Differs from the prior state in two ways that must not count: the case of kind, which its
  // diff_suppress ignores, and the order of the keys. If the plan re-encoded the state, its bytes
  // could not match `prior`.
  req.mutable_proposed_new_state()->set_msgpack(enc(thing("x", "a", "master")));
  req.set_prior_private("null");
  vnplugin5::PlanResourceChange::Response resp;
  ASSERT_TRUE(svc_->PlanResourceChange(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(resp.planned_state().msgpack(), prior);
  EXPECT_EQ(resp.planned_private(), "null");
  EXPECT_EQ(resp.requires_replace_size(), 0);
  EXPECT_TRUE(resp.legacy_type_system());

  // Destroy: the proposal as received and the prior private.
  req.mutable_proposed_new_state()->set_msgpack(std::string(1, '\xc0'));
  // Clears the flag and texts of the first plan, so the checks below see only the destroy.
  resp.Clear();
  svc_->PlanResourceChange(nullptr, &req, &resp);
  // 0xc0 is msgpack nil, a proposal of no object, which is how a destroy is asked for.
  EXPECT_EQ(resp.planned_state().msgpack(), std::string(1, '\xc0'));
  EXPECT_EQ(resp.planned_private(), "null");
  EXPECT_TRUE(resp.legacy_type_system());
}

TEST_F(ProviderServerTest, PlanOfAChange) {
  vnplugin5::PlanResourceChange::Request req;
  req.set_type_name("fake_thing");
  req.mutable_prior_state()->set_msgpack(enc(thing("x", "a", "Master")));
  // Changes name and kind together. Only name is declared with force_new, so kind must be missing
  // from the replacement paths below, while id is listed beside name.
  req.mutable_proposed_new_state()->set_msgpack(enc(thing("x", "b", "Native")));
  vnplugin5::PlanResourceChange::Response resp;
  svc_->PlanResourceChange(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(dec(resp.planned_state().msgpack()), thing("x", "b", "Native"));
  // The request carried no prior private data; the plan answers with this text, the same one the
  // apply helper sends as planned private.
  EXPECT_EQ(resp.planned_private(), R"({"_new_extra_shim":{}})");
  Strings paths;
  for (const auto& p : resp.requires_replace()) {
    ASSERT_EQ(p.steps_size(), 1);
    paths.push_back(p.steps(0).attribute_name());
  }
  // The order of the paths is not part of what is tested.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (Strings{"id", "name"}));

  struct Case {
    const char* name;
    std::string prior_private;
    Value proposed;
    const char* want;
  };
  // The first private text is valid JSON but an array, so it gets past the parser and is refused
  // for its kind. The second case leaves the private data empty, which is accepted, so the null
  // inside the set is the only cause of its error.
  const Case kCases[] = {
      {"private not an object", "[1]", thing("x", "b", "Native"),
       "Error decoding private data: a JSON object is required"},
      {"null element", "", thing("x", "b", "Native").With("tags", Value::Set({Value::Null()})),
       "Null value found in list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    req.set_prior_private(c.prior_private);
    req.mutable_proposed_new_state()->set_msgpack(enc(c.proposed));
    resp.Clear();
    svc_->PlanResourceChange(nullptr, &req, &resp);
    EXPECT_EQ(summaries(resp.diagnostics()), Strings{std::string("E: ") + c.want});
    // An error leaves the planned state unset, while the legacy flag is still there.
    EXPECT_FALSE(resp.has_planned_state());
    EXPECT_TRUE(resp.legacy_type_system());
  }
}

TEST_F(ProviderServerTest, ApplyOutcomes) {
  configure("ok");
  // The id is unknown, as it is for a create until the callback supplies one, while the tags are
  // fully known. The cases below rely on that difference: the id comes from the callback and the
  // tags from the plan.
  const Value planned =
      thing(nullptr, "a", "Native").With("id", Value::Unknown()).With("tags", strSet({"t1", "t2"}));
  struct Case {
    const char* name;
    Value prior;
    Value planned;
    CrudFunc callback;  // the one the case runs
    Strings want_diags;
    Value want_state;  // null: no object
  };
  const Value stored = thing("id-1", "a", "Native").With("tags", strSet({"t1", "t2"}));
  const Case kCases[] = {
      {"create",
       Value::Null(),
       planned,
       [](ResourceData& d, const Meta&) -> base::Status {
         // Setting an id is what makes the create count as having produced an object.
         d.SetId("id-1");
         // The server's form of the set; the plan's fully known set wins.
         d.Set(kTags, {"T1"});
         return base::Ok();
       },
       {},
       stored},
      {"create without id",
       Value::Null(),
       planned,
       [](ResourceData&, const Meta&) -> base::Status { return base::Fail("refused"); },
       {"E: refused"},
       Value::Null()},
      {"create whose read fails",
       Value::Null(),
       planned,
       [](ResourceData& d, const Meta&) -> base::Status {
         // The id is set before the failure, so the object exists and its state must be returned
         // together with the error. The callback never touches name, kind or tags; those come from
         // the plan.
         d.SetId("id-1");
         return base::Fail("read failed");
       },
       {"E: read failed"},
       stored},
      // The prior state comes back whole, also what the callback set before it failed.
      {"update fails",
       stored,
       stored.With("kind", str("Slave")).With("tags", strSet({"t3"})),
       [](ResourceData& d, const Meta&) -> base::Status {
         d.Set(kName, "b");
         return base::Fail("no update");
       },
       {"E: no update"},
       stored},
      {"destroy",
       stored,
       Value::Null(),
       [](ResourceData& d, const Meta&) -> base::Status {
         // The id the callback sees has to come from the prior state, as the planned state of a
         // destroy is null.
         return d.Id() == "id-1" ? base::Ok() : base::Fail("wrong id");
       },
       {},
       Value::Null()},
      {"destroy fails",
       stored,
       Value::Null(),
       [](ResourceData&, const Meta&) -> base::Status { return base::Fail("busy"); },
       {"E: busy"},
       Value::Null()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One callback goes into all three hooks; the case's prior and planned states decide which of
    // them runs.
    hooks_.create = hooks_.update = hooks_.del = c.callback;
    const auto resp = apply(c.prior, c.planned);
    EXPECT_EQ(summaries(resp.diagnostics()), c.want_diags);
    EXPECT_EQ(dec(resp.new_state().msgpack()), c.want_state);
    // A null state goes with empty private data and no legacy flag, an object with "null" and the
    // flag set. The failing destroy belongs to the first kind: its error is reported, yet the
    // state that comes back is null.
    if (c.want_state.is_null()) {
      EXPECT_EQ(resp.private_(), "");
      EXPECT_FALSE(resp.legacy_type_system());
    } else {
      EXPECT_EQ(resp.private_(), "null");
      EXPECT_TRUE(resp.legacy_type_system());
    }
  }
}

TEST_F(ProviderServerTest, ApplyOfAnUpdateWithoutUpdateCallback) {
  configure("ok");
  // Both report an error of their own if reached, so a missing update callback cannot be answered
  // by destroying and creating instead.
  hooks_.create = hooks_.del = [](ResourceData&, const Meta&) -> base::Status {
    return base::Fail("must not run");
  };
  vnplugin5::ApplyResourceChange::Response resp =
      apply(thing("id-1", "a", "Native"), thing("id-1", "a", "Slave"), "fake_fixed");
  EXPECT_EQ(summaries(resp.diagnostics()), Strings{"E: doesn't support update"});
  EXPECT_EQ(dec(resp.new_state().msgpack()), thing("id-1", "a", "Native"));

  // Undecodable planned state: the prior state goes back as it came.
  vnplugin5::ApplyResourceChange::Request req;
  req.set_type_name("fake_thing");
  req.mutable_prior_state()->set_msgpack(enc(thing("id-1", "a", "Native")));
  // 0x91 announces an array of one element and then the input ends, so it cannot decode.
  req.mutable_planned_state()->set_msgpack("\x91");
  resp.Clear();
  svc_->ApplyResourceChange(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 1);
  // Compared as bytes, since the prior state has to be returned unchanged and not merely equal in
  // value.
  EXPECT_EQ(resp.new_state().msgpack(), req.prior_state().msgpack());
}

TEST_F(ProviderServerTest, ReadEchoesPrivateInEveryOutcome) {
  configure("ok");
  // The tags are an empty set and not null. The last case expects them to be an empty set still
  // after a read that never touches them.
  const Value current = thing("id-1", "a", "Native").With("tags", Value::Set({}));
  struct Case {
    const char* name;
    Value current;
    base::Result<bool> exists;
    base::Status read;
    Strings want_diags;
    // Null and nullopt are different answers: null says that the object is gone, while an absent
    // state accompanies an error.
    std::optional<Value> want_state;  // nullopt: no new_state at all
  };
  // In the first case exists would say true and the read would succeed, but a state without an id
  // still gives null. In the second, exists says false and that is no error, just a null state.
  const Case kCases[] = {
      {"no id", thing(nullptr, "a", "k"), true, base::Ok(), {}, Value::Null()},
      {"gone", current, false, base::Ok(), {}, Value::Null()},
      {"exists fails",
       current,
       base::Fail("exists broke"),
       base::Ok(),
       {"E: exists broke"},
       std::nullopt},
      {"read fails", current, true, base::Fail("read broke"), {"E: read broke"}, std::nullopt},
      {"read",
       current,
       true,
       base::Ok(),
       {},
       current.With("kind", str("Master")).With("tags", Value::Set({}))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Holds a reference to the current case; both hooks are replaced in the next round, before
    // they are used again.
    hooks_.exists = [&](ResourceData&, const Meta&) { return c.exists; };
    hooks_.read = [&](ResourceData& d, const Meta&) -> base::Status {
      if (!c.read) return c.read;
      // Only kind is changed, so every other attribute in the last case has to carry over from the
      // current state.
      d.Set(kKind, "Master");
      return base::Ok();
    };
    // A private text unlike any the plugin is seen to write for a read, checked after each outcome
    // including the errors.
    const auto resp = read(c.current, R"({"schema_version":"0"})");
    EXPECT_EQ(resp.private_(), R"({"schema_version":"0"})");
    EXPECT_EQ(summaries(resp.diagnostics()), c.want_diags);
    EXPECT_EQ(resp.has_new_state(), c.want_state.has_value());
    if (c.want_state) {
      EXPECT_EQ(dec(resp.new_state().msgpack()), *c.want_state);
    }
  }
}

TEST_F(ProviderServerTest, ImportAnswers) {
  configure("ok");
  vnplugin5::ImportResourceState::Request req;
  req.set_type_name("fake_thing");
  vnplugin5::ImportResourceState::Response resp;

  // Passes the given id on as the whole result, so the imported state has an id and nulls for
  // everything else.
  hooks_.importer = ImportPassthrough();
  req.set_id("id-9");
  svc_->ImportResourceState(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  ASSERT_EQ(resp.imported_resources_size(), 1);
  EXPECT_EQ(resp.imported_resources(0).type_name(), "fake_thing");
  EXPECT_EQ(resp.imported_resources(0).private_(), R"({"schema_version":"0"})");
  EXPECT_EQ(dec(resp.imported_resources(0).state().msgpack()),
            Value::Object({{"id", str("id-9")},
                           {"kind", Value::Null()},
                           {"name", Value::Null()},
                           {"tags", Value::Null()}}));

  // With an empty id the same importer yields nothing usable. The answer is then a diagnostic and
  // no imported resource, not a resource with an empty id.
  req.set_id("");
  resp.Clear();
  svc_->ImportResourceState(nullptr, &req, &resp);
  EXPECT_EQ(summaries(resp.diagnostics()),
            Strings{"E: nil entry in ImportState results. This is always a bug with\n"
                    "the resource that is being imported. Please report this as\n"
                    "a bug to Varnel."});
  EXPECT_EQ(resp.imported_resources_size(), 0);

  // Ignores the id and fails, so the text checked below can only be the importer's own, passed on
  // unchanged.
  hooks_.importer = [](ResourceData&, const Meta&) -> base::Result<std::vector<ResourceData>> {
    return base::Fail("missing zone name in input data");
  };
  req.set_id("null");
  resp.Clear();
  svc_->ImportResourceState(nullptr, &req, &resp);
  EXPECT_EQ(summaries(resp.diagnostics()), Strings{"E: missing zone name in input data"});
  EXPECT_EQ(resp.imported_resources_size(), 0);
}

TEST_F(ProviderServerTest, UpgradeWithNoStateAnswersNothing) {
  std::vector<std::string> lines;
  // Installed before the call and active until the test ends. `lines` is declared earlier so that
  // it outlives the capture that writes to it.
  base::ScopedLogCapture capture([&](std::string_view l) { lines.emplace_back(l); });
  vnplugin5::UpgradeResourceState::Request req;
  req.set_type_name("fake_thing");
  vnplugin5::UpgradeResourceState::Response resp;
  ASSERT_TRUE(svc_->UpgradeResourceState(nullptr, &req, &resp).ok());
  // A size of zero means that no field at all was set, neither a state nor a diagnostic.
  EXPECT_EQ(resp.ByteSizeLong(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DEBUG] no state provided to upgrade"), std::string::npos);

  // Holds a key the schema does not have and lacks tags. The upgrade drops "old" and fills tags
  // with null, which gives exactly thing("x", "a", "k").
  req.mutable_raw_state()->set_json(R"({"id":"x","name":"a","kind":"k","old":1})");
  svc_->UpgradeResourceState(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(dec(resp.upgraded_state().msgpack()), thing("x", "a", "k"));
}

TEST_F(ProviderServerTest, ExceptionsBecomeDiagnostics) {
  configure("ok");
  // The exception must not leave the RPC method; its text has to arrive as an ordinary diagnostic
  // behind "internal error: ".
  hooks_.create = [](ResourceData&, const Meta&) -> base::Status {
    throw std::runtime_error("boom");
  };
  const auto resp = apply(Value::Null(), thing(nullptr, "a", "k").With("id", Value::Unknown()));
  EXPECT_EQ(summaries(resp.diagnostics()), Strings{"E: internal error: boom"});
}

// Stop tells the provider at once, while callbacks still run (so it can end their requests),
// and lets them finish.
TEST_F(ProviderServerTest, StopDuringAnApplyLetsItFinish) {
  configure("ok");
  std::atomic<int> stops{0};
  hooks_.stop = [&] { ++stops; };
  // `entered` tells the test that the create is running, and `release` keeps it there until the
  // test lets go. Together they fix the order: the create starts, Stop runs and returns, the
  // create ends.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  hooks_.create = [&](ResourceData& d, const Meta&) -> base::Status {
    entered.set_value();
    released.wait();
    d.SetId("id-1");
    return base::Ok();
  };
  // Runs on a thread of its own because the create blocks, and this thread has to call Stop in the
  // meantime.
  auto applying = std::async(std::launch::async, [&] {
    return apply(Value::Null(), thing(nullptr, "a", "k").With("id", Value::Unknown()));
  });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  vnplugin5::Stop::Request req;
  vnplugin5::Stop::Response resp;
  // Filled beforehand so that the empty error checked below shows that Stop wrote the field
  // itself.
  resp.set_error("not cleared");
  ASSERT_TRUE(svc_->Stop(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.error(), "");
  // The create is still held at this point. Getting here at all shows that Stop did not wait for
  // it, and the count shows that the provider was told exactly once.
  EXPECT_EQ(stops, 1);
  release.set_value();
  ASSERT_EQ(applying.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto applied = applying.get();
  EXPECT_EQ(applied.diagnostics_size(), 0);
  // The id was set after Stop had returned, so the result of the interrupted apply is kept in
  // full.
  EXPECT_EQ(dec(applied.new_state().msgpack()).Get("id"), str("id-1"));

  // Later calls are answered as before.
  hooks_.exists = [](ResourceData&, const Meta&) -> base::Result<bool> { return false; };
  EXPECT_EQ(read(thing("id-1", "a", "k"), "").new_state().msgpack(), enc(Value::Null()));
}

// A resource holding a set of nested objects, through the service: GetSchema declares it as a
// nested block, a read builds the elements, and a plan that differs only by nulls against zero
// values changes nothing.
constexpr Key<NestedObjects> kSets{"record_set"};
// The same key text as kName above; the two do not clash because this one belongs to the elements
// of the set and the other to the resource.
constexpr Key<std::string> kSetName{"name"};
constexpr Key<int64_t> kSetTTL{"ttl"};
constexpr Key<StringSet> kSetRecords{"records"};
constexpr Key<std::string> kSetComment{"comment"};

TEST(NestedObjectsServiceTest, SchemaReadAndPlan) {
  auto p = std::make_shared<Provider>();
  p->configure = [](ResourceData&) -> base::Result<Meta> {
    return Meta::Of(std::make_shared<const std::string>("ok"));
  };
  Resource r;
  // The provider itself declares no attributes, so the config sent further down is an empty
  // object.
  r.attributes = {Declare(kName, {.required = true, .force_new = true}),
                  Declare(kSets, {.elements = {Declare(kSetName, {.required = true}),
                                               Declare(kSetTTL), Declare(kSetRecords),
                                               Declare(kSetComment, {.description = "why"})}})};
  r.exists = [](ResourceData&, const Meta&) -> base::Result<bool> { return true; };
  r.read = [](ResourceData& d, const Meta&) -> base::Status {
    // The element is filled completely, with an empty comment rather than none. That empty text is
    // what the plan at the end compares with null.
    NestedObject www = d.NewElement(kSets);
    www.Set(kSetName, "www.");
    www.Set(kSetTTL, 300);
    www.Set(kSetRecords, {"192.0.2.1"});
    www.Set(kSetComment, "");
    d.Set(kSets, {www});
    return base::Ok();
  };
  p->resources.emplace("fake_content", std::move(r));
  const Type type = p->resources.at("fake_content").ObjectType();
  auto service = plugin::NewProviderService(p);
  auto* svc = dynamic_cast<vnplugin5::Provider::Service*>(service.get());
  ASSERT_NE(svc, nullptr);

  vnplugin5::GetProviderSchema::Response schema;
  const vnplugin5::GetProviderSchema::Request schema_request;
  ASSERT_TRUE(svc->GetSchema(nullptr, &schema_request, &schema).ok());
  const auto& block = schema.resource_schemas().at("fake_content").block();
  ASSERT_EQ(block.attributes_size(), 2);  // id and name; the set is a block
  ASSERT_EQ(block.block_types_size(), 1);
  const auto& nested = block.block_types(0);
  EXPECT_EQ(nested.type_name(), "record_set");
  EXPECT_EQ(nested.nesting(), vnplugin5::Schema::NestedBlock::SET);
  EXPECT_EQ(nested.min_items(), 0);
  EXPECT_EQ(nested.max_items(), 0);
  Strings rows;
  // Here "optional" stands for whatever is not required; the optional flag itself is not read.
  for (const auto& a : nested.block().attributes()) {
    rows.push_back(a.name() + " " + a.type() + (a.required() ? " required" : " optional") +
                   (a.description().empty() ? "" : " " + a.description()));
  }
  EXPECT_EQ(rows, (Strings{R"(comment "string" optional why)", R"(name "string" required)",
                           R"(records ["set","string"] optional)", R"(ttl "number" optional)"}));

  vnplugin5::Configure::Request configure;
  configure.mutable_config()->set_msgpack(
      protocol::EncodeMsgpack(Value::Object({}), p->ConfigType()));
  vnplugin5::Configure::Response configured;
  ASSERT_TRUE(svc->Configure(nullptr, &configure, &configured).ok());

  // An element with all attributes null, the base from which the expected one is built.
  const Value element_type_null =
      NullObject(ElementType(*p->resources.at("fake_content").Find("record_set")));
  // The set starts empty, so the element found after the read can only come from the read
  // callback.
  const Value current =
      Value::Object({{"id", str("c-1")}, {"name", str("c")}, {"record_set", Value::Set({})}});
  vnplugin5::ReadResource::Request read;
  read.set_type_name("fake_content");
  read.mutable_current_state()->set_msgpack(protocol::EncodeMsgpack(current, type));
  vnplugin5::ReadResource::Response refreshed;
  ASSERT_TRUE(svc->ReadResource(nullptr, &read, &refreshed).ok());
  ASSERT_EQ(refreshed.diagnostics_size(), 0);
  auto state = protocol::DecodeMsgpack(refreshed.new_state().msgpack(), type);
  ASSERT_TRUE(state) << state.error().summary;
  const Value www = element_type_null.With("name", str("www."))
                        .With("ttl", Value::Int(300))
                        .With("records", strSet({"192.0.2.1"}))
                        .With("comment", str(""));
  EXPECT_EQ(state->Get("record_set"), Value::Set({www}));

  // The configuration leaves comment out: null against the state's "".
  vnplugin5::PlanResourceChange::Request plan;
  plan.set_type_name("fake_content");
  // The exact bytes the read returned, so that an unchanged plan can be checked as an echo of
  // them.
  plan.mutable_prior_state()->set_msgpack(refreshed.new_state().msgpack());
  plan.mutable_proposed_new_state()->set_msgpack(protocol::EncodeMsgpack(
      state->With("record_set", Value::Set({www.With("comment", Value::Null())})), type));
  vnplugin5::PlanResourceChange::Response planned;
  ASSERT_TRUE(svc->PlanResourceChange(nullptr, &plan, &planned).ok());
  EXPECT_EQ(planned.diagnostics_size(), 0);
  // Equal bytes mean that the plan kept the state's empty comment and did not take over the null
  // from the proposal.
  EXPECT_EQ(planned.planned_state().msgpack(), refreshed.new_state().msgpack());
  EXPECT_EQ(planned.requires_replace_size(), 0);
}

}  // namespace
}  // namespace schema
