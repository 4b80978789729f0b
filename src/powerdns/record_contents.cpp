#include "powerdns/record_contents.h"

#include <arpa/inet.h>

#include <optional>

#include "absl/container/flat_hash_map.h"
#include "base/text.h"

namespace powerdns {

namespace {

enum class Rewrite { kNone, kAddress, kHexCase };

Rewrite RewriteOf(std::string_view type) {
  if (base::EqualFoldAscii(type, "AAAA")) return Rewrite::kAddress;
  for (std::string_view hex : {"DS", "CDS", "SSHFP", "TLSA", "SMIMEA"}) {
    if (base::EqualFoldAscii(type, hex)) return Rewrite::kHexCase;
  }
  return Rewrite::kNone;
}

// One text per content the server takes as one; nullopt where its spelling is the content.
std::optional<std::string> KeyOf(Rewrite rewrite, std::string_view content) {
  switch (rewrite) {
    case Rewrite::kNone:
      return std::nullopt;
    case Rewrite::kAddress: {
      in6_addr address;
      if (inet_pton(AF_INET6, std::string(content).c_str(), &address) != 1) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(&address), sizeof address);
    }
    case Rewrite::kHexCase: {
      std::string key(content);
      for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return key;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> InOurSpelling(std::string_view type, std::vector<std::string> contents,
                                       const std::vector<std::string>& ours) {
  const Rewrite rewrite = RewriteOf(type);
  if (rewrite == Rewrite::kNone || ours.empty()) return contents;
  absl::flat_hash_map<std::string, const std::string*> by_key;
  by_key.reserve(ours.size());
  for (const std::string& value : ours) {
    if (auto key = KeyOf(rewrite, value)) by_key.emplace(*std::move(key), &value);
  }
  for (std::string& content : contents) {
    const auto key = KeyOf(rewrite, content);
    if (!key) continue;
    if (auto it = by_key.find(*key); it != by_key.end()) content = *it->second;
  }
  return contents;
}

}  // namespace powerdns
