/*
 * ParseUrl cuts the text at the first "#"; ParseReference then peels scheme, query and authority
 * off the front part and keeps the rest as path or opaque text. Unescape decodes percent-escapes
 * and Escape writes them, both steered by a Mode, as the parts of a URL differ in what they may
 * hold raw. A path or fragment is stored decoded, with its written form beside it only when
 * canonical escaping would not reproduce that, and Url::String chooses between the two through
 * EscapedForm. The two public escaping functions at the end work on single pieces and share only
 * the character classes.
 */
#include "base/url.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/quote.h"

namespace base {
namespace {

// Which part of a URL a text belongs to: each allows a different set of raw characters.
enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

// `c` is unsigned so that the shift gives 0 to 15 for bytes from 0x80 up too: 0xC3 becomes "%C3".
void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kUpperHex[c >> 4]);
  out.push_back(kUpperHex[c & 0xF]);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character IsHex has accepted; there is no error value for others.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 3986's classes of characters.
bool IsUnreserved(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
  return c != 0 &&
         std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
// What a path segment may hold besides unreserved characters and escapes.
bool IsPcharDelimiter(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return IsSubDelim(c) || c == ':' || c == '@';
}

// Decides the canonical escaping, which is stricter than what ValidEncoded accepts: in a path "("
// is escaped here, yet a written "(" is kept.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delims may stand in a reg-name; ":" and "[]" belong to the port and IPv6 literals;
    // "<>\"" are let through because ASCII may not be percent-encoded in a host.
    if (IsSubDelim(c) ||
        std::string_view(":[]<>\"").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // A raw "?" would start the query when read back. "/" stays raw because this mode covers
          // a whole path, not one segment.
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        // Of these characters only "/", "?" and "@" get here for a host or zone, the others having
        // returned above; they end up escaped.
        default:
          break;
      }
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

// Works in two passes: the first checks every escape and counts them, so the second can decode
// without checks. "+" is left as it is, not turned into a space.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  size_t escapes = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++escapes;
      // The length test comes first, so "%4" at the end fails before a byte past the text is read.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      // A host may percent-encode only non-ASCII bytes, apart from the "%25" that opens an
      // IPv6 zone; a zone may encode only what it could hold raw.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        // A first digit below 8 means an ASCII byte: "%41" is refused, "%C3" goes on.
        return Fail("invalid URL escape " + Quote(escape));
      }
      if (mode == Mode::kZone) {
        const auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // In a zone "%41" passes because "A" may stand raw and "%20" is let through by name, but
        // "%2F" is refused.
        if (escape != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return Fail("invalid URL escape " + Quote(escape));
        }
      }
      i += 3;
      continue;
    }
    // Raw bytes from 0x80 up pass, so a host may be written in plain UTF-8.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  if (escapes == 0) return std::string(s);
  std::string out;
  // Each escape shrinks from three bytes to one: "a%20b" needs 5 - 2 = 3.
  out.reserve(s.size() - 2 * escapes);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      AppendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Whether `s` may be sent as written: RFC 3986 characters of its part and percent-escapes.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (const char ch : s) {
    // "%" passes here without a look at its digits; EscapedForm runs Unescape next, which refuses
    // a broken escape.
    if (IsPcharDelimiter(ch) || ch == '[' || ch == ']' || ch == '%') continue;
    if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
  }
  return true;
}

// The written form of a decoded part: the text as written when that is a valid encoding of
// the same value, the canonical escaping otherwise.
std::string EscapedForm(const std::string& decoded, const std::string& raw, Mode mode) {
  // The fields are public, so `decoded` may have changed since parsing; a `raw` that no longer
  // decodes to it is ignored.
  if (!raw.empty() && ValidEncoded(raw, mode)) {
    auto unescaped = Unescape(raw, mode);
    if (unescaped && *unescaped == decoded) return raw;
  }
  return Escape(decoded, mode);
}

// Decodes `written` into `decoded`, keeping `raw` only when the canonical escaping differs.
Status SetDecoded(std::string_view written, Mode mode, std::string& decoded, std::string& raw) {
  auto value = Unescape(written, mode);
  if (!value) return Fail(value.error());
  decoded = std::move(*value);
  // For "/a(b)" the canonical form is "/a%28b%29", so `raw` keeps "/a(b)"; for "/a%20b" the two
  // agree and `raw` stays empty.
  if (Escape(decoded, mode) == written) {
    raw.clear();
  } else {
    raw = std::string(written);
  }
  return Ok();
}

// Takes the port with its colon. A lone ":" passes, since all_of holds for an empty range.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Fail("invalid port " + Quote(colon_port) + " after host");
    }
    // "%25" opens an RFC 6874 zone identifier, which has escaping rules of its own.
    const size_t zone = std::min(host.substr(0, close).find("%25"), close);
    // Without a zone, `zone` equals `close` and the zone text is empty. For "[fe80::1%25eth0]:80"
    // `zone` is 8 and `close` 15: the address is "fe80::1", the zone decodes to "%eth0", and the
    // result is "[fe80::1%eth0]:80".
    auto address = Unescape(host.substr(1, zone - 1), Mode::kHost);
    if (!address) return address;
    // Brackets hold IPv6 addresses only, so that no name or IPv4 address hides in them.
    in6_addr parsed;
    if (inet_pton(AF_INET6, address->c_str(), &parsed) != 1) return Fail("invalid IP-literal");
    auto zone_id = Unescape(host.substr(zone, close - zone), Mode::kZone);
    if (!zone_id) return zone_id;
    return "[" + *address + *zone_id + std::string(host.substr(close));
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Fail("invalid port " + Quote(colon_port) + " after host");
    }
  }
  // The port stays in the result, as ":" and digits may stand raw in a host.
  return Unescape(host, Mode::kHost);
}

bool ValidUserInfo(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && !IsPcharDelimiter(ch) && c != '%') return false;
  }
  return true;
}

Status ParseAuthority(std::string_view authority, Url& url) {
  // The last "@" splits, so "a@b@host" has the user information "a@b" and the host "host".
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.host = std::move(*host);
  url.has_authority = true;
  if (at == std::string_view::npos) return Ok();
  const std::string_view user_info = authority.substr(0, at);
  if (!ValidUserInfo(user_info)) return Fail("net/url: invalid userinfo");
  // Only checked here: the user information is kept as written.
  const size_t colon = user_info.find(':');
  auto user = Unescape(user_info.substr(0, colon), Mode::kUserPassword);
  if (!user) return Fail(user.error());
  if (colon != std::string_view::npos) {
    auto password = Unescape(user_info.substr(colon + 1), Mode::kUserPassword);
    if (!password) return Fail(password.error());
  }
  url.user_info = std::string(user_info);
  return Ok();
}

bool HasControlByte(std::string_view s) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and count as control
  // characters.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Splits off "scheme:" when the text starts with one.
Status SplitScheme(std::string_view text, std::string_view& scheme, std::string_view& rest) {
  // Set first, so that every return without a scheme leaves the whole text in `rest`.
  rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return Ok();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      scheme = text.substr(0, i);
      rest = text.substr(i + 1);
    }
    return Ok();
  }
  return Ok();
}

// Everything but the fragment.
Status ParseReference(std::string_view text, Url& url) {
  if (HasControlByte(text)) return Fail("net/url: invalid control character in URL");
  // Returning early leaves raw_path empty, the state in which String writes "*" unescaped.
  if (text == "*") {
    url.path = "*";
    return Ok();
  }
  std::string_view scheme, rest;
  if (auto status = SplitScheme(text, scheme, rest); !status) return status;
  url.scheme.resize(scheme.size());
  std::transform(scheme.begin(), scheme.end(), url.scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // The query is already cut off: "mailto:a?b" gives opaque "a" and raw_query "b".
      url.opaque = std::string(rest);
      return Ok();
    }
    // Such a segment would read as a scheme if the text were resolved as a reference.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  // "///x" without a scheme is a path, not an empty authority.
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto status = ParseAuthority(authority, url); !status) return status;
  }
  return SetDecoded(rest, Mode::kPath, url.path, url.raw_path);
}

}  // namespace

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    const bool has_user = !user_info.empty();
    if ((!scheme.empty() || !host.empty() || has_user) &&
        (has_authority || !host.empty() || has_user)) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) {
        out += user_info;
        out += '@';
      }
      // The decoded "%" before an IPv6 zone becomes "%25" again, while brackets and the port's
      // colon stay raw, so the host reads back the same.
      out += Escape(host, Mode::kHost);
    }
    const std::string escaped_path =
        path == "*" && raw_path.empty() ? path : EscapedForm(path, raw_path, Mode::kPath);
    // Keeps a relative path from running into the host: "h" and "a" give "h/a".
    if (!escaped_path.empty() && escaped_path.front() != '/' && !host.empty()) out += '/';
    // A first segment with ":" would read back as a scheme.
    if (out.empty() &&
        escaped_path.substr(0, escaped_path.find('/')).find(':') != std::string::npos) {
      // `out` is empty only without scheme and authority; the path "a:b" is written "./a:b".
      out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += EscapedForm(fragment, raw_fragment, Mode::kFragment);
  }
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view reference = text.substr(0, hash);
  Url url;
  if (auto status = ParseReference(reference, url); !status) {
    return Fail(Error::Format("parse %s: %s", Quote(reference), status.error().message()));
  }
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = text.substr(hash + 1);
  // ParseReference saw only the text before "#", so the fragment needs its own control character
  // check.
  Status status = HasControlByte(fragment)
                      ? Fail("net/url: invalid control character in URL")
                      : SetDecoded(fragment, Mode::kFragment, url.fragment, url.raw_fragment);
  if (!status) return Fail(Error::Format("parse %s: %s", Quote(text), status.error().message()));
  return url;
}

// Unlike Mode::kPath this escapes "/" too: "a/b c" gives "a%2Fb%20c". Text already escaped is
// escaped again, "%20" becoming "%2520".
std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || IsPcharDelimiter(ch)) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Works byte by byte, so "é" in UTF-8 gives "%C3%A9"; a space becomes "%20", not "+".
std::string EscapeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace base
