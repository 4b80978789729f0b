#include "plugin/negotiate.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "plugin/serve.h"

namespace plugin {
namespace {

struct Offered {
  int version;
  std::string_view protocol;
};

// Descending. Version 4 ("netrpc") is not implemented, so it is not offered.
constexpr Offered kOffered[] = {{5, "grpc"}};

}  // namespace

bool CookieMatches(const char* value) {
  return value != nullptr && std::string_view(value) == kMagicCookieValue;
}

Negotiated NegotiateVersion(std::string_view host_versions) {
  Negotiated result;
  std::vector<int64_t> host;
  if (!host_versions.empty()) {
    for (std::string& piece : base::Split(host_versions, ",")) {
      if (auto version = base::ParseInt64(piece)) {
        host.push_back(*version);
      } else {
        result.invalid.push_back(std::move(piece));
      }
    }
  }
  // Falls through to the lowest offered version when the host lists none of them.
  for (const Offered& offered : kOffered) {
    result.version = offered.version;
    result.protocol = offered.protocol;
    if (std::find(host.begin(), host.end(), offered.version) != host.end()) break;
  }
  return result;
}

}  // namespace plugin
