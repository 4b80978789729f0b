/*
 * Walks a planned value depth first and turns the first badly encoded string under a top-level
 * attribute into one warning for that attribute. The recursive search yields the string with a
 * byte offset, from which the warning quotes the text and the offending byte. The value is only
 * read, not repaired.
 */
#include "powerdns/invalid_utf8.h"

#include <optional>
#include <string_view>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/text.h"

namespace powerdns {
namespace {

using schema::Value;

// The first string under `v` that is not valid UTF-8, and the offset of its first bad byte.
std::optional<std::pair<std::string, size_t>> FirstInvalid(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      // The step is the decoded character's length, so `i` sits on the start of a character: for
      // the bytes C3 A9 21 it goes 0, 2, 3 and the loop ends.
      for (size_t i = 0; i < v.str().size();) {
        const base::Utf8Char c = base::DecodeUtf8(v.str(), i);
        if (!c.valid) return std::pair{v.str(), i};
        i += c.length;
      }
      return std::nullopt;
    case Value::Kind::kList:
    case Value::Kind::kSet:
      for (const Value& e : v.elements()) {
        if (auto found = FirstInvalid(e)) return found;
      }
      return std::nullopt;
    case Value::Kind::kObject:
      // Only the values are searched, not the attribute names.
      for (const auto& [name, e] : v.attributes()) {
        if (auto found = FirstInvalid(e)) return found;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> InvalidUtf8Warnings(const Value& planned) {
  std::vector<std::string> warnings;
  if (planned.kind() != Value::Kind::kObject) return warnings;
  for (const auto& [name, value] : planned.attributes()) {
    auto found = FirstInvalid(value);
    if (!found) continue;
    const auto& [text, at] = *found;
    warnings.push_back(absl::StrFormat(
        "%s %s is not valid UTF-8 (byte 0x%02x at offset %d): PowerDNS receives U+FFFD in place "
        "of each such byte; write the text in UTF-8",
        name, base::Quote(text), static_cast<unsigned char>(text[at]), at));
  }
  return warnings;
}

}  // namespace powerdns
