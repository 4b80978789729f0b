// The URL parser, server-URL normalisation and request-URL serialisation. What matters on the
// wire: a serialised URL never parses to another scheme or host, so the API key only ever
// travels to the host that was configured. (Odd hosts, such as IPv6 zones holding escapes, may
// fail to parse again; a request then fails with an error.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"
#include "pdns_api/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pdns_api::SanitizeURL(text);
  auto url = base::ParseUrl(text);
  if (!url || url->scheme.empty() || url->host.empty()) return 0;
  auto again = base::ParseUrl(url->String());
  if (again && (again->scheme != url->scheme || again->host != url->host)) std::abort();
  return 0;
}
