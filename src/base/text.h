// Text helpers: UTF-8 decoding, Unicode simple case folding, NFC, trimming, strict numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Decodes one UTF-8 character at `text[pos]`. Returns the code point and its byte length, or
// nullopt (length 1) for a byte that does not start a valid sequence.
struct Utf8Char {
  char32_t code_point;
  int length;  // bytes consumed; 1 for an invalid byte
  bool valid;
};
Utf8Char DecodeUtf8(std::string_view text, size_t pos);

// Equality under Unicode simple case folding (ASCII: ignoring case).
bool EqualFold(std::string_view a, std::string_view b);

// Unicode normalisation form C; invalid UTF-8 is returned unchanged.
std::string ToNfc(std::string_view text);

// Removes leading and trailing U+0020 only.
std::string_view TrimSpaces(std::string_view text);

// Splits at every occurrence of `separator` (non-overlapping, scanning from the left).
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// A strict decimal integer: optional "+" or "-", one or more ASCII digits, within int64.
std::optional<int64_t> ParseInt64(std::string_view text);

// Four dotted fields of decimal digits, each at most 255, leading zeros allowed.
bool IsIPv4(std::string_view text);

}  // namespace base
