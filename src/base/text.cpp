/*
 * Text helpers for UTF-8, case folding, normalising, splitting and strict parsing. DecodeUtf8 is
 * the base of the Unicode-aware ones: they walk the text by the length it returns, which is at
 * least 1 even for bad input, so their loops always advance. Functions differ in how they treat
 * invalid bytes: ValidUtf8 replaces them, Split keeps them as pieces, and ToNfc gives the text
 * back unchanged.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "absl/strings/str_format.h"

namespace base {

// Decodes the character that starts at `pos`, which must be less than text.size() because the
// first byte is read unchecked. Any malformed or cut-off sequence yields U+FFFD with length 1, so
// decoding resumes at the very next byte. A real U+FFFD in the text has length 3 and valid set, so
// test `valid`, not the code point.
Utf8Char DecodeUtf8(std::string_view text, size_t pos) {
  constexpr Utf8Char kInvalid{0xFFFD, 1, false};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t n = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code points
  // above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  int length;
  char32_t cp;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // The length is checked before s[1] is read, so a sequence cut off by the end of the text is
  // invalid rather than read past.
  if (n < static_cast<size_t>(length) || s[1] < lo || s[1] > hi) return kInvalid;
  // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the
  // euro sign.
  cp = (cp << 6) | (s[1] & 0x3F);
  for (int i = 2; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return {cp, length, true};
}

// Picks the shortest form by range, so U+FFFD becomes EF BF BD. The code point is not checked;
// callers must pass one that is no surrogate and not above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

char32_t AsciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The representative of a code point's simple case-folding class. Lower-casing the upper case
// joins every class (K, k and the Kelvin sign; theta symbol and capital theta symbol), except
// that dotted and dotless i would join i, which they do only under Turkic rules.
char32_t FoldKey(char32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  return static_cast<char32_t>(
      utf8proc_tolower(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

}  // namespace

// Keeps a separate index for each side because equal characters may differ in size: k is one byte
// and the Kelvin sign three. Invalid bytes compare as U+FFFD, so any two of them match each other.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = a[i], cb = b[j];
    // The shortcut needs both bytes to be ASCII; with only one, as in k against the Kelvin sign,
    // the full folding below decides.
    if (ca < 0x80 && cb < 0x80) {
      if (AsciiLower(ca) != AsciiLower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const Utf8Char ra = DecodeUtf8(a, i), rb = DecodeUtf8(b, j);
    if (ra.code_point != rb.code_point && FoldKey(ra.code_point) != FoldKey(rb.code_point)) {
      return false;
    }
    i += ra.length;
    j += rb.length;
  }
  // One side may run out first; the strings are equal only if both are used up.
  return i == a.size() && j == b.size();
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Utf8Char ch = DecodeUtf8(text, i);
    if (ch.valid) {
      out.append(text.substr(i, ch.length));
    } else {
      // One replacement for each bad byte, so the result can be up to three times as long as the
      // input.
      AppendUtf8(out, 0xFFFD);
    }
    i += ch.length;
  }
  return out;
}

std::string EscapeControls(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = valid[i];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += absl::StrFormat("\\x%02x", c);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      out += absl::StrFormat("\\u%04x", static_cast<unsigned char>(valid[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Returns how many bytes to keep, at most max_bytes, without cutting a valid character. For "a"
// plus the euro sign (four bytes) and a limit of 3, start steps back from 3 to 1, the character
// there would end at 4, and the result is 1.
size_t Utf8PrefixLength(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // The cut splits a sequence when one starts at most three bytes before it and ends after.
  size_t start = max_bytes;
  while (start > 0 && max_bytes - start < 3 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Utf8Char ch = DecodeUtf8(text, start);
  // If the bytes around the cut are not a valid character, there is nothing to protect and the
  // limit stands.
  return ch.valid && start + ch.length > max_bytes ? start : max_bytes;
}

std::string ToNfc(std::string_view text) {
  bool ascii = true;
  // ASCII text is already in NFC, so it skips the conversion.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text);
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // utf8proc reports failure, such as invalid UTF-8, as a negative count.
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
  // utf8proc_map allocates the result with malloc, and the caller frees it.
  std::free(mapped);
  return result;
}

// Strips U+0020 only, not tabs or line feeds. The result is a view into `text` and lives no longer
// than its bytes.
std::string_view TrimSpaces(std::string_view text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b", and empty text gives one empty
// piece. An empty separator splits into characters instead, and then empty text gives no pieces.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (separator.empty()) {
    for (size_t i = 0; i < text.size();) {
      const int n = DecodeUtf8(text, i).length;
      pieces.emplace_back(text.substr(i, n));
      i += n;
    }
    return pieces;
  }
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + separator.size()) {
    pieces.emplace_back(text.substr(start, at - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  // from_chars takes "-" but not "+", and must see a digit right after the sign.
  size_t first_digit = 0;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    first_digit = 1;
  }
  // Also refuses "+-5": once the plus is removed, the minus stands where a digit must be.
  if (text.size() <= first_digit || text[first_digit] < '0' || text[first_digit] > '9') {
    return std::nullopt;
  }
  int64_t value;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses values outside int64_t, which set ec, and leftovers such as the x in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Folds only A to Z; other bytes, including those of non-ASCII letters, must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsIPv4(std::string_view text) {
  int fields = 0;
  size_t i = 0;
  while (true) {
    int value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
      // Checked after each digit, so a long run of digits stops here before value can overflow.
      if (value > 255) return false;
    }
    if (digits == 0) return false;
    // The fourth field must end the text, which rules out "1.2.3.4." and "1.2.3.4.5".
    if (++fields == 4) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace base
