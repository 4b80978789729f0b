/*
 * Puts contents read from the server back into the spelling the caller already holds. The record
 * type picks a rule, the rule reduces each content to a key, and contents with equal keys count as
 * the same. InOurSpelling indexes the caller's values by key and looks up the server's contents
 * there, while ReadEscape decodes escapes for the keys of quoted strings.
 */
#include "powerdns/record_contents.h"

#include <arpa/inet.h>

#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/text.h"

namespace powerdns {

namespace {

enum class Rewrite { kNone, kAddress, kHexCase, kStrings };

Rewrite RewriteOf(std::string_view type) {
  if (base::EqualFoldAscii(type, "AAAA")) return Rewrite::kAddress;
  for (std::string_view hex : {"DS", "CDS", "SSHFP", "TLSA", "SMIMEA"}) {
    if (base::EqualFoldAscii(type, hex)) return Rewrite::kHexCase;
  }
  for (std::string_view strings : {"TXT", "SPF", "HINFO", "CAA", "NAPTR"}) {
    if (base::EqualFoldAscii(type, strings)) return Rewrite::kStrings;
  }
  return Rewrite::kNone;
}

// The content with each quoted string's escapes read ("\059" and "\;" are ";") and every byte
// but printable ASCII written as \DDD: one text per meaning. nullopt when a quote is left open.
std::optional<std::string> DecodedStrings(std::string_view content) {
  std::string key;
  bool in_string = false;
  for (size_t i = 0; i < content.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    // Only an unescaped quote gets here as a delimiter: inside a string, an escaped one is
    // consumed together with its backslash below.
    if (c == '"') {
      in_string = !in_string;
      key += '"';
      continue;
    }
    if (in_string && c == '\\') {
      const auto [byte, length] = ReadEscape(content, i);
      c = byte;
      // The loop's own ++i supplies the last step: for \059 the length is 4, so `i` gains 3 here
      // and 1 there.
      i += length - 1;
    }
    // A quote or backslash that came from an escape is written as \034 or \092, so the key can't
    // confuse it with a delimiter or the start of an escape.
    if (in_string && (c < 0x20 || c > 0x7e || c == '"' || c == '\\')) {
      key += absl::StrFormat("\\%03d", c);
    } else {
      key += static_cast<char>(c);
    }
  }
  if (in_string) return std::nullopt;
  return key;
}

// One text per content the server takes as one; nullopt where its spelling is the content.
std::optional<std::string> KeyOf(Rewrite rewrite, std::string_view content) {
  switch (rewrite) {
    case Rewrite::kNone:
      return std::nullopt;
    case Rewrite::kAddress: {
      in6_addr address;
      // inet_pton needs a terminated string, which a string_view doesn't promise, hence the copy.
      if (inet_pton(AF_INET6, std::string(content).c_str(), &address) != 1) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(&address), sizeof address);
    }
    case Rewrite::kHexCase: {
      std::string key(content);
      for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return key;
    }
    case Rewrite::kStrings:
      return DecodedStrings(content);
  }
  return std::nullopt;
}

}  // namespace

std::pair<unsigned char, size_t> ReadEscape(std::string_view text, size_t i) {
  auto digit = [&](size_t at) { return at < text.size() && absl::ascii_isdigit(text[at]); };
  // Three digits form one byte only up to 255: \300 falls through and reads as an escaped '3' of
  // length 2, leaving "00" as ordinary text.
  if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
    const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
    if (value <= 255) return {static_cast<unsigned char>(value), 4};
  }
  if (i + 1 < text.size()) return {static_cast<unsigned char>(text[i + 1]), 2};
  return {'\\', 1};
}

std::vector<std::string> InOurSpelling(std::string_view type, std::vector<std::string> contents,
                                       const std::vector<std::string>& ours) {
  const Rewrite rewrite = RewriteOf(type);
  if (rewrite == Rewrite::kNone || ours.empty()) return contents;
  absl::flat_hash_map<std::string, const std::string*> by_key;
  by_key.reserve(ours.size());
  for (const std::string& value : ours) {
    // When two of our values share a key, emplace keeps the first. The map points into `ours`, so
    // those strings must stay put while it is in use.
    if (auto key = KeyOf(rewrite, value)) by_key.emplace(*std::move(key), &value);
  }
  for (std::string& content : contents) {
    const auto key = KeyOf(rewrite, content);
    if (!key) continue;
    // Replaced in place, so the order and number of the server's contents don't change.
    if (auto it = by_key.find(*key); it != by_key.end()) content = *it->second;
  }
  return contents;
}

}  // namespace powerdns
