/*
 * Lists, creates, changes and deletes the DNSSEC keys of a zone, and also rectifies a zone and
 * reads its PRESIGNED flag. Answers are decoded by one reader, ReadCryptokey, for a single key and
 * for a list alike. Requests that may be repeated go through Send, and their errors carry the
 * number of tries; the create goes through Do, once, and settles a doubtful outcome by comparing
 * the key list from before with the one from after. GetCryptokey also works from the list.
 */
#include "pdns_api/cryptokeys.h"

#include <array>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"

namespace pdns_api {

namespace {

constexpr std::string_view kOwner = "Cryptokey";
// "privatekey" is no field: the reader skips it like any member it does not know.
constexpr std::array<std::string_view, 10> kCryptokeyFields = {
    "id", "keytype", "active", "published", "dnskey", "ds", "cds", "flags", "algorithm", "bits"};

// Text members are read as views and copied into `out` at the end, so the key owns its strings and
// does not depend on the parsed document.
base::Status ReadCryptokey(base::JsonValue v, std::string_view owner, std::string_view key,
                           Cryptokey& out) {
  std::string_view keytype, dnskey, algorithm;
  std::vector<std::string_view> ds, cds;
  auto s = base::ForEachJsonField(
      v, owner, key, kOwner, kCryptokeyFields, [&](int i, base::JsonValue field) {
        // The cases are positions in kCryptokeyFields, so the two must change together; the
        // default reads position 9, "bits", and would also catch any name added after it.
        switch (i) {
          case 0:
            return base::ReadJsonInt(field, kOwner, "id", out.ID);
          case 1:
            return base::ReadJsonString(field, kOwner, "keytype", keytype);
          case 2:
            return base::ReadJsonBool(field, kOwner, "active", out.Active);
          case 3:
            return base::ReadJsonBool(field, kOwner, "published", out.Published);
          case 4:
            return base::ReadJsonString(field, kOwner, "dnskey", dnskey);
          case 5:
            return base::ReadJsonStrings(field, kOwner, "ds", ds);
          case 6:
            return base::ReadJsonStrings(field, kOwner, "cds", cds);
          case 7:
            return base::ReadJsonInt(field, kOwner, "flags", out.Flags);
          case 8:
            return base::ReadJsonString(field, kOwner, "algorithm", algorithm);
          default:
            return base::ReadJsonInt(field, kOwner, "bits", out.Bits);
        }
      });
  out.KeyType = keytype;
  out.DNSKey = dnskey;
  out.Algorithm = algorithm;
  out.DS.assign(ds.begin(), ds.end());
  out.CDS.assign(cds.begin(), cds.end());
  return s;
}

// Names the key along with the zone, as in "example.com. key 7", and adds how many tries were
// made.
base::Error KeyError(std::string_view prefix, std::string_view zone, int64_t id,
                     const Answer& reply, const Client& client) {
  return AfterTries(
      APIError(prefix, absl::StrFormat("%s key %d", zone, id), reply.response, client.api_key()),
      reply.tries);
}

// The same key as asked for, as far as the server's answer shows it.
bool LooksLike(const Cryptokey& key, const NewCryptokey& asked) {
  // A ksk and a csk both expect 257, only a zsk expects 256. The key type itself is not compared,
  // because the server reports "csk" for all of them.
  const int64_t flags = asked.KeyType == "zsk" ? kZoneKeyFlags : kKeySigningFlags;
  // Bits of 0 means no size was asked for, so any size the server reports will match.
  return key.Flags == flags && key.Active == asked.Active && key.Published == asked.Published &&
         (asked.Bits == 0 || key.Bits == asked.Bits);
}

}  // namespace

std::string Encode(const NewCryptokey& key) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("keytype");
  w.String(key.KeyType);
  w.Key("active");
  w.Bool(key.Active);
  w.Key("published");
  w.Bool(key.Published);
  w.Key("algorithm");
  w.String(key.Algorithm);
  if (key.Bits != 0) {
    w.Key("bits");
    w.Int(key.Bits);
  }
  w.EndObject();
  return w.Take();
}

base::Result<Cryptokey> DecodeCryptokey(std::string_view body) {
  return base::DecodeJson<Cryptokey>(
      std::string(body), kOwner,
      [](base::JsonValue root, Cryptokey& key) { return ReadCryptokey(root, "", "", key); });
}

base::Result<std::vector<Cryptokey>> DecodeCryptokeyList(std::string_view body) {
  return base::DecodeJson<std::vector<Cryptokey>>(
      std::string(body), "[]Cryptokey", [](base::JsonValue root, std::vector<Cryptokey>& keys) {
        return base::ForEachJsonElement(root, "", "", "[]Cryptokey", [&](base::JsonValue item) {
          // The reference from emplace_back is used only until this element is read, so a later
          // append that moves the vector's storage does no harm.
          return ReadCryptokey(item, "", "", keys.emplace_back());
        });
      });
}

// For zone "example.com." and id 7 the path ends in "/cryptokeys/7"; without an id it names the
// whole collection, which is what listing and creating address.
std::string CryptokeyEndpoint(const Client& client, std::string_view zone,
                              std::optional<int64_t> id) {
  std::string endpoint = ZoneEndpoint(client, zone) + "/cryptokeys";
  if (id) endpoint += "/" + std::to_string(*id);
  return endpoint;
}

base::Result<std::vector<Cryptokey>> ListCryptokeys(const Client& client, std::string_view zone) {
  auto reply = Requests(client).Send("GET", CryptokeyEndpoint(client, zone));
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status != 200) {
    return base::Fail(AfterTries(
        APIError("Error listing keys of zone: ", zone, reply->response, client.api_key()),
        reply->tries));
  }
  return DecodeCryptokeyList(reply->response.body);
}

base::Result<std::optional<Cryptokey>> GetCryptokey(const Client& client, std::string_view zone,
                                                    int64_t id) {
  // From the list: a key's own endpoint answers its private key as well.
  auto keys = ListCryptokeys(client, zone);
  // The second request only explains a failed listing. If it fails too, or the zone does exist,
  // the listing's own error is returned.
  if (!keys) {
    // A zone that is gone holds no keys.
    if (auto exists = ZoneExists(client, zone); exists && !*exists) return std::nullopt;
    return base::Fail(keys.error());
  }
  for (Cryptokey& key : *keys) {
    if (key.ID == id) return std::optional<Cryptokey>(std::move(key));
  }
  return std::nullopt;
}

// Ends in one of three ways: a key with no error, an error alone, or an error with the key in
// `kept`. An outcome that leaves open whether the server made the key puts its error in `unsure`
// and goes on to the second listing; the others return at once.
Created<Cryptokey> CreateCryptokey(const Client& client, std::string_view zone,
                                   const NewCryptokey& key) {
  constexpr std::string_view kPrefix = "Error creating key of zone: ";
  auto failed = [](base::Error error) {
    return Created<Cryptokey>{base::Fail(std::move(error)), std::nullopt};
  };
  // The keys before, so that one made by a request whose answer is lost can be told apart.
  auto before = ListCryptokeys(client, zone);
  // Without this list a new key could not be told from an old one later, so nothing is created
  // when it fails.
  if (!before) return failed(before.error());
  std::set<int64_t> known;
  for (const Cryptokey& k : *before) known.insert(k.ID);

  auto response = Requests(client).Do("POST", CryptokeyEndpoint(client, zone), Encode(key));
  base::Error unsure("");
  if (!response) {
    // An error that rules out any effect on the server needs no second listing.
    if (!base::MayHaveApplied(response.error().kind())) return failed(response.error());
    unsure = response.error();
  } else if (response->status == 201) {
    auto created = DecodeCryptokey(response->body);
    // ID starts at 0, so an answer that decodes but has no id is caught here and treated as
    // doubtful.
    if (created && created->ID > 0) return {*std::move(created), std::nullopt};
    unsure = base::Error::Format("%s%s: the server answered 201 without a usable key: %s", kPrefix,
                                 zone, created ? "it holds no id" : created.error().message());
  } else if (IsServerError(response->status)) {
    // A server error does not prove that nothing was made, so it is checked against the list; the
    // remaining statuses are taken as a refusal.
    unsure = APIError(kPrefix, zone, *response, client.api_key());
  } else {
    return failed(APIError(kPrefix, zone, *response, client.api_key()));
  }

  auto after = ListCryptokeys(client, zone);
  if (!after) {
    return failed(base::Error::Format(
        "%s; whether the key was created is unknown, listing the keys failed: %s", unsure.message(),
        after.error().message()));
  }
  std::vector<Cryptokey> made;
  for (Cryptokey& k : *after) {
    // Both tests are needed: the id rules out keys that were there before, the likeness rules out
    // different keys that others added meanwhile. With ids 1 and 2 before and 1, 2 and 5 after,
    // only key 5 is considered.
    if (!known.contains(k.ID) && LooksLike(k, key)) made.push_back(std::move(k));
  }
  if (made.empty()) {
    return failed(base::Error::Format("%s; the key is not on the server", unsure.message()));
  }
  // Nothing shows which of several matching keys this request made, so none is kept; adopting the
  // wrong one would put someone else's key under this caller's control.
  if (made.size() > 1) {
    std::string ids;
    for (const Cryptokey& k : made) ids += (ids.empty() ? "" : ", ") + std::to_string(k.ID);
    return failed(base::Error::Format(
        "%s; keys %s of zone %s, like the one asked for, appeared meanwhile: import the one "
        "that is yours",
        unsure.message(), ids, zone));
  }
  // The result stays an error although the key exists, so the caller must look at `kept` as well,
  // or use object(), to avoid losing track of the key.
  return {base::Fail(base::Error::Format("%s; the key is on the server and is kept in the state",
                                         unsure.message())),
          std::move(made[0])};
}

// Both flags are sent each time as final values, not as a toggle, so a repeated request leaves the
// key in the same state. A caller changing one flag must pass the current value of the other.
base::Status SetCryptokeyState(const Client& client, std::string_view zone, int64_t id, bool active,
                               bool published) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("active");
  w.Bool(active);
  w.Key("published");
  w.Bool(published);
  w.EndObject();
  auto reply = Requests(client).Send("PUT", CryptokeyEndpoint(client, zone, id), w.Take());
  if (!reply) return base::Fail(reply.error());
  if (reply->response.status != 204) {
    return base::Fail(KeyError("Error updating key of zone: ", zone, id, *reply, client));
  }
  return base::Ok();
}

base::Status DeleteCryptokey(const Client& client, std::string_view zone, int64_t id) {
  auto reply = Requests(client).Send("DELETE", CryptokeyEndpoint(client, zone, id));
  if (!reply) return base::Fail(reply.error());
  // If try 1 deletes the key but its answer is lost, try 2 gets 404, and that is success. A 404
  // with no earlier try that may have arrived is still an error, as the key was not there to begin
  // with.
  if (reply->response.status == 404 && reply->earlier_reached) return base::Ok();
  if (reply->response.status != 204) {
    return base::Fail(KeyError("Error deleting key of zone: ", zone, id, *reply, client));
  }
  return base::Ok();
}

base::Status RectifyZone(const Client& client, std::string_view zone) {
  auto reply = Requests(client).Send("PUT", ZoneEndpoint(client, zone) + "/rectify");
  if (!reply) return base::Fail(reply.error());
  // Rectify is expected to answer 200, unlike the key update and delete above, which expect 204.
  if (reply->response.status != 200) {
    return base::Fail(
        AfterTries(APIError("Error rectifying zone: ", zone, reply->response, client.api_key()),
                   reply->tries));
  }
  return base::Ok();
}

base::Result<bool> IsPresigned(const Client& client, std::string_view zone) {
  auto reply = Requests(client).Send("GET", ZoneEndpoint(client, zone) + "/metadata/PRESIGNED");
  if (!reply) return base::Fail(reply.error());
  // A failed read is an error and not "false", so a caller cannot mistake an unreachable server
  // for a zone without signatures of its own.
  if (reply->response.status != 200) {
    return base::Fail(AfterTries(
        APIError("Error reading metadata of zone: ", zone, reply->response, client.api_key()),
        reply->tries));
  }
  struct Metadata {
    std::vector<std::string> values;
  };
  auto doc = base::DecodeJson<Metadata>(
      std::move(reply->response.body), "Metadata", [](base::JsonValue root, Metadata& out) {
        constexpr std::array<std::string_view, 1> kFields = {"metadata"};
        std::vector<std::string_view> values;
        auto s = base::ForEachJsonField(
            root, "", "", "Metadata", kFields, [&](int, base::JsonValue field) {
              return base::ReadJsonStrings(field, "Metadata", "metadata", values);
            });
        // The views are copied into owned strings here, because the document they point into need
        // not outlive the decoding.
        out.values.assign(values.begin(), values.end());
        return s;
      });
  if (!doc) return base::Fail(doc.error());
  // Exactly one value is required: an empty list, "0", or two values all give false.
  return doc->values.size() == 1 && doc->values[0] == "1";
}

}  // namespace pdns_api
