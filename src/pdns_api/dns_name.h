// Whether PowerDNS can parse a name in presentation form, as a query value or a record set's
// owner: the server answers a lookup by a name it cannot parse with 500, and such a name can
// hold no record set, so the client never sends it.
//
//   ServerParsesName("www.example.com.")  ->  true
//   ServerParsesName("bad..name.")        ->  false (an empty label)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pdns_api {

// False for what the server refuses: an empty label (a leading dot, "..", but not "." alone),
// a "\" that ends the name or opens fewer than three digits, a label over 63 bytes (an escape
// counts as one byte), and a name longer than 255 bytes in wire form (labels with their length
// bytes, and the root label when the name ends with a dot).
bool ServerParsesName(std::string_view name);

inline constexpr size_t kMaxLabelBytes = 63;
inline constexpr size_t kMaxNameBytes = 255;

// Why the server refuses `name` for its length or its bytes, as words that follow the quoted
// name: "has a label of 64 bytes, more than the 63 PowerDNS takes", "takes 300 bytes in wire
// form, ...", "holds the control character "\n", which PowerDNS refuses; write it as \010" (a
// byte below 0x20, or DEL, written as it is); nullopt when none of these. Empty labels and
// broken escapes are left to the caller's own messages.
std::optional<std::string> NameSizeOrByteProblem(std::string_view name);

// Whether a final dot tells two names apart. The server reads a zone's name or ID with or
// without it ("m.test" reaches zone "m.test."); an owner name it takes only with it.
enum class FinalDot { kSignificant, kIgnored };

// The one spelling of the names the server takes for one: ASCII letters in lower case (RFC
// 4343; other bytes as written) and, with kIgnored, one final dot dropped ("." stays).
std::string DnsNameKey(std::string_view name, FinalDot final_dot);

// Whether the server takes `a` and `b` for one name: DnsNameKey equal.
bool SameDnsName(std::string_view a, std::string_view b, FinalDot final_dot);

}  // namespace pdns_api
