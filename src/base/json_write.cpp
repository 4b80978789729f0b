/*
 * Builds JSON text by appending straight to one string. JsonWriter's only state besides that text
 * is need_comma_: a key or value calls Separate first, opening a container or writing a key clears
 * the flag, and finishing a value or closing a container sets it. Nesting and key-before-value
 * order are not checked, so callers must keep them. Keys and string values share AppendJsonString,
 * which copies unescaped runs whole.
 */
#include "base/json_write.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace base {
namespace {

// For each ASCII byte: 0 to write it as it is, the letter of a two-character escape, or 'u'
// for \u00XX.
constexpr std::array<char, 128> kEscapes = [] {
  std::array<char, 128> table{};
  // Runs before the short escapes below, which overwrite four of these entries or add to them.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* data = text.data();
  size_t flushed = 0;  // bytes before this index are already in `out`
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      const char escape = kEscapes[c];
      if (escape == 0) {
        ++i;
        continue;
      }
      out.append(data + flushed, i - flushed);
      if (escape == 'u') {
        const char seq[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(seq, sizeof seq);
      } else {
        const char seq[] = {'\\', escape};
        out.append(seq, sizeof seq);
      }
      flushed = ++i;
      continue;
    }
    const Utf8Char u = DecodeUtf8(text, i);
    if (u.valid && u.code_point != 0x2028 && u.code_point != 0x2029) {
      i += u.length;
      continue;
    }
    out.append(data + flushed, i - flushed);
    out += !u.valid ? "\\ufffd" : u.code_point == 0x2028 ? "\\u2028" : "\\u2029";
    i += u.length;
    flushed = i;
  }
  out.append(data + flushed, text.size() - flushed);
  out.push_back('"');
}

void JsonWriter::Separate() {
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::String(std::string_view value) {
  Separate();
  AppendJsonString(out_, value);
  need_comma_ = true;
}

void JsonWriter::Int(int64_t value) {
  Separate();
  // The longest int64_t is 20 characters with its sign, so to_chars cannot run out of room here;
  // it writes no terminator, hence the append up to result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
}

void JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  need_comma_ = true;
}

}  // namespace base
