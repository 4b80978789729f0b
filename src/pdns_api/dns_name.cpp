/*
 * Folds DNS names to one spelling for comparison, and scans names in presentation form for the
 * faults that make the server refuse them. FindNameFault does the scanning and stops at the first
 * fault. ServerParsesName reduces its answer to a bool, while NameSizeOrByteProblem puts only the
 * size faults into words and first runs a check of its own for raw control bytes, which the
 * scanner does not look for. No state is kept between calls.
 */
#include "pdns_api/dns_name.h"

#include <cstddef>
#include <string>

#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "base/text.h"

namespace pdns_api {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DnsNameKey(std::string_view name, FinalDot final_dot) {
  // The size test keeps "." whole: dropping its only dot would turn the root into an empty name.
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

namespace {

// The first fault that makes the server refuse a name, in the order it reads the name.
struct NameFault {
  enum Kind { kNone, kEmptyLabel, kBadEscape, kLongLabel, kLongName } kind = kNone;
  size_t size = 0;  // of the label or, for kLongName, of the whole name in wire form
};

NameFault FindNameFault(std::string_view name) {
  if (name == ".") return {};
  size_t wire = 0;
  size_t label = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') {
      if (label == 0) return {NameFault::kEmptyLabel};
      wire += label + 1;
      label = 0;
      // The server counts the root label only when the name is written with it.
      if (i + 1 == name.size()) ++wire;
      continue;
    }
    if (name[i] == '\\') {
      if (i + 1 == name.size()) return {NameFault::kBadEscape};
      if (IsDigit(name[i + 1])) {
        // All three digits must lie inside the name: "\12" has size 3, so with i at 0 the test 3
        // >= 3 refuses it before name[3] is read.
        if (i + 3 >= name.size() || !IsDigit(name[i + 2]) || !IsDigit(name[i + 3])) {
          return {NameFault::kBadEscape};
        }
        i += 3;
      } else {
        ++i;
      }
    }
    ++label;
    // Tested only at the label's last byte, so the fault carries the full length: a label of 70
    // bytes reports 70, not 64.
    if (label > kMaxLabelBytes && (i + 1 == name.size() || name[i + 1] == '.')) {
      return {NameFault::kLongLabel, label};
    }
  }
  if (label > 0) wire += label + 1;
  if (wire > kMaxNameBytes) return {NameFault::kLongName, wire};
  return {};
}

}  // namespace

bool ServerParsesName(std::string_view name) {
  return FindNameFault(name).kind == NameFault::kNone;
}

std::optional<std::string> NameSizeOrByteProblem(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return absl::StrFormat(
          "holds the control character %s, which PowerDNS refuses; write it as \\%03d",
          base::Quote(std::string(1, c)), byte);
    }
  }
  const NameFault fault = FindNameFault(name);
  switch (fault.kind) {
    case NameFault::kLongLabel:
      return absl::StrFormat("has a label of %d bytes, more than the %d PowerDNS takes", fault.size,
                             kMaxLabelBytes);
    case NameFault::kLongName:
      return absl::StrFormat("takes %d bytes in wire form, more than the %d PowerDNS takes",
                             fault.size, kMaxNameBytes);
    // Also reached for an empty label or a broken escape, so nullopt does not mean that
    // ServerParsesName holds.
    default:
      return std::nullopt;
  }
}

}  // namespace pdns_api
