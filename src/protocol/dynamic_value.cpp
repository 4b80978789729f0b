#include "protocol/dynamic_value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <msgpack.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "base/decimal.h"
#include "base/json_write.h"
#include "base/text.h"

namespace protocol {
namespace {

using schema::Number;
using schema::Type;
using schema::Value;

// ---------------------------------------------------------------------------------------------
// Decimal numbers

using base::Decimal;
using base::ParseDecimal;

// The decimal text of `d` as JSON writes numbers: plain digits while that stays short,
// scientific notation for far-off exponents.
std::string DecimalText(const Decimal& d) {
  constexpr int64_t kMaxPlainLength = 4096;
  if (base::PlainDecimalLength(d) <= kMaxPlainLength) return base::PlainDecimalText(d);
  const int64_t point = static_cast<int64_t>(d.digits.size()) + d.exponent;
  std::string out = d.negative ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  return out + "e" + std::to_string(point - 1);
}

// The double that equals `d` exactly, if there is one.
std::optional<double> ExactDouble(const Decimal& d) {
  // The exact decimal form of any double has at most 767 significant digits, and finite
  // doubles lie between 10^-324 and 10^309.
  constexpr int kMaxDoubleDigits = 767;
  const int64_t point = static_cast<int64_t>(d.digits.size()) + d.exponent;
  if (d.digits.empty() || d.digits.size() > kMaxDoubleDigits || point > 310 || point < -330) {
    return std::nullopt;
  }
  const std::string text = d.digits + "e" + std::to_string(d.exponent);
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || !std::isfinite(value) || value == 0) return std::nullopt;
  // Writing the double with more digits than it can have yields its exact expansion.
  char buffer[kMaxDoubleDigits + 64];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                     std::chars_format::scientific, kMaxDoubleDigits + 16);
  if (written.ec != std::errc()) return std::nullopt;
  const auto back = ParseDecimal(std::string_view(buffer, written.ptr - buffer));
  if (!back || back->digits != d.digits || back->exponent != d.exponent) return std::nullopt;
  return d.negative ? -value : value;
}

// The number in its narrowest exact form: int64, else float64, else decimal text.
Number ToNumber(const Decimal& d) {
  if (d.digits.empty()) return Number(int64_t{0});
  if (d.exponent >= 0 && static_cast<int64_t>(d.digits.size()) + d.exponent <= 19) {
    uint64_t magnitude = 0;  // at most 19 digits: fits in uint64
    for (char c : d.digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    for (int64_t i = 0; i < d.exponent; ++i) magnitude *= 10;
    constexpr uint64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
    if (!d.negative && magnitude <= kMaxInt64) return Number(static_cast<int64_t>(magnitude));
    if (d.negative && magnitude <= kMaxInt64 + 1) {
      return Number(magnitude == kMaxInt64 + 1 ? std::numeric_limits<int64_t>::min()
                                               : -static_cast<int64_t>(magnitude));
    }
  }
  if (auto exact = ExactDouble(d)) return Number(*exact);
  return Number::FromDecimal(DecimalText(d));
}

bool IsWholeInt64(double d) { return base::InInt64Range(d) && std::trunc(d) == d; }

// ---------------------------------------------------------------------------------------------
// Encoding

struct StringBuffer {
  std::string* out;
  void write(const char* data, size_t size) { out->append(data, size); }
};
using Packer = msgpack::packer<StringBuffer>;

void PackString(StringBuffer& sink, std::string_view s) {
  Packer(sink).pack_str(static_cast<uint32_t>(s.size()));
  sink.write(s.data(), s.size());
}

// Packer::pack_double would turn whole doubles into integers (and 2^63 and above into uint64),
// so float64 is written here.
void PackFloat64(StringBuffer& sink, double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  char buffer[9] = {static_cast<char>(0xcb)};
  for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  sink.write(buffer, sizeof(buffer));
}

void PackNumber(StringBuffer& sink, const Number& n) {
  Number narrow = n;
  if (n.is_float() && IsWholeInt64(n.float_value())) {
    narrow = Number(static_cast<int64_t>(n.float_value()));
  } else if (n.is_decimal()) {
    if (const auto decimal = ParseDecimal(n.decimal_text())) narrow = ToNumber(*decimal);
  }
  if (narrow.is_int()) {
    Packer(sink).pack_int64(narrow.int_value());
  } else if (narrow.is_float()) {
    PackFloat64(sink, narrow.float_value());
  } else {
    PackString(sink, n.decimal_text());
  }
}

// `type` guides objects (one entry per attribute); a value that does not match its type is
// written by its own kind, with no type below it.
void Pack(StringBuffer& sink, const Value& value, const Type* type) {
  Packer pk(sink);
  switch (value.kind()) {
    case Value::Kind::kNull:
      pk.pack_nil();
      return;
    case Value::Kind::kUnknown:
      sink.write("\xd4\x00\x00", 3);  // fixext 1, type 0, data 0
      return;
    case Value::Kind::kString:
      PackString(sink, value.str());
      return;
    case Value::Kind::kNumber:
      PackNumber(sink, value.number());
      return;
    case Value::Kind::kBool:
      if (value.boolean()) {
        pk.pack_true();
      } else {
        pk.pack_false();
      }
      return;
    case Value::Kind::kList:
    case Value::Kind::kSet: {
      const Type* element = nullptr;
      if (type && (type->kind() == Type::Kind::kList || type->kind() == Type::Kind::kSet)) {
        element = &type->element();
      }
      pk.pack_array(static_cast<uint32_t>(value.elements().size()));
      for (const Value& e : value.elements()) Pack(sink, e, element);
      return;
    }
    case Value::Kind::kObject: {
      const Value::Attributes& present = value.attributes();
      if (!type || type->kind() != Type::Kind::kObject) {
        pk.pack_map(static_cast<uint32_t>(present.size()));
        for (const auto& [name, v] : present) {
          PackString(sink, name);
          Pack(sink, v, nullptr);
        }
        return;
      }
      // Both lists are in ascending byte order of names: one merge pass.
      const Type::Attributes& declared = type->attributes();
      pk.pack_map(static_cast<uint32_t>(declared.size()));
      size_t j = 0;
      for (const auto& [name, attribute_type] : declared) {
        PackString(sink, name);
        while (j < present.size() && present[j].first < name) ++j;
        if (j < present.size() && present[j].first == name) {
          Pack(sink, present[j].second, &attribute_type);
        } else {
          pk.pack_nil();
        }
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding

// One step of the path to the value being decoded, on the stack; turned into an AttributePath
// only when there is an error to report.
struct Crumb {
  const Crumb* parent;
  schema::PathStep::Kind kind;
  std::string_view name;
  int64_t index = 0;
};

schema::AttributePath PathOf(const Crumb* at) {
  std::vector<const Crumb*> chain;
  for (; at != nullptr; at = at->parent) chain.push_back(at);
  schema::AttributePath path;
  path.steps.reserve(chain.size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path.steps.push_back(schema::PathStep{(*it)->kind, std::string((*it)->name), (*it)->index});
  }
  return path;
}

using Decoded = std::expected<Value, schema::Diagnostic>;

std::unexpected<schema::Diagnostic> Refuse(std::string summary, const Crumb* at) {
  return std::unexpected(schema::Diagnostic::Error(std::move(summary), "", PathOf(at)));
}

std::string_view View(const msgpack::object& o) { return {o.via.str.ptr, o.via.str.size}; }

std::string Nfc(std::string_view s) {
  // ASCII text is already in NFC; most values are ASCII.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(s);
  }
  return base::ToNfc(s);
}

Decoded Decode(const msgpack::object& o, const Type& type, const Crumb* at);

Decoded DecodeNumber(const msgpack::object& o, const Crumb* at) {
  switch (o.type) {
    case msgpack::type::POSITIVE_INTEGER:
      if (o.via.u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Int(static_cast<int64_t>(o.via.u64));
      }
      return Value::Num(ToNumber(*ParseDecimal(std::to_string(o.via.u64))));
    case msgpack::type::NEGATIVE_INTEGER:
      return Value::Int(o.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: {
      const double d = o.via.f64;
      if (std::isnan(d)) break;
      return Value::Num(IsWholeInt64(d) ? Number(static_cast<int64_t>(d)) : Number(d));
    }
    case msgpack::type::STR:
      if (auto decimal = ParseDecimal(View(o))) return Value::Num(ToNumber(*decimal));
      break;
    default:
      break;
  }
  return Refuse("number is required", at);
}

// Keeps the first of equal known elements. Strings, the common case, are looked up by hash;
// other kinds are compared pairwise.
void CollapseDuplicates(std::vector<Value>& elements) {
  if (elements.size() < 2) return;
  absl::flat_hash_set<std::string_view> strings;  // views into the kept elements' texts
  strings.reserve(elements.size());
  std::vector<size_t> others;  // positions of kept elements of other kinds
  size_t kept = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const Value& e = elements[i];
    bool duplicate = false;
    if (e.kind() == Value::Kind::kString) {
      duplicate = !strings.insert(e.str()).second;
    } else if (!e.is_null() && e.IsWhollyKnown()) {
      duplicate =
          std::any_of(others.begin(), others.end(), [&](size_t k) { return elements[k] == e; });
      if (!duplicate) others.push_back(kept);
    }
    if (duplicate) continue;
    if (kept != i) elements[kept] = std::move(elements[i]);
    ++kept;
  }
  elements.resize(kept);
}

Decoded DecodeCollection(const msgpack::object& o, const Type& type, const Crumb* at) {
  const bool is_set = type.kind() == Type::Kind::kSet;
  if (o.type != msgpack::type::ARRAY) {
    return Refuse(is_set ? "a set is required" : "a list is required", at);
  }
  std::vector<Value> elements;
  elements.reserve(o.via.array.size);
  // Texts go into one block, placed after the loop; unknown and null elements stay in place.
  const bool of_strings = type.element().kind() == Type::Kind::kString;
  std::vector<std::string> texts;
  std::vector<uint32_t> text_at;
  if (of_strings) {
    texts.reserve(o.via.array.size);
    text_at.reserve(o.via.array.size);
  }
  for (uint32_t i = 0; i < o.via.array.size; ++i) {
    const msgpack::object& e = o.via.array.ptr[i];
    if (of_strings && e.type == msgpack::type::STR) {
      texts.push_back(Nfc(View(e)));
      text_at.push_back(static_cast<uint32_t>(elements.size()));
      elements.emplace_back();
      continue;
    }
    Crumb step{at, schema::PathStep::Kind::kElementKeyInt, {}, i};
    if (is_set) {
      // A set element is named by its own text; one that is no string cannot be named, so its
      // errors point at the set.
      step.kind = schema::PathStep::Kind::kElementKeyString;
      step.index = 0;
      if (e.type == msgpack::type::STR) step.name = View(e);
    }
    Decoded element = Decode(e, type.element(), &step);
    if (!element) {
      if (is_set && e.type != msgpack::type::STR) element.error().path = PathOf(at);
      return element;
    }
    elements.push_back(std::move(*element));
  }
  std::vector<Value> strings = Value::Strings(std::move(texts));
  for (size_t k = 0; k < strings.size(); ++k) elements[text_at[k]] = std::move(strings[k]);
  if (!is_set) return Value::List(std::move(elements));
  CollapseDuplicates(elements);
  return Value::Set(std::move(elements));
}

Decoded DecodeObject(const msgpack::object& o, const Type& type, const Crumb* at) {
  if (o.type != msgpack::type::MAP) return Refuse("an object is required", at);
  const Type::Attributes& declared = type.attributes();
  const uint32_t given = o.via.map.size;
  if (given != declared.size()) {
    return Refuse(absl::StrFormat("an object with %d attributes is required (%d given)",
                                  declared.size(), given),
                  at);
  }
  std::vector<std::optional<Value>> slots(declared.size());
  for (uint32_t i = 0; i < given; ++i) {
    const msgpack::object_kv& entry = o.via.map.ptr[i];
    if (entry.key.type != msgpack::type::STR) return Refuse("all keys must be strings", at);
    const std::string_view name = View(entry.key);
    const Crumb step{at, schema::PathStep::Kind::kAttribute, name};
    const auto it = std::lower_bound(
        declared.begin(), declared.end(), name,
        [](const std::pair<std::string, Type>& a, std::string_view n) { return a.first < n; });
    if (it == declared.end() || it->first != name) return Refuse("unsupported attribute", &step);
    std::optional<Value>& slot = slots[it - declared.begin()];
    // With the count equal, a repeated key means some attribute is missing.
    if (slot) return Refuse("duplicate attribute", &step);
    Decoded value = Decode(entry.val, it->second, &step);
    if (!value) return value;
    slot = std::move(*value);
  }
  Value::Attributes attributes;
  attributes.reserve(declared.size());
  for (size_t i = 0; i < declared.size(); ++i) {
    attributes.emplace_back(declared[i].first, std::move(*slots[i]));
  }
  return Value::Object(std::move(attributes));
}

Decoded Decode(const msgpack::object& o, const Type& type, const Crumb* at) {
  if (o.type == msgpack::type::EXT) return Value::Unknown();
  if (o.type == msgpack::type::NIL) return Value::Null();
  switch (type.kind()) {
    case Type::Kind::kString:
      if (o.type == msgpack::type::STR) return Value::String(Nfc(View(o)));
      return Refuse("string is required", at);
    case Type::Kind::kNumber:
      return DecodeNumber(o, at);
    case Type::Kind::kBool:
      if (o.type == msgpack::type::BOOLEAN) return Value::Bool(o.via.boolean);
      return Refuse("bool is required", at);
    case Type::Kind::kList:
    case Type::Kind::kSet:
      return DecodeCollection(o, type, at);
    case Type::Kind::kObject:
      return DecodeObject(o, type, at);
  }
  return Refuse("unsupported type", at);
}

// Strings, binaries and extensions point into the caller's bytes instead of being copied; the
// bytes outlive the decoded tree.
bool ReferenceInput(msgpack::type::object_type, std::size_t, void*) { return true; }

void AppendTypeJson(std::string& out, const Type& type) {
  switch (type.kind()) {
    case Type::Kind::kString:
      out += "\"string\"";
      return;
    case Type::Kind::kNumber:
      out += "\"number\"";
      return;
    case Type::Kind::kBool:
      out += "\"bool\"";
      return;
    case Type::Kind::kList:
    case Type::Kind::kSet:
      out += type.kind() == Type::Kind::kList ? "[\"list\"," : "[\"set\",";
      AppendTypeJson(out, type.element());
      out += ']';
      return;
    case Type::Kind::kObject: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, attribute_type] : type.attributes()) {
        if (!first) out += ',';
        first = false;
        base::AppendJsonString(out, name);
        out += ':';
        AppendTypeJson(out, attribute_type);
      }
      out += "}]";
      return;
    }
  }
}

}  // namespace

std::string EncodeMsgpack(const Value& value, const Type& type) {
  std::string out;
  StringBuffer sink{&out};
  Pack(sink, value, &type);
  return out;
}

std::expected<Value, schema::Diagnostic> DecodeMsgpack(std::string_view bytes, const Type& type) {
  if (bytes.empty())
    return std::unexpected(schema::Diagnostic::Error("msgpack value is truncated"));
  // Every element or entry takes at least one byte, so no honest count exceeds the input's
  // length; the limits keep a forged count from allocating more than the input justifies.
  const size_t n = bytes.size();
  const msgpack::unpack_limit limits(n, n, n, n, n, /*depth=*/64);
  try {
    msgpack::object_handle handle;
    size_t offset = 0;
    msgpack::unpack(handle, bytes.data(), n, offset, ReferenceInput, nullptr, limits);
    if (offset != n) {
      return std::unexpected(schema::Diagnostic::Error(
          absl::StrFormat("msgpack value is followed by %d extra bytes", n - offset)));
    }
    return Decode(handle.get(), type, nullptr);
  } catch (const msgpack::insufficient_bytes&) {
    return std::unexpected(schema::Diagnostic::Error("msgpack value is truncated"));
  } catch (const msgpack::depth_size_overflow&) {
    return std::unexpected(schema::Diagnostic::Error("msgpack value is nested too deeply"));
  } catch (const msgpack::size_overflow&) {
    // A count beyond the bytes left: the input ends before what it announces.
    return std::unexpected(schema::Diagnostic::Error("msgpack value is truncated"));
  } catch (const std::exception&) {
    return std::unexpected(schema::Diagnostic::Error("msgpack value is malformed"));
  }
}

std::string TypeJson(const Type& type) {
  std::string out;
  AppendTypeJson(out, type);
  return out;
}

}  // namespace protocol
