#include "base/json_read.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/json_errors.h"
#include "base/text.h"

namespace base {

namespace {

std::string_view jsonKindName(JsonType type) {
  switch (type) {
    case JsonType::object:
      return "object";
    case JsonType::array:
      return "array";
    case JsonType::string:
      return "string";
    case JsonType::boolean:
      return "bool";
    case JsonType::null:
      return "null";
    default:
      return "number";
  }
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Error JsonSyntaxError(simdjson::error_code code) {
  return Error::Format("json: %s", JsonErrorText(code));
}

[[gnu::cold, gnu::noinline]] Status JsonFail(simdjson::error_code code) {
  return Fail(JsonSyntaxError(code));
}

// `owner` and `key` name the field ("Record", "ttl"); an empty key means the whole document.
[[gnu::cold, gnu::noinline]] Status JsonMismatch(JsonType type, std::string_view owner,
                                                 std::string_view key, std::string_view want) {
  if (key.empty()) {
    return Fail(
        Error::Format("json: cannot unmarshal %s into value of type %s", jsonKindName(type), want));
  }
  return Fail(Error::Format("json: cannot unmarshal %s into field %s.%s of type %s",
                            jsonKindName(type), owner, key, want));
}

// The index of the field `key` names: an exact match first, then one without regard to case.
int JsonFieldIndex(std::string_view key, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  // The names are ASCII, so an ASCII key can only fold onto a name of its own length; a
  // non-ASCII key may still fold onto one (KELVIN SIGN onto "k").
  const bool ascii = IsAscii(key);
  for (size_t i = 0; i < names.size(); ++i) {
    if (ascii ? EqualFoldAscii(key, names[i]) : EqualFold(key, names[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// JSON's number grammar, which simdjson leaves to whoever reads the number.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Walks a value this program does not read.
Status SkipJsonValue(JsonValue v, int depth) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if ((type == JsonType::object || type == JsonType::array) && depth >= kMaxSkipDepth) {
    return JsonFail(simdjson::DEPTH_ERROR);
  }
  switch (type) {
    case JsonType::object: {
      simdjson::ondemand::object object;
      if (auto s = JsonCheck(v.get_object().get(object)); !s) return s;
      for (auto field : object) {
        std::string_view key;
        JsonValue member;
        if (auto s = JsonCheck(field.unescaped_key().get(key)); !s) return s;
        if (auto s = JsonCheck(field.value().get(member)); !s) return s;
        if (auto s = SkipJsonValue(member, depth + 1); !s) return s;
      }
      return Ok();
    }
    case JsonType::array: {
      simdjson::ondemand::array array;
      if (auto s = JsonCheck(v.get_array().get(array)); !s) return s;
      for (auto element : array) {
        JsonValue item;
        if (auto s = JsonCheck(element.get(item)); !s) return s;
        if (auto s = SkipJsonValue(item, depth + 1); !s) return s;
      }
      return Ok();
    }
    case JsonType::string: {
      std::string_view text;
      return JsonStringText(v, text);
    }
    default:
      return CheckJsonScalar(v, type);
  }
}

// Text that is not UTF-8 is mended, not refused: every byte outside a valid sequence, and
// every \u escape of a surrogate that is not half of a pair, reads as U+FFFD.
std::string ReplaceInvalidJsonText(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto surrogateAt = [&](size_t i, bool high) {
    if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return false;
    int value = 0;
    for (size_t j = i + 2; j < i + 6; ++j) {
      const char c = in[j];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
      } else {
        return false;
      }
      value = value * 16 + d;
    }
    return high ? (value >= 0xD800 && value < 0xDC00) : (value >= 0xDC00 && value < 0xE000);
  };
  std::string out;
  out.reserve(in.size() + 16);
  bool in_string = false;
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = in[i];
    if (c >= 0x80) {
      const Utf8Char ch = DecodeUtf8(in, i);
      if (ch.valid) {
        out.append(in.substr(i, ch.length));
      } else {
        out.append(kReplacement);
      }
      i += ch.length;
      continue;
    }
    if (in_string && c == '\\') {
      if (surrogateAt(i, true) && surrogateAt(i + 6, false)) {
        out.append(in.substr(i, 12));
        i += 12;
      } else if (surrogateAt(i, true) || surrogateAt(i, false)) {
        out.append("\\ufffd");
        i += 6;
      } else {
        out.append(in.substr(i, std::min<size_t>(2, in.size() - i)));
        i += 2;
      }
      continue;
    }
    if (c == '"') in_string = !in_string;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// The length of the text up to the end of its first JSON value (all of it when that value does
// not end). Only finds the end; the parser judges what lies before it.
size_t FirstJsonValueEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i == s.size()) return s.size();
  const char first = s[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    if (s.substr(i, literal.size()) == literal) return i + literal.size();
  }
  while (i < s.size() && std::string_view("0123456789+-.eE").find(s[i]) != std::string_view::npos) {
    ++i;
  }
  return i;
}

}  // namespace base
