// Launch and serving: launch cookie, version negotiation, socket, optional mutual TLS, the
// handshake line, health/controller/broker services beside the provider service, signals and
// shutdown.
#pragma once

#include <string_view>

#include "schema/declarations.h"

namespace plugin {

// The launch cookie: the host sets VN_PLUGIN_MAGIC_COOKIE to this value. It proves only that
// the host started the process.
inline constexpr std::string_view kMagicCookieKey = "VN_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "18d2ecbb8623bbf0d71ed6f2b58c170139b20cc8c576c598cbcd0306d4b22778";

// Builds the provider once with `provider_func`, then runs the whole launch; returns the
// process's exit status.
int Serve(schema::Provider (*provider_func)());

}  // namespace plugin
