/*
 * Turns text into a double-quoted literal, one decoded character at a time. Each character is
 * copied, backslash-escaped or written in hex, depending on whether it decodes and whether its
 * Unicode category counts as printable.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include "base/text.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII is settled by range, which keeps U+0020 printable although the other characters of its
// category, ZS, are not.
bool IsPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

// Writes exactly `digits` digits, highest first, with leading zeros: 0x1B with two digits gives
// 1b, with four 001b.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text, i);
    // Must come first: a bad byte decodes as U+FFFD, which would otherwise pass as a printable
    // character and hide the byte's value.
    if (!c.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else if (c.code_point == '"' || c.code_point == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c.code_point));
    } else if (IsPrintable(c.code_point)) {
      out.append(text.substr(i, c.length));
    } else {
      switch (c.code_point) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c.code_point < 0x20) {
            out += "\\x";
            AppendHex(out, c.code_point, 2);
          } else if (c.code_point < 0x10000) {
            out += "\\u";
            AppendHex(out, c.code_point, 4);
          } else {
            out += "\\U";
            AppendHex(out, c.code_point, 8);
          }
      }
    }
    i += c.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace base
