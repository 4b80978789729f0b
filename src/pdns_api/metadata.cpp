/*
 * Reads, replaces and removes one kind of a zone's metadata over HTTP. Each call makes its own
 * Requests from the client, sends to the address MetadataEndpoint builds, and passes the answer to
 * Expect with the statuses it accepts and the zone and kind for the message. PUT sends the body
 * Encode writes; GET decodes its answer with DecodeMetadata, but only after the status has been
 * accepted.
 */
#include "pdns_api/metadata.h"

#include <array>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/url.h"
#include "pdns_api/request.h"
#include "pdns_api/zones.h"

namespace pdns_api {
namespace {

// "example.com. ALSO-NOTIFY", as messages name one kind of one zone.
std::string Identity(std::string_view zone, std::string_view kind) {
  return std::string(zone).append(" ").append(kind);
}

}  // namespace

std::string Encode(const Metadata& metadata) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("kind");
  w.String(metadata.Kind);
  w.Key("metadata");
  w.BeginArray();
  for (const std::string& value : metadata.Values) w.String(value);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

base::Result<Metadata> DecodeMetadata(std::string_view body) {
  return base::DecodeJson<Metadata>(
      std::string(body), "Metadata", [](base::JsonValue root, Metadata& out) {
        // The order here sets the index the callback gets: 0 is "kind" and anything else is read
        // as "metadata", so a field added or moved needs the branch below changed too.
        constexpr std::array<std::string_view, 2> kFields = {"kind", "metadata"};
        std::string_view kind;
        std::vector<std::string_view> values;
        auto s = base::ForEachJsonField(
            root, "", "", "Metadata", kFields, [&](int i, base::JsonValue field) {
              if (i == 0) {
                return base::ReadJsonString(field, "Metadata", "kind", kind);
              }
              return base::ReadJsonStrings(field, "Metadata", "metadata", values);
            });
        // The views are copied into strings that `out` owns, as they must not outlive the parsed
        // document. This runs even when a field failed to read; `s` still carries that error.
        out.Kind = kind;
        out.Values.assign(values.begin(), values.end());
        return s;
      });
}

std::string MetadataEndpoint(const Client& client, std::string_view zone, std::string_view kind) {
  // Escaping keeps a slash in `kind` from starting another path segment.
  return ZoneEndpoint(client, zone) + "/metadata/" + base::EscapePathSegment(kind);
}

base::Result<std::vector<std::string>> GetMetadata(const Client& client, std::string_view zone,
                                                   std::string_view kind) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(Answer reply, requests.Send("GET", MetadataEndpoint(client, zone, kind)));
  RETURN_IF_ERROR(Expect(reply, {200}, "Error getting zone metadata: ", Identity(zone, kind),
                         requests.api_key()));
  ASSIGN_OR_RETURN(Metadata metadata, DecodeMetadata(reply.response.body));
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(metadata.Values);
}

base::Status PutMetadata(const Client& client, std::string_view zone, std::string_view kind,
                         const std::vector<std::string>& values) {
  const Requests requests(client);
  // Empty `values` still send a body, {"kind":"ALSO-NOTIFY","metadata":[]}.
  const std::string body = Encode(Metadata{std::string(kind), values});
  ASSIGN_OR_RETURN(Answer reply, requests.Send("PUT", MetadataEndpoint(client, zone, kind), body));
  return Expect(reply, {200}, "Error setting zone metadata: ", Identity(zone, kind),
                requests.api_key());
}

base::Status DeleteMetadata(const Client& client, std::string_view zone, std::string_view kind) {
  const Requests requests(client);
  ASSIGN_OR_RETURN(Answer reply, requests.Send("DELETE", MetadataEndpoint(client, zone, kind)));
  return Expect(reply, {200, 204}, "Error deleting zone metadata: ", Identity(zone, kind),
                requests.api_key());
}

}  // namespace pdns_api
