/*
 * Checks planned record contents against the server's release, so that a TXT or SPF string the
 * server would refuse or alter is reported with the plan. CheckRecordForServer turns the version
 * text into a Release, then hands the upper-cased type and one content at a time to
 * RefusedByRelease, whose message becomes an error on "records". Nothing is kept between calls,
 * and a version that does not parse skips the content checks.
 */
#include "powerdns/server_release.h"

#include <charconv>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/quote.h"
#include "powerdns/record_contents.h"

namespace powerdns {

namespace {

// The first release that reads escapes twice (measured on 5.1.5; 4.9.18 keeps them as sent).
constexpr Release kEscapesReadTwice{5, 1};

}  // namespace

std::optional<Release> ParseRelease(std::string_view server_version) {
  Release release;
  const char* end = server_version.data() + server_version.size();
  auto [dot, major_error] = std::from_chars(server_version.data(), end, release.major);
  // from_chars stops at the first non-digit, so `dot` may equal `end` and is tested before it is
  // read. "5" fails here and "5." at the minor number; in "5.1.5" the trailing ".5" is ignored.
  if (major_error != std::errc() || dot == end || *dot != '.') return std::nullopt;
  auto [rest, minor_error] = std::from_chars(dot + 1, end, release.minor);
  if (minor_error != std::errc()) return std::nullopt;
  return release;
}

std::optional<std::string> RefusedByRelease(const Release& release, std::string_view type,
                                            std::string_view content) {
  // Releases compare by major, then minor: 4.9 and 5.0 return here, 5.1 goes on. The type match is
  // case-sensitive, so callers pass upper case.
  if (release < kEscapesReadTwice || (type != "TXT" && type != "SPF")) return std::nullopt;
  const std::string named = absl::StrFormat("PowerDNS %d.%d", release.major, release.minor);
  const std::string shown = absl::StrFormat("%s content %s", type, base::Quote(content));
  bool in_string = false;
  bool non_ascii = false;
  std::string escaped;  // the content with each byte above 127 as \DDD
  for (size_t i = 0; i < content.size();) {
    const unsigned char c = static_cast<unsigned char>(content[i]);
    if (c >= 0x80) {
      // Only noted, not returned yet: a quote or backslash escape further on takes precedence, and
      // the message needs the whole content rewritten. A UTF-8 é (bytes C3 A9) becomes \195\169.
      non_ascii = true;
      escaped += absl::StrFormat("\\%03d", c);
      ++i;
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (c != '\\' || !in_string) {
      escaped += static_cast<char>(c);
      ++i;
      continue;
    }
    const auto [byte, length] = ReadEscape(content, i);
    if (byte == '"') {
      return absl::StrFormat(
          "%s refuses %s: it reads the escaped double quote as the end of the string; write "
          "the text without double quotes inside",
          named, shown);
    }
    if (byte == '\\') {
      return absl::StrFormat(
          "%s stores %s with a lone backslash, which the answer then drops; write the text "
          "without backslashes",
          named, shown);
    }
    // The escape keeps its spelling, and skipping its full length keeps its characters from
    // reaching the quote toggle above.
    escaped.append(content.substr(i, length));
    i += length;
  }
  if (non_ascii) {
    return absl::StrFormat(
        "%s refuses %s: it takes only ASCII characters; write each other byte as \\DDD, as %s",
        named, shown, base::Quote(escaped));
  }
  return std::nullopt;
}

schema::PlanFindings CheckRecordForServer(const schema::Value& planned,
                                          std::string_view server_version) {
  using schema::Value;
  schema::PlanFindings found;
  const Value set_ptr = planned.Get("set_ptr");
  if (set_ptr.kind() == Value::Kind::kBool && set_ptr.boolean()) {
    found.warnings.push_back(
        "set_ptr = true makes no PTR record: PowerDNS removed set-ptr in 4.4 and ignores it; "
        "write the PTR record as a powerdns_record of its own");
  }
  const Value type = planned.Get("type");
  const Value records = planned.Get("records");
  const auto release = ParseRelease(server_version);
  // A type or records value of another kind ends the check, but a set_ptr warning already found is
  // still returned.
  if (!release || type.kind() != Value::Kind::kString ||
      (records.kind() != Value::Kind::kSet && records.kind() != Value::Kind::kList)) {
    return found;
  }
  const std::string upper = absl::AsciiStrToUpper(type.str());
  for (const Value& record : records.elements()) {
    if (record.kind() != Value::Kind::kString) continue;
    if (auto refused = RefusedByRelease(*release, upper, record.str())) {
      found.errors.push_back({"records", *std::move(refused)});
    }
  }
  return found;
}

}  // namespace powerdns
