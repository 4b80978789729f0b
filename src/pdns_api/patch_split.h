// A PATCH of many record-set changes cut into PATCHes the server takes: PowerDNS refuses a body
// over its webserver-max-bodysize (2 MB by default; measured, 2.1 MB refused with 400 and
// 1.76 MB taken), so each part stays under a limit. Each part is one transaction on the server;
// the whole is not.
//
//   for (const ZonePatchRequest& part : SplitPatch(std::move(patch))) Send(part);
#pragma once

#include <cstddef>
#include <vector>

#include "pdns_api/documents.h"

namespace pdns_api {

// Half the server's default limit: about 7,000 sets of three records or fewer.
inline constexpr size_t kMaxPatchBody = size_t{1} << 20;

// The bytes `change` adds to a PATCH body: its encoding and a comma.
size_t PatchBytes(const ResourceRecordSet& change);

// `patch` in parts whose bodies stay within `max_body` bytes, the DELETEs of the whole first
// (a set may make room for another: a CNAME where an A was), otherwise in the given order. A
// change larger than the limit by itself is a part of its own. An empty patch gives no part.
std::vector<ZonePatchRequest> SplitPatch(ZonePatchRequest patch, size_t max_body = kMaxPatchBody);

}  // namespace pdns_api
