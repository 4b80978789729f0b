/*
 * Checks the TSIG key resource at three levels. Plan-time tests hand configurations to the
 * validator without a server. A scripted test plays back prepared replies to see that a secret
 * quoted by the server stays out of the error. Tests against a real server take a key through
 * create, read, update, import and delete, and pin down what the server's own PUT and its refusals
 * look like. KeyObject builds the values planned from and to, the ID being the name plus a final
 * dot. On a real server a test takes a fresh name and sets up a KeyCleanup before its first
 * create.
 */
#include "powerdns/resource_powerdns_tsigkey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "absl/strings/str_format.h"
#include "pdns_api/client.h"
#include "pdns_api/request.h"
#include "pdns_api/tsig_keys.h"
#include "powerdns/callback_fixtures.h"
#include "powerdns/validation.h"
#include "schema/plan.h"
#include "support/config_errors.h"
#include "support/pdns_server.h"

namespace powerdns {
namespace {

using pdns_api::Client;
using pdns_api::CreateTSIGKey;
using pdns_api::DeleteTSIGKey;
using pdns_api::GetTSIGKey;
using pdns_api::NewClient;
using pdns_api::TSIGKey;
using pdns_api::TSIGKeyEndpoint;
using schema::ResourceData;
using schema::Value;

// A name no other test of this run uses.
std::string UniqueKeyName(std::string_view label) {
  // The process ID keeps apart runs that share a host, and the counter keeps apart names within a
  // run: in process 4711 a first call with "life" gives "life-4711-0" and a following one with
  // "put" gives "put-4711-1". The counter is not synchronised, so calls belong on one thread.
  static int n = 0;
  return absl::StrFormat("%s-%d-%d", label, getpid(), n++);
}

// The key is passed as a Value so that a test can tell a secret left out (Null) from one that is
// written. The ID stays Unknown for a key yet to be created; an object that stands for a stored
// key has to pass name + "." instead.
Value KeyObject(const std::string& name, const std::string& algorithm, Value key,
                Value id = Value::Unknown()) {
  return Value::Object({{"id", std::move(id)},
                        {"name", Value::String(name)},
                        {"algorithm", Value::String(algorithm)},
                        {"key", std::move(key)}});
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Deletes the key however the test ends.
struct KeyCleanup {
  // Borrowed, not owned: the client has to outlive this object. A local in a test body meets that,
  // since the fixture that holds the client is destroyed after the body's locals.
  const Client* client;
  std::string id;
  // The result is dropped because the test may have deleted the key already, and a cleanup has no
  // verdict to give.
  ~KeyCleanup() { (void)DeleteTSIGKey(*client, id); }
};

// ---- Plan-time checks ----

TEST(TSIGKeyConfigTest, RefusedAtPlanWithWhatToWrite) {
  struct Case {
    const char* name;
    const char* algorithm;
    Value key;
    const char* attribute;  // nullptr: accepted
    const char* says;
  };
  // Accepted rows come first, then names, algorithms and secrets that are refused, with the part
  // of the message that tells the user what to write. The last secret has nine characters: eight
  // already make two full base64 groups of four, so the extra "=" breaks the encoding.
  const Case kCases[] = {
      {"xfr", "hmac-sha256", Value::Null(), nullptr, ""},
      {"xfr.example.com", "hmac-sha512", Value::String("c2VjcmV0"), nullptr, ""},
      {"xfr.", "hmac-sha256", Value::Null(), "name", "write \"xfr\""},
      {"Xfr", "hmac-sha256", Value::Null(), "name", "write \"xfr\""},
      {"", "hmac-sha256", Value::Null(), "name", "no DNS name"},
      {"a..b", "hmac-sha256", Value::Null(), "name", "no DNS name"},
      {"xfr", "HMAC-SHA256", Value::Null(), "algorithm", "write \"hmac-sha256\""},
      {"xfr", "hmac-sha3", Value::Null(), "algorithm", "hmac-md5, hmac-sha1"},
      {"xfr", "hmac-sha256", Value::String(""), "key", "leave it out"},
      {"xfr", "hmac-sha256", Value::String("!!not-base64"), "key", "not base64"},
      {"xfr", "hmac-sha256", Value::String("c2VjcmV0="), "key", "not base64"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(absl::StrFormat("%s %s", c.name, c.algorithm));
    auto errors = ValidateTSIGKeyConfig(KeyObject(c.name, c.algorithm, c.key));
    EXPECT_TRUE(support::RefusedAt(errors, c.attribute, c.says));
    // The kind is tested first because str() is meant for a string. An empty text has to be
    // skipped as well: find returns 0 for an empty needle, which would count as a leak in any
    // message.
    if (c.key.kind() == Value::Kind::kString && !c.key.str().empty()) {
      for (const auto& e : errors) {
        EXPECT_EQ(e.message.find(c.key.str()), std::string::npos) << "the key is shown";
      }
    }
  }
}

// ---- Against a scripted server ----

class TSIGKeyScriptedTest : public ScriptedCallbackTest<ResourcePDNSTSIGKey> {};

// Both ways to a create are tried, the direct one and the one inside an update, since either could
// pass on the server's text with the secret in it.
TEST_F(TSIGKeyScriptedTest, ASecretTheServerQuotesNeverReachesTheError) {
  const std::string secret = "c2VjcmV0c2VjcmV0";
  // The script captures the secret by reference, which holds because the string lives until the
  // end of the test.
  Script([&](const support::RecordedRequest&) {
    return Reply(422, R"({"error": "TSIG content ')" + secret + R"(' cannot be base64-decoded"})");
  });
  ResourceData created = Planned(KeyObject("xfr", "hmac-sha256", Value::String(secret)));
  auto ok = ResourcePDNSTSIGKeyCreate(created, *client_);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message().find(secret), std::string::npos) << ok.error().message();
  // The marker shows that the server's text was kept with the secret replaced; a message that
  // dropped the text altogether would pass the check above but fail here.
  EXPECT_NE(ok.error().message().find("[redacted]"), std::string::npos) << ok.error().message();

  // A change is a removal, then the create the server refuses.
  Script([&](const support::RecordedRequest& r) {
    // The removal has to succeed, or the update would stop before the create whose error is under
    // test.
    if (r.method == "DELETE") return Reply(204);
    return Reply(422, R"({"error": "TSIG content ')" + secret + R"(' cannot be base64-decoded"})");
  });
  ResourceData changed(
      &resource_.attributes,
      KeyObject("xfr", "hmac-sha256", Value::String("b2xk"), Value::String("xfr.")),
      KeyObject("xfr", "hmac-sha256", Value::String(secret), Value::String("xfr.")));
  ok = ResourcePDNSTSIGKeyUpdate(changed, *client_);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message().find(secret), std::string::npos) << ok.error().message();
}

// ---- Against the real server, on both backends ----

using TSIGKeyServerTest = ReleaseCallbackTest<ResourcePDNSTSIGKey>;

// The phases build on each other: the secret generated at create is the prior state of the first
// update, the result of the second update is what the imports must find, and the delete comes
// last.
TEST_P(TSIGKeyServerTest, LifeOfAKey) {
  const std::string name = UniqueKeyName("life");
  const KeyCleanup cleanup{client_.get(), name + "."};

  // Left out, the secret is the server's: 64 bytes of base64 for hmac-sha256.
  ResourceData created(&resource_.attributes, Value(),
                       KeyObject(name, "hmac-sha256", Value::Null()));
  ASSERT_TRUE(ResourcePDNSTSIGKeyCreate(created, *client_));
  EXPECT_EQ(created.Id(), name + ".");
  const std::string generated = created.Get(powerdns::kTSIGKeySecret);
  // Base64 turns every started group of 3 bytes into 4 characters: 64 bytes make 22 groups, so 88
  // characters.
  EXPECT_EQ(generated.size(), 88u) << "a 64-byte secret in base64";
  // What the server made is no change to plan.
  const Value made =
      KeyObject(name, "hmac-sha256", Value::String(generated), Value::String(name + "."));
  EXPECT_FALSE(
      schema::PlanChange(resource_, made,
                         KeyObject(name, "hmac-sha256", Value::Null(), Value::String(name + ".")))
          .changed);

  const Value stored =
      KeyObject(name, "hmac-sha256", Value::String(generated), Value::String(name + "."));
  {
    // A prior state without a planned one is how these tests set up a read or a delete.
    ResourceData d(&resource_.attributes, stored, Value());
    auto exists = ResourcePDNSTSIGKeyExists(d, *client_);
    // Two questions in one: whether the call succeeded, and whether its answer was yes.
    ASSERT_TRUE(exists && *exists);
    ASSERT_TRUE(ResourcePDNSTSIGKeyRead(d, *client_));
    EXPECT_EQ(d.Get(powerdns::kTSIGKeyName), name);
    EXPECT_EQ(d.Get(powerdns::kTSIGKeyAlgorithm), "hmac-sha256");
    EXPECT_EQ(d.Get(powerdns::kTSIGKeySecret), generated);
  }

  // A new secret, then a new algorithm: the same ID, one row, what was asked for.
  const std::string secret = "bmK3KGLjG0RuhT4lyBMpfx==";
  const Value changed =
      KeyObject(name, "hmac-sha256", Value::String(secret), Value::String(name + "."));
  const Value stronger =
      KeyObject(name, "hmac-sha512", Value::String(secret), Value::String(name + "."));
  struct Step {
    Value from, to;
    const char* algorithm;
  };
  // The second step starts from the result of the first, so one update changes the secret alone
  // and the next the algorithm alone.
  for (const Step& step :
       {Step{stored, changed, "hmac-sha256"}, Step{changed, stronger, "hmac-sha512"}}) {
    SCOPED_TRACE(step.algorithm);
    ResourceData d(&resource_.attributes, step.from, step.to);
    ASSERT_TRUE(ResourcePDNSTSIGKeyUpdate(d, *client_));
    EXPECT_EQ(d.Id(), name + ".");
    auto on_server = GetTSIGKey(*client_, name + ".");
    ASSERT_TRUE(on_server && *on_server);
    EXPECT_EQ((*on_server)->Key, secret);
    EXPECT_EQ((*on_server)->Algorithm, step.algorithm);
    auto listed = pdns_api::Requests(*client_).Do("GET", "/servers/localhost/tsigkeys");
    ASSERT_TRUE(listed);
    // The listing is searched as text, with the space the server puts after the colon. The opening
    // quote and the final dot keep out longer names: "life-4711-1." does not match inside
    // "life-4711-10.". Two hits would mean that an old row was left beside the new one.
    EXPECT_EQ(Occurrences(listed->body, "\"id\": \"" + name + ".\""), 1) << listed->body;
  }

  // Import by name, with or without the final dot.
  for (const std::string& id : {name, name + "."}) {
    SCOPED_TRACE(id);
    ResourceData d(&resource_.attributes, Value(), Value());
    d.SetId(id);
    auto imported = resource_.importer(d, schema::Meta::Of(client_));
    ASSERT_TRUE(imported);
    // A reference into the imported list, which has to stay alive while the object is read. The
    // import starts from the ID alone, and the read after it fills in the other attributes.
    ResourceData& object = imported->front();
    ASSERT_TRUE(ResourcePDNSTSIGKeyRead(object, *client_));
    EXPECT_EQ(object.Id(), name + ".");
    EXPECT_EQ(object.Get(powerdns::kTSIGKeyName), name);
    EXPECT_EQ(object.Get(powerdns::kTSIGKeySecret), secret);
    EXPECT_EQ(object.Get(powerdns::kTSIGKeyAlgorithm), "hmac-sha512");
  }

  {
    ResourceData d(&resource_.attributes, stronger, Value());
    ASSERT_TRUE(ResourcePDNSTSIGKeyDelete(d, *client_));
    auto exists = ResourcePDNSTSIGKeyExists(d, *client_);
    // A missing key is a successful answer of false, not an error, so the two are checked apart.
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
  }
}

// Why a change is a removal and a new key: the server's PUT of another algorithm keeps the old
// row and goes on answering with it (on every release), and a PUT of a new secret fails on
// PostgreSQL before 5.1 (4.9.18 answered 500 as 4.7.3 does, tried by hand).
TEST_P(TSIGKeyServerTest, WhatThePutOfTheServerDoes) {
  const std::string name = UniqueKeyName("put");
  const KeyCleanup cleanup{client_.get(), name + "."};
  auto created =
      CreateTSIGKey(*client_, {.Name = name, .Algorithm = "hmac-sha256", .Key = "c2VjcmV0"});
  ASSERT_TRUE(created.ok()) << created.result.error().message();

  auto secret = pdns_api::Requests(*client_).Do("PUT", TSIGKeyEndpoint(*client_, name + "."),
                                                R"({"key":"b3RoZXI="})");
  // An HTTP error status still counts as a completed request here, which is why the status can be
  // compared with 500 below.
  ASSERT_TRUE(secret);
  const bool fails = GetParam().backend == support::Backend::kPostgresql &&
                     GetParam().version != support::Version::k5_1;
  EXPECT_EQ(secret->status, fails ? 500 : 200);

  auto algorithm =
      pdns_api::Requests(*client_).Do("PUT", TSIGKeyEndpoint(*client_, name + "."),
                                      R"({"algorithm":"hmac-sha512","key":"c2VjcmV0"})");
  ASSERT_TRUE(algorithm);
  // The status alone does not reveal that the algorithm was left as it was; the key has to be
  // fetched again to see it.
  EXPECT_EQ(algorithm->status, 200);
  auto after = GetTSIGKey(*client_, name + ".");
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->Algorithm, "hmac-sha256") << "the server changed the algorithm in place";

  // One delete removes every row of the name.
  ASSERT_TRUE(DeleteTSIGKey(*client_, name + "."));
  auto gone = GetTSIGKey(*client_, name + ".");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

// The key created first gives the "name taken" case something to collide with. The other cases use
// names of their own, so that they are refused for the algorithm or the secret and not for the
// name.
TEST_P(TSIGKeyServerTest, RefusalsOfTheServer) {
  const std::string name = UniqueKeyName("refused");
  const KeyCleanup cleanup{client_.get(), name + "."};
  ASSERT_TRUE(CreateTSIGKey(*client_, {.Name = name, .Algorithm = "hmac-sha256"}).ok());

  struct Case {
    const char* what;
    TSIGKey key;
    const char* says;
  };
  const Case kCases[] = {
      {"a name taken", {.Name = name, .Algorithm = "hmac-sha256"}, "already exists"},
      {"an unknown algorithm",
       {.Name = name + "-x", .Algorithm = "hmac-sha3"},
       "Invalid TSIG algorithm"},
      {"a secret not base64",
       {.Name = name + "-y", .Algorithm = "hmac-md5", .Key = "!!nope"},
       "cannot be base64-decoded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto created = CreateTSIGKey(*client_, c.key);
    ASSERT_FALSE(created.ok());
    EXPECT_FALSE(created.kept.has_value());
    EXPECT_NE(created.result.error().message().find(c.says), std::string::npos)
        << created.result.error().message();
    // Only the case with a secret can be searched for one; an empty needle would be found at
    // position 0 and fail the check.
    if (!c.key.Key.empty()) {
      EXPECT_EQ(created.result.error().message().find(c.key.Key), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TSIGKeyServerTest, kReleaseServers, support::ServerParamName());

}  // namespace
}  // namespace powerdns
