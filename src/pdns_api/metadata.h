// A zone's metadata (/servers/{server}/zones/{zone}/metadata/{kind}): per-zone settings such as
// ALSO-NOTIFY and ALLOW-AXFR-FROM, each kind a list of texts.
//
//   auto ok = pdns_api::PutMetadata(client, "example.com.", "ALSO-NOTIFY", {"192.0.2.1:5300"});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdns_api/client.h"

namespace pdns_api {

struct Metadata {
  std::string Kind;                 // "kind"
  std::vector<std::string> Values;  // "metadata"
};

// {"kind", "metadata"}, the values in order.
std::string Encode(const Metadata& metadata);
base::Result<Metadata> DecodeMetadata(std::string_view body);

std::string MetadataEndpoint(const Client& client, std::string_view zone, std::string_view kind);

// The values of `kind` in `zone`; empty when the zone has none of that kind (the server
// answers so for a kind never set). An unknown zone is an error.
base::Result<std::vector<std::string>> GetMetadata(const Client& client, std::string_view zone,
                                                   std::string_view kind);
// Replaces every value of `kind` in `zone` by `values`.
base::Status PutMetadata(const Client& client, std::string_view zone, std::string_view kind,
                         const std::vector<std::string>& values);
// Removes `kind` from `zone`; a kind not there is no error.
base::Status DeleteMetadata(const Client& client, std::string_view zone, std::string_view kind);

}  // namespace pdns_api
