/*
 * Checks zone, TSIG key, zone metadata and record configurations, and pairs each finding with the
 * attribute it belongs to and a message that says what to write instead. The four Validate
 * functions read attributes from a Value and gather findings in a vector instead of stopping at
 * the first, while values not yet known are passed over. Their helpers share one convention:
 * nullopt means nothing is wrong, a string is the finished message. Many checks compute the
 * spelling PowerDNS would store and compare it with what was written, so DNS names and master
 * addresses go through ParseDnsName and ParseMaster before they are judged.
 */
#include "powerdns/validation.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/quote.h"
#include "base/text.h"
#include "pdns_api/dns_name.h"
#include "powerdns/dnssec_rules.h"
#include "powerdns/resource_powerdns_record.h"
#include "powerdns/resource_powerdns_tsigkey.h"
#include "powerdns/resource_powerdns_zone.h"
#include "powerdns/resource_powerdns_zone_metadata.h"

namespace powerdns {
namespace {

using schema::ConfigError;
using schema::Value;

constexpr int64_t kMaxTtl = 2147483647;  // DNS TTLs are 31 bits; larger ones count as 0

// The result is a view into the caller's buffer, so it must not outlive the text passed in.
std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && absl::ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && absl::ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

// The fields of `text` between runs of white space.
std::vector<std::string_view> Words(std::string_view text) {
  // The words are views into `text`, with no copies made. White space at either end yields no
  // empty word, so text of nothing but spaces gives an empty vector, which callers have to allow
  // for before using back().
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    if (absl::ascii_isspace(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !absl::ascii_isspace(text[j])) ++j;
    words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// The text of a known string attribute; nullopt when it is null, unknown or no string.
std::optional<std::string> KnownString(const Value& config, schema::Key<std::string> key) {
  // An empty string is a known value and is returned as such, so a caller for which empty means
  // "not set" has to test for it, as the catalog check does.
  const Value v = config.Get(key.name);
  if (v.kind() != Value::Kind::kString) return std::nullopt;
  return v.str();
}

// The known string elements of a set; unknown elements are left to the apply.
std::vector<std::string> KnownElements(const Value& config, schema::Key<schema::StringSet> key) {
  const Value set = config.Get(key.name);
  std::vector<std::string> out;
  // A null or unknown collection gives an empty result, so loops over it report nothing. A caller
  // that must tell "no elements" from "elements not known yet" has to look at the Value itself.
  if (set.kind() != Value::Kind::kSet && set.kind() != Value::Kind::kList) return out;
  for (const Value& e : set.elements()) {
    if (e.kind() == Value::Kind::kString) out.push_back(e.str());
  }
  return out;
}

// What is wrong with `text` as an absolute name, with what to write instead; nullopt when
// nothing is. `what` names the value: zone name, target, ...
std::optional<std::string> NameProblem(std::string_view what, std::string_view text) {
  // Handled ahead of the parse because an empty name has no label from which a corrected spelling
  // could be built.
  if (text.empty()) {
    return absl::StrFormat("%s is empty; write an absolute name, as \"example.com.\"", what);
  }
  if (auto problem = pdns_api::NameSizeOrByteProblem(text)) {
    return absl::StrFormat("%s %s %s", what, base::Quote(text), *problem);
  }
  const DnsName name = ParseDnsName(text);
  if (name.empty_label) {
    // The suggestion drops the empty labels and joins the rest: "a..b." parses to "a", "" and "b"
    // and is offered as "a.b.". The raw labels are used, not the decoded ones, so escapes and
    // letter case come out as they were written.
    std::vector<std::string> labels;
    for (const auto& label : name.raw) {
      if (!label.empty()) labels.push_back(label);
    }
    return absl::StrFormat("%s %s has an empty label, which PowerDNS refuses; write %s", what,
                           base::Quote(text), base::Quote(absl::StrJoin(labels, ".") + "."));
  }
  if (!name.absolute) {
    return absl::StrFormat("%s %s lacks the final dot, which PowerDNS requires; write %s", what,
                           base::Quote(text), base::Quote(std::string(text) + "."));
  }
  return std::nullopt;
}

// A decimal field without sign, leading zeros or spaces, at most `max`.
bool IsCanonicalNumber(std::string_view text, int64_t max) {
  // Ten digits at most keep n below 10^10, so the multiplication below cannot overflow int64_t
  // whatever the input.
  if (text.empty() || text.size() > 10) return false;
  // A lone "0" is canonical; "00" and "010" are not.
  if (text.size() > 1 && text[0] == '0') return false;
  int64_t n = 0;
  for (char c : text) {
    if (!absl::ascii_isdigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n <= max;
}

// A decimal field of any spelling ("010", "+5") read as a number, when it is one up to `max`.
std::optional<int64_t> LooseNumber(std::string_view text, int64_t max) {
  auto n = base::ParseInt64(text);
  if (!n || *n < 0 || *n > max) return std::nullopt;
  return n;
}

// Four fields of 0 to 255 without leading zeros: the only spelling PowerDNS keeps.
bool IsCanonicalIPv4(std::string_view text) {
  const std::vector<std::string> fields = base::Split(text, ".");
  if (fields.size() != 4) return false;
  for (const auto& f : fields) {
    if (!IsCanonicalNumber(f, 255)) return false;
  }
  return true;
}

// An IPv4 address written with leading zeros or spaces, in its plain form; nullopt when it is no
// address even so.
std::optional<std::string> PlainIPv4(std::string_view text) {
  text = TrimWhitespace(text);
  if (!base::IsIPv4(text)) return std::nullopt;
  std::vector<std::string> fields;
  for (const auto& f : base::Split(text, "."))
    fields.push_back(std::to_string(*base::ParseInt64(f)));
  return absl::StrJoin(fields, ".");
}

// The RFC 5952 form of an IPv6 address: lower case, the longest run of zero groups as "::".
std::string CompressedIPv6(const in6_addr& addr) {
  std::array<int, 8> groups;
  // Each group is two bytes, high byte first: 0x20 and 0x01 give 0x2001.
  for (int i = 0; i < 8; ++i) groups[i] = addr.s6_addr[2 * i] << 8 | addr.s6_addr[2 * i + 1];
  // Starting at length 1 keeps a single zero group from being compressed, and the strict
  // comparison below keeps the first of two equally long runs. In 2001:db8:0:1:0:0:0:1 the lone
  // zero at index 2 is passed over and the run at index 4 with length 3 wins, giving
  // "2001:db8:0:1::1".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    // After a zero run the scan resumes behind it; with no run j equals i, and the explicit step
    // of one keeps the loop from standing still.
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // One less than the run, because the loop's own ++i adds the last step.
      i += best_len - 1;
      continue;
    }
    // The "::" already brings the separator for the group that follows it, so a colon is added
    // only where the text does not end in one.
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += absl::StrFormat("%x", groups[i]);
  }
  return out;
}

// TXT content read loosely: text without quotes as one string; else quoted strings as written,
// bare words quoted, any white space between. nullopt when a quote is left open.
std::optional<std::string> LooseTxt(std::string_view text) {
  // Without a quote in the text its inner spaces are taken as content, so v=spf1 -all becomes one
  // string and not two.
  if (text.find('"') == std::string_view::npos) return absl::StrFormat("\"%s\"", text);
  std::vector<std::string> strings;
  size_t i = 0;
  while (i < text.size()) {
    if (absl::ascii_isspace(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      // A backslash takes the next character with it, so \" does not end the string. If the
      // backslash is the last character, j moves past the end, which is why the test for an open
      // quote uses >= and not ==.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) return std::nullopt;
      strings.emplace_back(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const size_t word = i;
    while (i < text.size() && !absl::ascii_isspace(text[i]) && text[i] != '"') {
      // An escaped quote or space stays part of the word. The bound check keeps i from passing the
      // end when the text closes with a backslash. As an example of the whole loop, a "b c" comes
      // out as "a" "b c".
      i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    }
    strings.push_back(absl::StrFormat("\"%s\"", text.substr(word, i - word)));
  }
  if (strings.empty()) return "\"\"";
  return absl::StrJoin(strings, " ");
}

// Quoted strings one space apart, backslash escapes inside: the only form PowerDNS keeps.
bool IsCanonicalTxt(std::string_view text) {
  // Each pass takes one quoted string and then either the end of the text or exactly one space.
  // After that space a new quote must follow, so a second space or a trailing one fails at the top
  // of the next pass, and empty content fails on the first.
  size_t i = 0;
  for (;;) {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size() && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
    }
    if (i >= text.size()) return false;
    if (++i == text.size()) return true;
    if (text[i++] != ' ') return false;
  }
}

// The content problem of one record of type `type` (upper case), with what to write instead.
std::optional<std::string> ContentProblem(std::string_view type, const std::string& content) {
  // Each type tests the exact form first and reads the content loosely only when that fails. The
  // loose reading never makes content acceptable; it serves to offer a concrete correction in
  // place of a general example.
  const std::string shown = absl::StrFormat("%s content %s", type, base::Quote(content));
  if (type == "A") {
    if (IsCanonicalIPv4(content)) return std::nullopt;
    if (auto plain = PlainIPv4(content)) {
      return absl::StrFormat("%s is not written as PowerDNS expects; write %s", shown,
                             base::Quote(*plain));
    }
    return absl::StrFormat(
        "%s is no IPv4 address; write four numbers from 0 to 255 joined by dots, as \"192.0.2.1\"",
        shown);
  }
  if (type == "AAAA") {
    // Trimming lets an address with stray spaces parse, and the comparison with the untrimmed
    // content still reports it. Upper case and uncompressed groups are no finding here, unlike in
    // MasterProblem, where the text must equal the stored form.
    const std::string trimmed(TrimWhitespace(content));
    in6_addr addr;
    const bool parses = inet_pton(AF_INET6, trimmed.c_str(), &addr) == 1;
    // PowerDNS refuses the dotted IPv4 tail ("::ffff:192.0.2.1") that inet_pton takes.
    if (parses && trimmed == content && content.find('.') == std::string::npos) return std::nullopt;
    if (parses) {
      return absl::StrFormat("%s is not written as PowerDNS expects; write %s", shown,
                             base::Quote(CompressedIPv6(addr)));
    }
    return absl::StrFormat("%s is no IPv6 address; write one such as \"2001:db8::1\"", shown);
  }
  if (type == "TXT" || type == "SPF") {
    if (IsCanonicalTxt(content)) return std::nullopt;
    if (auto loose = LooseTxt(content)) {
      return absl::StrFormat("%s is not in double quotes as PowerDNS expects; write %s", shown,
                             base::Quote(*loose));
    }
    return absl::StrFormat(
        "%s leaves a double quote open; write each string in double quotes, one space apart, "
        "with \\\" for a quote inside, as \"\\\"v=spf1 -all\\\"\"",
        shown);
  }
  // How many numeric fields stand before the name that ends the content: none for CNAME, NS and
  // PTR, one for MX, three for SRV. The checks below are written once in terms of this count.
  size_t numbers = 0;
  std::string_view pattern;
  if (type == "CNAME" || type == "NS" || type == "PTR") {
    pattern = "an absolute name, as \"host.example.com.\"";
  } else if (type == "MX") {
    numbers = 1;
    pattern =
        "a preference from 0 to 65535, one space and an absolute name, as \"10 mail.example.com.\"";
  } else if (type == "SRV") {
    numbers = 3;
    pattern =
        "priority, weight and port (0 to 65535 each) and an absolute target, one space apart, as "
        "\"0 5 5060 sip.example.com.\"";
  } else {
    // Types without a rule here get no finding; their content is left to the server.
    return std::nullopt;
  }
  const std::vector<std::string> fields = base::Split(content, " ");
  bool canonical = fields.size() == numbers + 1;
  for (size_t i = 0; canonical && i < numbers; ++i) canonical = IsCanonicalNumber(fields[i], 65535);
  // A true `canonical` implies numbers + 1 fields, so there is at least one and back() is valid.
  // The first argument is empty because the message is thrown away and only its presence counts.
  if (canonical && !NameProblem("", fields.back())) return std::nullopt;

  // Read loosely to offer the spelling PowerDNS keeps.
  const std::vector<std::string_view> loose = Words(content);
  // The size test has to come first, since back() on an empty vector is undefined. For an MX, "010
  // mail.example.com" fails the strict test on its leading zero, then yields the number 10 and a
  // target without a final dot, and is offered as "10 mail.example.com.".
  if (loose.size() == numbers + 1 && !ParseDnsName(loose.back()).empty_label &&
      !loose.back().empty()) {
    std::vector<std::string> plain;
    for (size_t i = 0; i < numbers; ++i) {
      auto n = LooseNumber(loose[i], 65535);
      // Stopping early leaves `plain` shorter than `numbers`, so the test below fails and the
      // general pattern is shown instead of a guessed correction.
      if (!n) break;
      plain.push_back(std::to_string(*n));
    }
    if (plain.size() == numbers) {
      std::string target(loose.back());
      if (!ParseDnsName(target).absolute) target += '.';
      plain.push_back(target);
      return absl::StrFormat("%s is not written as PowerDNS expects; write %s", shown,
                             base::Quote(absl::StrJoin(plain, " ")));
    }
  }
  return absl::StrFormat("%s is not %s; write %s", shown,
                         numbers == 0 ? "an absolute name" : "in the form PowerDNS expects",
                         pattern);
}

// The canonical text of an IPv6 address (lower case, zeros compressed); nullopt for none.
std::optional<std::string> CanonicalIPv6(std::string_view text) {
  in6_addr address;
  // The copy into a std::string supplies the terminating NUL that inet_pton needs and a
  // string_view does not promise.
  if (inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &address, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

constexpr int64_t kDefaultDnsPort = 53;

// A master as the create accepts it and PowerDNS keeps it: an IPv4 or IPv6 address with an
// optional port ("192.0.2.1:5300", "[2001:db8::1]:5300"). The server drops port 53 and keeps
// IPv6 in its compressed lower-case form, so both are written that way.
std::optional<std::string> MasterProblem(const std::string& master) {
  constexpr std::string_view kExample =
      "as \"192.0.2.1\", \"192.0.2.1:5300\", \"2001:db8::1\" or \"[2001:db8::1]:5300\"";
  auto parsed = ParseMaster(master);
  if (!parsed) {
    // The kind of failure is told by the error's wording: both port errors of ParseMaster contain
    // "port value". Rewording them there would silently turn a bad port into the "is no IP
    // address" message here.
    if (parsed.error().message().find("port value") != std::string::npos) {
      return absl::StrFormat("master %s has no port from 1 to 65535; write one, %s",
                             base::Quote(master), kExample);
    }
    return absl::StrFormat("master %s is no IP address; write one with an optional port, %s",
                           base::Quote(master), kExample);
  }
  std::string canonical = parsed->address;
  // ParseMaster marks an address as IPv6 only after CanonicalIPv6 accepted that same text, so the
  // dereference holds. The IPv4 branch relies likewise on the IsIPv4 test made there.
  if (parsed->ipv6) {
    canonical = *CanonicalIPv6(parsed->address);
  } else if (!IsCanonicalIPv4(parsed->address)) {
    canonical = *PlainIPv4(parsed->address);
  }
  // Without a port this comparison is false, so a bare address is not reported as naming port 53.
  const bool default_port = parsed->port == kDefaultDnsPort;
  std::string stored = canonical;
  if (parsed->port && !default_port) {
    // IPv6 needs the brackets, because its own colons would otherwise run into the one before the
    // port.
    stored = parsed->ipv6 ? absl::StrFormat("[%s]:%d", canonical, *parsed->port)
                          : absl::StrFormat("%s:%d", canonical, *parsed->port);
  }
  if (stored == master) return std::nullopt;
  if (!parsed->ipv6 && canonical != parsed->address) {
    return absl::StrFormat("master %s has leading zeros, which PowerDNS reads as octal; write %s",
                           base::Quote(master), base::Quote(stored));
  }
  if (default_port) {
    return absl::StrFormat(
        "master %s names the default port 53, which PowerDNS drops, so every plan would replace "
        "the zone; write %s",
        base::Quote(master), base::Quote(stored));
  }
  return absl::StrFormat(
      "master %s is stored by PowerDNS as %s, so every plan would replace the zone; write %s",
      base::Quote(master), base::Quote(stored), base::Quote(stored));
}

struct ZoneKind {
  std::string_view written;  // any letter case
  std::string_view stored;
};
// The kinds of PowerDNS 4.7; the first five are kept as written, the aliases stored otherwise.
constexpr ZoneKind kZoneKinds[] = {{"Native", "Native"},     {"Master", "Master"},
                                   {"Slave", "Slave"},       {"Producer", "Producer"},
                                   {"Consumer", "Consumer"}, {"Primary", "Master"},
                                   {"Secondary", "Slave"}};

std::optional<std::string> KindProblem(const std::string& kind) {
  for (const ZoneKind& k : kZoneKinds) {
    if (!base::EqualFold(kind, k.written)) continue;
    // Equal columns mean a kind stored under its own name, so "slave" passes in any letter case.
    // An alias has differing columns: "secondary" is answered with "Slave".
    if (k.written == k.stored) return std::nullopt;
    return absl::StrFormat(
        "kind %s is stored by PowerDNS as %s, so every plan would show a change; write %s",
        base::Quote(kind), base::Quote(k.stored), base::Quote(k.stored));
  }
  return absl::StrFormat(
      "kind %s is no zone kind of PowerDNS, which would make the zone Native; write one of Native, "
      "Master, Slave, "
      "Producer, Consumer",
      base::Quote(kind));
}

}  // namespace

// Splits a name into labels and keeps two parallel lists: `raw` with the escapes as written, for
// messages, and `decoded` with escapes resolved and letters lowered, for comparison. The root "."
// has no labels at all and is not counted as having an empty one. Malformed names are not rejected
// but flagged through empty_label and absolute, which callers have to look at.
DnsName ParseDnsName(std::string_view text) {
  DnsName name;
  if (text == ".") {
    name.absolute = true;
    return name;
  }
  std::string raw, decoded;
  // Lowering comes after decoding, so an escaped capital compares equal too: \065 decodes to "A"
  // and is kept as "a". Clearing `raw` after the move puts it back into a defined empty state for
  // the next label.
  auto end_label = [&] {
    if (raw.empty()) name.empty_label = true;
    name.raw.push_back(std::move(raw));
    name.decoded.push_back(absl::AsciiStrToLower(decoded));
    raw.clear();
    decoded.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      end_label();
      // True just when this dot is the last character. An escaped dot does not get here, because
      // the backslash branch below consumes it, so a name ending in \. counts as relative.
      name.absolute = i + 1 == text.size();
      continue;
    }
    name.absolute = false;
    raw += c;
    // A backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (c != '\\' || i + 1 == text.size()) {
      decoded += c;
      continue;
    }
    // A backslash with three digits is one byte given in decimal. In a\046b the 46 is a dot, so
    // the decoded label is "a.b", still a single label, while `raw` keeps a\046b.
    if (i + 3 < text.size() && absl::ascii_isdigit(text[i + 1]) &&
        absl::ascii_isdigit(text[i + 2]) && absl::ascii_isdigit(text[i + 3])) {
      decoded += static_cast<char>((text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 +
                                   (text[i + 3] - '0'));
      raw.append(text.substr(i + 1, 3));
      i += 3;
    } else {
      decoded += text[i + 1];
      raw += text[i + 1];
      ++i;
    }
  }
  // Text without a final dot still has its last label open. For an absolute name the final dot
  // closed it, and closing again would add an empty label.
  if (!name.absolute) end_label();
  return name;
}

// Compares whole labels from the right, so badexample.com. is not inside example.com., while the
// zone's own name is, and the root zone with no labels holds every name. The length test must come
// first, because this form of std::equal reads as many labels from `name` as the zone has. The
// `absolute` flag is ignored, so a missing final dot does not change the answer.
bool InsideZone(const DnsName& name, const DnsName& zone) {
  if (zone.decoded.size() > name.decoded.size()) return false;
  return std::equal(zone.decoded.rbegin(), zone.decoded.rend(), name.decoded.rbegin());
}

std::optional<std::string> OutsideZoneProblem(std::string_view name, std::string_view zone) {
  const DnsName zone_name = ParseDnsName(zone);
  const DnsName parsed = ParseDnsName(name);
  // With an empty label in either name the comparison would mean little, so nothing is reported
  // from here.
  if (zone_name.empty_label || parsed.empty_label || InsideZone(parsed, zone_name)) {
    return std::nullopt;
  }
  std::string zone_text(zone);
  if (!zone_name.absolute) zone_text += '.';
  return absl::StrFormat(
      "name %s is outside the zone %s, which PowerDNS refuses; write a name that ends in %s, or "
      "the zone's name itself",
      base::Quote(name), base::Quote(zone), base::Quote(zone_text == "." ? "." : "." + zone_text));
}

// Tells three forms apart: a bracketed IPv6 address with an optional port, a bare IPv6 address,
// and an IPv4 address with an optional port. The address is returned as written, not in canonical
// form; MasterProblem does that step. The error texts matter to callers: MasterProblem searches
// them and the ALSO-NOTIFY check prints them.
base::Result<MasterAddress> ParseMaster(std::string_view master) {
  constexpr std::string_view kNotIP = "values in masters list attribute must be valid IPs";
  MasterAddress out;
  std::string_view port;
  // Kept apart from `port` so that a colon with nothing behind it still goes through the port
  // check instead of passing as an address without a port.
  bool has_port = false;
  if (master.starts_with("[")) {
    const size_t close = master.find(']');
    if (close == std::string_view::npos) return base::Fail(std::string(kNotIP));
    // The opening bracket is at 0, so the address is close - 1 characters long.
    // "[2001:db8::1]:5300" leaves ":5300" as the rest, and a rest that does not begin with a colon
    // is refused.
    out.address = master.substr(1, close - 1);
    std::string_view rest = master.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(":")) return base::Fail(std::string(kNotIP));
      port = rest.substr(1);
      has_port = true;
    }
    if (!CanonicalIPv6(out.address)) return base::Fail(std::string(kNotIP));
    out.ipv6 = true;
  } else if (std::count(master.begin(), master.end(), ':') > 1) {
    // With two or more colons and no brackets the whole text has to be an address, so no port can
    // be given this way: 2001:db8::1:5300 is read as an address whose last group is 5300.
    if (!CanonicalIPv6(master)) return base::Fail("more than one colon in <ip>:<port> string");
    out.address = master;
    out.ipv6 = true;
  } else {
    const size_t colon = master.find(':');
    // Without a colon the position is npos, and substr then takes the whole text.
    out.address = master.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = master.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port) {
    const auto number = base::ParseInt64(port);
    if (!number) return base::Fail("Error converting port value in masters atribute");
    if (*number < 1 || *number > 65535) {
      return base::Fail("Invalid port value in masters atribute");
    }
    out.port = *number;
  }
  // Tested after the port, so text wrong in both parts, such as "host:99999", is reported for its
  // port.
  if (!out.ipv6 && !base::IsIPv4(out.address)) return base::Fail(std::string(kNotIP));
  return out;
}

std::vector<ConfigError> ValidateZoneConfig(const Value& config) {
  std::vector<ConfigError> errors;
  if (const auto name = KnownString(config, kZoneName)) {
    if (auto problem = NameProblem("zone name", *name)) {
      errors.push_back({std::string(kZoneName.name), *problem});
    } else if (*name != absl::AsciiStrToLower(*name)) {
      errors.push_back(
          {std::string(kZoneName.name),
           absl::StrFormat("zone name %s is stored by PowerDNS in lower case, so every plan "
                           "would replace the zone; write %s",
                           base::Quote(*name), base::Quote(absl::AsciiStrToLower(*name)))});
    }
  }
  const auto kind = KnownString(config, kZoneKind);
  if (kind.has_value()) {
    if (auto problem = KindProblem(*kind))
      errors.push_back({std::string(kZoneKind.name), *problem});
  }
  const Value masters = config.Get(kZoneMasters.name);
  for (const auto& master : KnownElements(config, kZoneMasters)) {
    if (auto problem = MasterProblem(master))
      errors.push_back({std::string(kZoneMasters.name), *problem});
  }
  // Looks at the raw collection and not at KnownElements, which drops unknown elements: a set
  // holding a single master not known yet still counts as having masters.
  const bool has_masters =
      (masters.kind() == Value::Kind::kSet || masters.kind() == Value::Kind::kList) &&
      !masters.elements().empty();
  if (has_masters && kind.has_value() && !base::EqualFold(*kind, "Slave") &&
      !base::EqualFold(*kind, "Consumer")) {
    errors.push_back(
        {std::string(kZoneMasters.name),
         absl::StrFormat("masters are only for kinds \"Slave\" and \"Consumer\", not %s; "
                         "remove masters, or write kind \"Slave\"",
                         base::Quote(*kind))});
  }
  for (const auto& ns : KnownElements(config, kZoneNameservers)) {
    if (auto problem = NameProblem("name server", ns))
      errors.push_back({std::string(kZoneNameservers.name), *problem});
  }
  CheckZoneSigning(config, errors);
  const std::string catalog_attribute(kZoneCatalog.name);
  // An empty catalog is passed over without a finding, where NameProblem would report it as an
  // empty name.
  if (const auto catalog = KnownString(config, kZoneCatalog); catalog && !catalog->empty()) {
    const auto name = KnownString(config, kZoneName);
    if (auto problem = NameProblem("catalog", *catalog)) {
      errors.push_back({catalog_attribute, *problem});
    } else if (*catalog != absl::AsciiStrToLower(*catalog)) {
      errors.push_back(
          {catalog_attribute,
           absl::StrFormat("catalog %s is stored by PowerDNS in lower case, so every "
                           "plan would show a change; write %s",
                           base::Quote(*catalog), base::Quote(absl::AsciiStrToLower(*catalog)))});
    } else if (name && base::EqualFold(*name, *catalog)) {
      errors.push_back({catalog_attribute,
                        "a zone is no member of itself; write the name of a zone of "
                        "kind Producer"});
    }
  }
  for (schema::Key<schema::StringSet> attribute : {kZoneMasterTSIGKeyIDs, kZoneSlaveTSIGKeyIDs}) {
    for (const auto& id : KnownElements(config, attribute)) {
      // A key's ID is its name in lower case with the final dot: "Xfr-Key" is answered with
      // "xfr-key.". The key's own name attribute is stored without that dot, see
      // ValidateTSIGKeyConfig, so the two spellings are not interchangeable.
      std::string stored = absl::AsciiStrToLower(id);
      if (!stored.ends_with(".")) stored += ".";
      if (stored != id) {
        errors.push_back(
            {std::string(attribute.name),
             absl::StrFormat("TSIG key ID %s is stored by PowerDNS as %s, so every "
                             "plan would show a change; write %s (the key's id)",
                             base::Quote(id), base::Quote(stored), base::Quote(stored))});
      }
    }
  }
  return errors;
}

namespace {

// The array length is deduced, so a name added to one of the tables shows up in its message
// without another edit.
template <size_t N>
std::string JoinNames(const std::string_view (&names)[N]) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

constexpr std::string_view kTSIGAlgorithms[] = {"hmac-md5",    "hmac-sha1",   "hmac-sha224",
                                                "hmac-sha256", "hmac-sha384", "hmac-sha512"};

// Standard base64 with padding, as the server decodes a secret.
bool IsBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding may stand only at the end: "ab=c" fails here because a character follows the "=",
    // and "a===" fails at the count below.
    if (padding > 0) return false;
    if (!absl::ascii_isalnum(c) && c != '+' && c != '/') return false;
  }
  return padding <= 2;
}

}  // namespace

std::vector<ConfigError> ValidateTSIGKeyConfig(const Value& config) {
  std::vector<ConfigError> errors;
  if (const auto name = KnownString(config, kTSIGKeyName)) {
    // Builds the stored form: lower case with every final dot removed, so "Xfr-Key." becomes
    // "xfr-key".
    std::string stored = absl::AsciiStrToLower(*name);
    while (!stored.empty() && stored.back() == '.') stored.pop_back();
    const DnsName parsed = ParseDnsName(stored + ".");
    // The empty case needs its own test. A name of nothing but dots is stripped to nothing, and
    // the dot added for the parse then makes it the root, which has no empty label.
    if (stored.empty() || parsed.empty_label) {
      errors.push_back({std::string(kTSIGKeyName.name),
                        absl::StrFormat("key name %s is no DNS name; write one, as "
                                        "\"xfr-key\" or \"xfr.example.com\"",
                                        base::Quote(*name))});
    } else if (stored != *name) {
      errors.push_back(
          {std::string(kTSIGKeyName.name),
           absl::StrFormat("key name %s is stored by PowerDNS as %s (lower case, "
                           "without the final dot), so every plan would replace the "
                           "key; write %s",
                           base::Quote(*name), base::Quote(stored), base::Quote(stored))});
    }
  }
  if (const auto algorithm = KnownString(config, kTSIGKeyAlgorithm)) {
    bool known = false;
    for (std::string_view a : kTSIGAlgorithms) known = known || *algorithm == a;
    if (!known) {
      // A second look in lower case tells a wrong spelling from an unknown algorithm:
      // "HMAC-SHA256" is answered with "hmac-sha256", anything else with the full list.
      const std::string lower = absl::AsciiStrToLower(*algorithm);
      bool other_case = false;
      for (std::string_view a : kTSIGAlgorithms) other_case = other_case || lower == a;
      errors.push_back(
          {std::string(kTSIGKeyAlgorithm.name),
           other_case
               ? absl::StrFormat("algorithm %s is stored by PowerDNS in lower case; write %s",
                                 base::Quote(*algorithm), base::Quote(lower))
               : absl::StrFormat("algorithm %s is no TSIG algorithm of PowerDNS; write one of %s",
                                 base::Quote(*algorithm), JoinNames(kTSIGAlgorithms))});
    }
  }
  // The secret is never quoted: plans and messages are printed.
  if (const auto key = KnownString(config, kTSIGKeySecret); key && !IsBase64(*key)) {
    // A key that is left out or not known yet is no known string and gets no finding; one set to
    // an empty string gets its own advice.
    errors.push_back({std::string(kTSIGKeySecret.name),
                      key->empty() ? "key is empty; leave it out for the server to generate one, "
                                     "or write the secret in base64"
                                   : "key is not base64 (as \"c2VjcmV0\"), which PowerDNS refuses; "
                                     "write the secret in base64"});
  }
  return errors;
}

namespace {

// Metadata kinds the endpoint refuses, with where the setting is made instead.
struct RefusedKind {
  std::string_view kind, instead;
};
// Entries are compared with the upper-cased kind, so they have to be written in upper case to
// match; the same holds for kSettableKinds.
constexpr RefusedKind kRefusedKinds[] = {
    {"TSIG-ALLOW-AXFR", "set master_tsig_key_ids of the powerdns_zone"},
    {"AXFR-MASTER-TSIG", "set slave_tsig_key_ids of the powerdns_zone"},
    {"API-RECTIFY", "set api_rectify of the powerdns_zone"},
    {"SOA-EDIT-API", "set soa_edit_api of the powerdns_zone"},
    {"NSEC3PARAM", "the zone's DNSSEC settings hold it"},
    {"NSEC3NARROW", "the zone's DNSSEC settings hold it"},
    {"PRESIGNED", "it is read-only through the API"},
    {"LUA-AXFR-SCRIPT", "it is read-only through the API; set it on the server with pdnsutil"},
    {"ENABLE-LUA-RECORDS", "it is read-only through the API; set it on the server with pdnsutil"},
};

// The kinds the endpoint of 4.7 sets, besides X-... kinds of one's own.
constexpr std::string_view kSettableKinds[] = {"ALLOW-AXFR-FROM",
                                               "ALLOW-DNSUPDATE-FROM",
                                               "ALSO-NOTIFY",
                                               "AXFR-SOURCE",
                                               "FORWARD-DNSUPDATE",
                                               "GSS-ACCEPTOR-PRINCIPAL",
                                               "GSS-ALLOW-AXFR-PRINCIPAL",
                                               "IXFR",
                                               "NOTIFY-DNSUPDATE",
                                               "PUBLISH-CDNSKEY",
                                               "PUBLISH-CDS",
                                               "SLAVE-RENOTIFY",
                                               "SOA-EDIT",
                                               "SOA-EDIT-DNSUPDATE",
                                               "TSIG-ALLOW-DNSUPDATE"};

std::optional<std::string> MetadataKindProblem(const std::string& kind) {
  // The lookups use the upper-cased kind, and letter case is judged last. So "nsec3param" is sent
  // to the right setting instead of being told to use capitals, and "also-notify" is answered with
  // "ALSO-NOTIFY".
  const std::string upper = absl::AsciiStrToUpper(kind);
  for (const RefusedKind& refused : kRefusedKinds) {
    if (upper == refused.kind) {
      return absl::StrFormat("kind %s is not set through zone metadata: %s", base::Quote(kind),
                             refused.instead);
    }
  }
  // A bare "X-" does not count as a kind of one's own; at least one character must follow.
  bool known = upper.starts_with("X-") && upper.size() > 2;
  for (std::string_view k : kSettableKinds) known = known || upper == k;
  if (!known) {
    return absl::StrFormat(
        "kind %s is no metadata kind PowerDNS sets through its API; write one of %s, or a kind "
        "of your own beginning with X-",
        base::Quote(kind), JoinNames(kSettableKinds));
  }
  if (upper != kind) {
    return absl::StrFormat("kind %s is refused by PowerDNS in other than upper case; write %s",
                           base::Quote(kind), base::Quote(upper));
  }
  return std::nullopt;
}

}  // namespace

std::vector<ConfigError> ValidateZoneMetadataConfig(const Value& config) {
  std::vector<ConfigError> errors;
  if (const auto zone = KnownString(config, kMetadataZone)) {
    if (auto problem = NameProblem("zone name", *zone))
      errors.push_back({std::string(kMetadataZone.name), *problem});
  }
  const auto kind = KnownString(config, kMetadataKind);
  if (kind) {
    if (auto problem = MetadataKindProblem(*kind))
      errors.push_back({std::string(kMetadataKind.name), *problem});
  }
  const Value values = config.Get(kMetadataValues.name);
  // Elements not known yet still count as elements, so this reports a collection that really has
  // none. A null or unknown collection is passed over.
  if ((values.kind() == Value::Kind::kSet || values.kind() == Value::Kind::kList) &&
      values.elements().empty()) {
    errors.push_back({std::string(kMetadataValues.name),
                      "values is empty; remove the resource to remove the kind"});
  }
  // The comparison is exact: a kind in other letter case was reported above, and its values are
  // not looked at until that is corrected. It is also false when the kind is not known.
  if (kind == "ALSO-NOTIFY") {
    for (const auto& target : KnownElements(config, kMetadataValues)) {
      // Kept as written: only the form counts.
      if (auto parsed = ParseMaster(target); !parsed) {
        errors.push_back({std::string(kMetadataValues.name),
                          absl::StrFormat("ALSO-NOTIFY target %s is no IP address with an optional "
                                          "port (%s); write one, as \"192.0.2.1:5300\" or "
                                          "\"[2001:db8::1]:5300\"",
                                          base::Quote(target), parsed.error().message())});
      }
    }
  }
  return errors;
}

std::vector<ConfigError> ValidateRecordConfig(const Value& config) {
  std::vector<ConfigError> errors;
  const auto zone = KnownString(config, kRecordZone);
  if (const auto name = KnownString(config, kRecordName)) {
    if (auto problem = NameProblem("name", *name)) {
      // "www" in example.com. means www.example.com.: offer that when the name is relative.
      const DnsName parsed = ParseDnsName(*name);
      if (!parsed.absolute && !parsed.empty_label && zone.has_value() && !name->empty()) {
        DnsName zone_name = ParseDnsName(*zone);
        DnsName with_dot = ParseDnsName(*name + ".");
        if (!zone_name.empty_label && !InsideZone(with_dot, zone_name)) {
          std::string zone_text = *zone;
          if (!zone_name.absolute) zone_text += '.';
          problem =
              absl::StrFormat("name %s lacks the final dot, which PowerDNS requires; write %s",
                              base::Quote(*name), base::Quote(*name + "." + zone_text));
        }
      }
      errors.push_back({std::string(kRecordName.name), *problem});
    } else if (zone.has_value() && !zone->empty()) {
      if (auto outside = OutsideZoneProblem(*name, *zone)) {
        errors.push_back({std::string(kRecordName.name), *outside});
      }
    }
  }
  const Value ttl = config.Get(kRecordTTL.name);
  // Fractions are not judged here. A whole number for which AsInt gives no value is treated as out
  // of range, and the message prints the number's own text because there may be no int64_t to
  // print.
  if (ttl.kind() == Value::Kind::kNumber && ttl.number().IsWhole()) {
    const std::optional<int64_t> n = ttl.number().AsInt();
    if (!n || *n < 0 || *n > kMaxTtl) {
      errors.push_back(
          {std::string(kRecordTTL.name),
           absl::StrFormat("ttl %s is outside 0 to %d, which PowerDNS would store otherwise; "
                           "write a TTL in that range",
                           ttl.number().Text(), kMaxTtl)});
    }
  }
  const Value records = config.Get(kRecordRecords.name);
  const Value disabled = config.Get(kRecordDisabledRecords.name);
  // An unknown collection is not empty, since it may gain elements by the apply. The order also
  // matters: elements() is read only once the value is known to be neither null nor unknown.
  const auto empty = [](const Value& v) {
    return v.is_null() || (v.IsWhollyKnown() && v.elements().empty());
  };
  // A null `records` is not reported here, even with disabled_records empty; the finding is for a
  // set written out with nothing in it.
  if (!records.is_null() && empty(records) && empty(disabled)) {
    errors.push_back({std::string(kRecordRecords.name),
                      "records is empty, which leaves no record set to write (the apply would "
                      "fail); write at least one content, or the contents the server is to keep "
                      "disabled in disabled_records, or remove the object to delete the set"});
  }
  if (const auto type = KnownString(config, kRecordType)) {
    // ContentProblem compares with upper-case type names, so without this step "mx" would match no
    // branch and its content would go unchecked. Disabled contents are held to the same form as
    // active ones.
    const std::string upper = absl::AsciiStrToUpper(*type);
    for (const auto& key : {kRecordRecords, kRecordDisabledRecords}) {
      for (const auto& content : KnownElements(config, key)) {
        if (auto problem = ContentProblem(upper, content)) {
          errors.push_back({std::string(key.name), *problem});
        }
      }
    }
  }
  return errors;
}

}  // namespace powerdns
