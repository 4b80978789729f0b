// Who may start the plugin and which protocol it speaks: the launch cookie check and the
// choice of the application protocol version from the host's PLUGIN_PROTOCOL_VERSIONS.
//
//   auto n = plugin::NegotiateVersion("4,5");   // n.version == 5, n.protocol == "grpc"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// Written to standard error when the cookie does not match (168 bytes).
inline constexpr std::string_view kRefusal =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// True when `value` (null when the variable is unset) equals the launch cookie, byte for byte.
bool CookieMatches(const char* value);

struct Negotiated {
  int version = 0;
  std::string_view protocol;         // "grpc"
  std::vector<std::string> invalid;  // host entries that are not decimal integers, in order
};

// Only version 5 ("grpc") is offered, so every host gets it; the host's list still decides
// nothing else, but each entry that is not a decimal integer is reported in `invalid`.
Negotiated NegotiateVersion(std::string_view host_versions);

}  // namespace plugin
