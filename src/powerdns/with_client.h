// Resource callbacks written against the configured client: the adapter hands them the client
// a successful configure left as meta, and answers kNotConfigured before that.
//
//   resource.create = WithClient(ResourcePDNSZoneCreate);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/transport.h"
#include "pdns_api/client.h"
#include "schema/declarations.h"
#include "schema/resource_data.h"

namespace powerdns {

inline constexpr std::string_view kNotConfigured = "the PowerDNS provider is not configured";

template <typename R>
std::function<R(schema::ResourceData&, const schema::Meta&)> WithClient(
    R (*callback)(schema::ResourceData&, const pdns_api::Client&)) {
  return [callback](schema::ResourceData& data, const schema::Meta& meta) -> R {
    // Stop ends the whole call: every request and wait it still has to make.
    http::CancelScope scope;
    const pdns_api::Client* client = meta.Get<pdns_api::Client>();
    if (client == nullptr) return base::Fail(std::string(kNotConfigured));
    return callback(data, *client);
  };
}

}  // namespace powerdns
