// Text helpers: UTF-8 decoding, Unicode simple case folding, NFC, trimming, splitting, strict
// numbers and dotted IPv4 addresses.
//
//   base::EqualFold("PowerDNS", "powerdns")  ->  true
//   base::Split("a.:::A", ":::")             ->  {"a.", "A"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One decoded UTF-8 character. A byte that does not start a valid sequence (overlong forms,
// surrogates and code points above U+10FFFF included) decodes as U+FFFD with length 1 and
// valid false, so a scan that advances by `length` never skips a byte.
struct Utf8Char {
  char32_t code_point;
  int length;  // bytes consumed; 1 for an invalid byte
  bool valid;
};

// Decodes the character at `text[pos]`.
// REQUIRES: pos < text.size().
Utf8Char DecodeUtf8(std::string_view text, size_t pos);

// Appends the UTF-8 encoding of `code_point` (which must be a valid scalar value).
void AppendUtf8(std::string& out, char32_t code_point);

// Equality under Unicode simple case folding, code point by code point (ASCII: ignoring
// case): "K" matches "k" and the Kelvin sign, "ß" matches "ẞ" but
// not "ss". Two code points match when the simple lower case of their simple upper case is
// the same; U+0130 and U+0131 match only themselves, as they fold only under Turkic rules.
// Invalid bytes decode as U+FFFD, so they match each other.
bool EqualFold(std::string_view a, std::string_view b);

// Equality with the ASCII letters A-Z and a-z taken as equal, every other byte as it is (the
// letter case rule of DNS names, RFC 4343).
bool EqualFoldAscii(std::string_view a, std::string_view b);

// `text` with every byte outside a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// `text` safe to show on a terminal: bytes outside valid UTF-8 as U+FFFD, and the control
// characters (C0 but tab, DEL, C1) escaped: \n and \r, "\x1b" for the other C0 and DEL,
// "\u0085" for C1; everything else as it is.
std::string EscapeControls(std::string_view text);

// The length of the longest start of `text` within `max_bytes` that splits no UTF-8 sequence.
size_t Utf8PrefixLength(std::string_view text, size_t max_bytes);

// Unicode normalisation form C; text that is not valid UTF-8 is returned unchanged.
std::string ToNfc(std::string_view text);

// Removes leading and trailing U+0020 only.
std::string_view TrimSpaces(std::string_view text);

// Splits at every occurrence of `separator`, non-overlapping, scanning from the left; n
// separators give n+1 pieces, so "" gives {""}. An empty separator splits into UTF-8
// characters.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// A strict decimal integer: optional "+" or "-", one or more ASCII digits, within int64.
std::optional<int64_t> ParseInt64(std::string_view text);

// An HTTP token (RFC 9110), as methods and header names must be: one or more visible ASCII
// characters, none of them a separator.
bool IsHttpToken(std::string_view text);

// Four dotted fields of decimal digits, each at most 255, leading zeros allowed.
bool IsIPv4(std::string_view text);

}  // namespace base
