#include "pdns_api/dns_name.h"

#include <cstddef>

#include "base/text.h"

namespace pdns_api {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DnsNameKey(std::string_view name, FinalDot final_dot) {
  if (final_dot == FinalDot::kIgnored && name.size() > 1 && name.back() == '.') {
    name.remove_suffix(1);
  }
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool SameDnsName(std::string_view a, std::string_view b, FinalDot final_dot) {
  if (final_dot == FinalDot::kSignificant) return base::EqualFoldAscii(a, b);
  return DnsNameKey(a, final_dot) == DnsNameKey(b, final_dot);
}

bool ServerParsesName(std::string_view name) {
  if (name == ".") return true;
  size_t wire = 0;
  size_t label = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') {
      if (label == 0) return false;
      wire += label + 1;
      label = 0;
      // The server counts the root label only when the name is written with it.
      if (i + 1 == name.size()) ++wire;
      continue;
    }
    if (name[i] == '\\') {
      if (i + 1 == name.size()) return false;
      if (IsDigit(name[i + 1])) {
        if (i + 3 >= name.size() || !IsDigit(name[i + 2]) || !IsDigit(name[i + 3])) return false;
        i += 3;
      } else {
        ++i;
      }
    }
    if (++label > 63) return false;
  }
  if (label > 0) wire += label + 1;
  return wire <= 255;
}

}  // namespace pdns_api
