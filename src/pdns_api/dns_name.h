// Whether PowerDNS can parse a name in presentation form, as a query value or a record set's
// owner: the server answers a lookup by a name it cannot parse with 500, and such a name can
// hold no record set, so the client never sends it.
//
//   ServerParsesName("www.example.com.")  ->  true
//   ServerParsesName("bad..name.")        ->  false (an empty label)
#pragma once

#include <string_view>

namespace pdns_api {

// False for what the server refuses: an empty label (a leading dot, "..", but not "." alone),
// a "\" that ends the name or opens fewer than three digits, a label over 63 bytes (an escape
// counts as one byte), and a name longer than 255 bytes in wire form (labels with their length
// bytes, and the root label when the name ends with a dot).
bool ServerParsesName(std::string_view name);

}  // namespace pdns_api
