/*
 * Creates, reads and deletes TSIG keys on the server and converts them to and from JSON. Reads and
 * deletes go through Requests::Send and may be repeated, while a create is sent once with Do and,
 * when its outcome is in doubt, settled by GetTSIGKey. An empty ID after decoding marks a document
 * as unusable, and both GetTSIGKey and CreateTSIGKey rely on that.
 */
#include "pdns_api/tsig_keys.h"

#include <array>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/quote.h"
#include "base/url.h"
#include "pdns_api/request.h"

namespace pdns_api {

namespace {

// The server quotes a secret it cannot decode in its error; no message may carry one.
base::Error WithoutSecret(const base::Error& error, std::string_view secret) {
  // An empty secret is the case where the server is asked to make one, so the request held nothing
  // to hide. The kind is carried over because callers decide by it.
  if (secret.empty()) return error;
  const absl::string_view shown(secret.data(), secret.size());
  return base::Error(absl::StrReplaceAll(error.message(), {{shown, "[redacted]"}}), error.kind());
}

std::string Collection(const Client& client) { return ServerEndpoint(client) + "/tsigkeys"; }

}  // namespace

std::string Encode(const TSIGKey& key) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("name");
  w.String(key.Name);
  w.Key("algorithm");
  w.String(key.Algorithm);
  if (!key.Key.empty()) {
    w.Key("key");
    w.String(key.Key);
  }
  w.EndObject();
  return w.Take();
}

base::Result<TSIGKey> DecodeTSIGKey(std::string_view body) {
  return base::DecodeJson<TSIGKey>(
      std::string(body), "TSIGKey", [](base::JsonValue root, TSIGKey& key) {
        // The position in kFields is also the position in `texts`, so the order here must match
        // the four assignments below. The views own nothing and are copied into the key's strings
        // before the lambda returns.
        constexpr std::array<std::string_view, 4> kFields = {"id", "name", "algorithm", "key"};
        std::array<std::string_view, 4> texts;
        auto s = base::ForEachJsonField(
            root, "", "", "TSIGKey", kFields, [&](int i, base::JsonValue field) {
              return base::ReadJsonString(field, "TSIGKey", kFields[i], texts[i]);
            });
        key.ID = texts[0];
        key.Name = texts[1];
        key.Algorithm = texts[2];
        key.Key = texts[3];
        return s;
      });
}

std::string TSIGKeyEndpoint(const Client& client, std::string_view id) {
  return Collection(client) + "/" + base::EscapePathSegment(id);
}

base::Result<std::optional<TSIGKey>> GetTSIGKey(const Client& client, std::string_view id) {
  ASSIGN_OR_RETURN(Answer reply, Requests(client).Send("GET", TSIGKeyEndpoint(client, id)));
  // Tested before Expect, which would turn the 404 into an error; here absence is an ordinary
  // result.
  if (reply.response.status == 404) return std::nullopt;
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting TSIG key: ", id, client.api_key()));
  ASSIGN_OR_RETURN(TSIGKey key, DecodeTSIGKey(reply.response.body));
  if (key.ID.empty()) {
    return base::Fail(base::Error(
        absl::StrFormat(
            "Error getting TSIG key: %s: the server answered 200 without a key document", id),
        base::ErrorKind::kUnknownOutcome));
  }
  return std::optional<TSIGKey>(std::move(key));
}

// An answer or transport error that rules out a new key returns at once, and a 201 with a usable
// document returns the key. The doubtful cases set `unsure` and fall through to the lookup, whose
// result decides what goes beside that error.
Created<TSIGKey> CreateTSIGKey(const Client& client, const TSIGKey& key) {
  constexpr std::string_view kPrefix = "Error creating TSIG key: ";
  auto failed = [](base::Error error) {
    return Created<TSIGKey>{base::Fail(std::move(error)), std::nullopt};
  };
  auto response = Requests(client).Do("POST", Collection(client), Encode(key));
  base::Error unsure;
  if (!response) {
    if (!base::MayHaveApplied(response.error().kind())) return failed(response.error());
    unsure = response.error();
  } else if (response->status == 201) {
    auto created = DecodeTSIGKey(response->body);
    // When the server made the secret, this answer is what carries it back to the caller.
    if (created && !created->ID.empty()) return {*std::move(created), std::nullopt};
    unsure = base::Error::Format("%s%s: the server answered 201 without a usable key document",
                                 kPrefix, key.Name);
  } else {
    base::Error error =
        WithoutSecret(APIError(kPrefix, key.Name, *response, client.api_key()), key.Key);
    // A refusal such as 409 ends here without a lookup, so a key that already had this name is not
    // handed back as if this call had made it.
    if (!IsServerError(response->status)) return failed(std::move(error));
    unsure = std::move(error);
  }
  // Only a lookup tells whether the key was made.
  auto found = GetTSIGKey(client, key.Name);
  // Neither request gave an answer to rely on, so the message carries both causes and the ID to
  // import by: the name "xfr" gives "xfr.".
  if (!found) {
    return failed(base::Error(
        absl::StrFormat("%s; whether the key was created is unknown, "
                        "looking it up failed: %s; if it was, import it "
                        "by the ID %s",
                        unsure.message(), found.error().message(), base::Quote(key.Name + ".")),
        base::ErrorKind::kUnknownOutcome));
  }
  if (!*found) return failed(unsure);
  // Both parts are filled: the error reports the doubtful create, and the key found lets the
  // caller keep track of it.
  return {base::Fail(base::Error::Format("%s; the key is on the server and is kept in the state",
                                         unsure.message())),
          **std::move(found)};
}

base::Status DeleteTSIGKey(const Client& client, std::string_view id) {
  ASSIGN_OR_RETURN(Answer reply, Requests(client).Send("DELETE", TSIGKeyEndpoint(client, id)));
  // If try 1 is answered 503 and try 2 gets 404, the first delete most likely worked. A 404 with
  // no earlier try that may have reached the server goes on to Expect and is an error.
  if (reply.response.status == 404 && reply.earlier_reached) return base::Ok();
  return Expect(reply, {204}, "Error deleting TSIG key: ", id, client.api_key());
}

}  // namespace pdns_api
