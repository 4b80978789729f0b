// %q quoting: every input gives a quoted text of printable ASCII or valid UTF-8 with no raw
// control byte, which is what lets it stand inside one error line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/quote.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string quoted = base::Quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  for (size_t i = 0; i < quoted.size();) {
    base::Utf8Char c = base::DecodeUtf8(quoted, i);
    if (!c.valid || c.code_point < 0x20 || c.code_point == 0x7f) std::abort();
    i += c.length;
  }
  return 0;
}
