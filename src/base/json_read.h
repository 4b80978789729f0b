// Reading JSON documents straight into structs: one pass of simdjson On-Demand over the text,
// which keeps only its index of structural characters, so no tree of the document is built and
// strings are read in place. Values a reader does not want are walked all the same, so a text
// that is not JSON fails wherever its fault lies. The errors read as "json: ...".
//
//   constexpr std::array<std::string_view, 1> kFields = {"error"};
//   auto doc = base::DecodeJson<Doc>(body, "Doc", [&](base::JsonValue root, Doc& out) {
//     return base::ForEachJsonField(root, "", "", "Doc", kFields, [&](int, base::JsonValue v) {
//       return base::ReadJsonString(v, "Doc", "error", out.error);
//     });
//   });
//
// On-Demand keeps its iterator in registers only while every step is inlined: a call that takes
// a value spills it, which made the walk three times slower. So the readers are forced inline.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

using JsonType = simdjson::ondemand::json_type;
using JsonValue = simdjson::ondemand::value;

Error JsonSyntaxError(simdjson::error_code code);

[[gnu::cold, gnu::noinline]] Status JsonFail(simdjson::error_code code);

[[gnu::always_inline]] inline Status JsonCheck(simdjson::error_code code) {
  if (code != simdjson::SUCCESS) [[unlikely]]
    return JsonFail(code);
  return Ok();
}

// `owner` and `key` name the field ("Record", "ttl"); an empty key means the whole document.
[[gnu::cold, gnu::noinline]] Status JsonMismatch(JsonType type, std::string_view owner,
                                                 std::string_view key, std::string_view want);

// The index of the field `key` names: an exact match first, then one without regard to case.
int JsonFieldIndex(std::string_view key, std::span<const std::string_view> names);

// The index of the field a key names exactly as written, without unescaping it: the names
// hold no escapes, so a key that matches one byte for byte, up to its closing quote, is it.
template <size_t N>
int RawJsonFieldIndex(simdjson::ondemand::raw_json_string key,
                      const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (key.unsafe_is_equal(names[i])) return static_cast<int>(i);
  }
  return -1;
}

// JSON's number grammar, which simdjson leaves to whoever reads the number.
bool IsJsonNumber(std::string_view s);

// The text of a scalar, without the blanks simdjson leaves after it.
[[gnu::always_inline]] inline std::string_view JsonToken(JsonValue& v) {
  std::string_view raw = v.raw_json_token();
  while (!raw.empty() &&
         (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return raw;
}

// A literal or number must be exactly that: simdjson reads "nul" and "01" without a word.
[[gnu::always_inline]] inline Status CheckJsonScalar(JsonValue& v, JsonType type) {
  const std::string_view text = JsonToken(v);
  switch (type) {
    case JsonType::null:
      if (text != "null") return JsonCheck(simdjson::N_ATOM_ERROR);
      return Ok();
    case JsonType::boolean:
      if (text != "true" && text != "false") return JsonCheck(simdjson::T_ATOM_ERROR);
      return Ok();
    case JsonType::number:
      if (!IsJsonNumber(text)) return JsonCheck(simdjson::NUMBER_ERROR);
      return Ok();
    default:
      return Ok();
  }
}

// The text of a string value: where it lies in the document when it holds no escape, which
// spares the parser's buffer a copy of it (of every string read, a share of the document's
// size); unescaped into that buffer otherwise.
[[gnu::always_inline]] inline Status JsonStringText(JsonValue& v, std::string_view& out) {
  const std::string_view token = JsonToken(v);
  if (token.size() >= 2 && token.back() == '"' && token.find('\\') == std::string_view::npos) {
    out = token.substr(1, token.size() - 2);
    return Ok();
  }
  return JsonCheck(v.get_string().get(out));
}

[[gnu::always_inline]] inline Status JsonTypeOf(JsonValue& v, JsonType& type) {
  return JsonCheck(v.type().get(type));
}

// Far deeper than any document of the server; SkipJsonValue recurses once per level, so the
// bound keeps a hostile document from exhausting the stack.
inline constexpr int kMaxSkipDepth = simdjson::DEFAULT_MAX_DEPTH;

// Walks a value this program does not read; `depth` counts the levels above it. A value nested
// more than kMaxSkipDepth levels deep is an error, "nested too deeply".
Status SkipJsonValue(JsonValue v, int depth = 0);

// Scalars: null leaves the field as it is.
[[gnu::always_inline]] inline Status ReadJsonString(JsonValue v, std::string_view owner,
                                                    std::string_view key, std::string_view& out) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if (type == JsonType::string) return JsonStringText(v, out);
  if (type == JsonType::null) return CheckJsonScalar(v, type);
  return JsonMismatch(type, owner, key, "string");
}

[[gnu::always_inline]] inline Status ReadJsonInt(JsonValue v, std::string_view owner,
                                                 std::string_view key, int64_t& out) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if (type == JsonType::null) return CheckJsonScalar(v, type);
  if (type != JsonType::number) return JsonMismatch(type, owner, key, "int64");
  if (auto s = CheckJsonScalar(v, type); !s) return s;
  // A fraction, an exponent or a value outside int64 is a number of another type.
  if (v.get_int64().get(out) != simdjson::SUCCESS) return JsonMismatch(type, owner, key, "int64");
  return Ok();
}

[[gnu::always_inline]] inline Status ReadJsonBool(JsonValue v, std::string_view owner,
                                                  std::string_view key, bool& out) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if (type == JsonType::null) return CheckJsonScalar(v, type);
  if (type != JsonType::boolean) return JsonMismatch(type, owner, key, "bool");
  if (auto s = CheckJsonScalar(v, type); !s) return s;
  return JsonCheck(v.get_bool().get(out));
}

// Calls `field(index, value)` for every member of object `v` that names one of `names`, in
// document order; null reads as an object without members.
template <size_t N, typename F>
[[gnu::always_inline]] inline Status ForEachJsonField(JsonValue v, std::string_view owner,
                                                      std::string_view key,
                                                      std::string_view type_name,
                                                      const std::array<std::string_view, N>& names,
                                                      F&& field) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if (type == JsonType::null) return CheckJsonScalar(v, type);
  if (type != JsonType::object) return JsonMismatch(type, owner, key, type_name);
  simdjson::ondemand::object object;
  if (auto s = JsonCheck(v.get_object().get(object)); !s) return s;
  for (auto member : object) {
    simdjson::ondemand::field f;
    if (auto s = JsonCheck(std::move(member).get(f)); !s) return s;
    int i = RawJsonFieldIndex(f.key(), names);
    if (i < 0) {
      std::string_view name;
      if (auto s = JsonCheck(f.unescaped_key().get(name)); !s) return s;
      i = JsonFieldIndex(name, names);
    }
    JsonValue content = f.value();
    auto s = i < 0 ? SkipJsonValue(content) : field(i, content);
    if (!s) return s;
  }
  return Ok();
}

// Calls `each(value)` for every element of array `v`; null reads as an empty array.
template <typename F>
[[gnu::always_inline]] inline Status ForEachJsonElement(JsonValue v, std::string_view owner,
                                                        std::string_view key,
                                                        std::string_view type_name, F&& each) {
  JsonType type = JsonType::null;
  if (auto s = JsonTypeOf(v, type); !s) return s;
  if (type == JsonType::null) return CheckJsonScalar(v, type);
  if (type != JsonType::array) return JsonMismatch(type, owner, key, type_name);
  simdjson::ondemand::array array;
  if (auto s = JsonCheck(v.get_array().get(array)); !s) return s;
  for (auto element : array) {
    JsonValue item;
    if (auto s = JsonCheck(element.get(item)); !s) return s;
    if (auto s = each(item); !s) return s;
  }
  return Ok();
}

[[gnu::always_inline]] inline Status ReadJsonStrings(JsonValue v, std::string_view owner,
                                                     std::string_view key,
                                                     std::vector<std::string_view>& out) {
  out.clear();
  return ForEachJsonElement(v, owner, key, "[]string", [&](JsonValue item) {
    return ReadJsonString(item, owner, key, out.emplace_back());
  });
}

// Text that is not UTF-8 is mended, not refused: every byte outside a valid sequence, and
// every \u escape of a surrogate that is not half of a pair, reads as U+FFFD.
std::string ReplaceInvalidJsonText(std::string_view in);

// The length of the text up to the end of its first JSON value (all of it when that value does
// not end). Only finds the end; the parser judges what lies before it.
size_t FirstJsonValueEnd(std::string_view s);

// Reads the first JSON value of `text` with `read(value, T&)`; nothing after it is read.
// `text` gains the spare capacity simdjson reads past the end.
template <typename T, typename F>
Result<T> ReadFirstJsonValue(std::string& text, std::string_view type_name, F& read) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  auto iterated = parser.iterate(text.data(), text.size(), text.capacity());
  if (auto s = JsonCheck(std::move(iterated).get(doc)); !s) return Fail(s.error());
  JsonType type = JsonType::null;
  if (auto s = JsonCheck(doc.type().get(type)); !s) return Fail(s.error());
  T out{};
  if (type == JsonType::null) {
    std::string_view raw;
    if (auto s = JsonCheck(doc.raw_json_token().get(raw)); !s) return Fail(s.error());
    if (raw.substr(0, 4) != "null") return Fail(JsonSyntaxError(simdjson::N_ATOM_ERROR));
    return out;
  }
  // simdjson hands out no JsonValue for a document that is a single scalar.
  if (type != JsonType::object && type != JsonType::array) {
    return Fail(JsonMismatch(type, "", "", type_name).error());
  }
  JsonValue root;
  if (auto s = JsonCheck(doc.get_value().get(root)); !s) return Fail(s.error());
  if (auto s = read(root, out); !s) return Fail(s.error());
  return out;
}

// What the fast read refuses but the decoding rules accept: text after the first value, bytes
// outside UTF-8, escapes of unpaired surrogates. A failed read is tried once more on the first
// JsonValue of the mended text; for a well-formed body that costs nothing. `body` is read where
// it lies and keeps its value (only its spare capacity may grow), so it can be read again.
template <typename T, typename F>
Result<T> DecodeJsonInPlace(std::string& body, std::string_view type_name, F&& read) {
  auto first = ReadFirstJsonValue<T>(body, type_name, read);
  if (first) return first;
  std::string text = ReplaceInvalidJsonText(body);
  text.resize(FirstJsonValueEnd(text));
  if (text == body) return first;
  return ReadFirstJsonValue<T>(text, type_name, read);
}

template <typename T, typename F>
Result<T> DecodeJson(std::string body, std::string_view type_name, F&& read) {
  return DecodeJsonInPlace<T>(body, type_name, read);
}

}  // namespace base
