/*
 * Decides when two set elements count as the same and in which order a set is written. Sets of
 * plain values go by a CRC-32 code, sets of objects by a text key built from their attributes, and
 * the overloads that take an Attribute pick between the two. Folding and ordering are shared
 * templates that differ only in the key function they receive. For nested sets, ElementKey,
 * FieldText and SortedKeys call one another until they reach plain attributes.
 */
#include "schema/set_hash.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "absl/container/flat_hash_set.h"
#include "schema/declarations.h"

namespace schema {

namespace {

// IEEE 802.3 CRC-32 (reflected 0xEDB88320), eight bytes a step ("slicing by 8"): set elements
// are short, where a library call's setup costs more than the bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One round per bit, lowest bit first, as the reflected polynomial needs.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // t[k][i] is the effect of byte i followed by k zero bytes: the entry for k - 1 pushed through
    // one more zero byte.
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}();

// Takes and returns the raw register, without the initial and final inversion, so that HashCode
// can feed a text in several pieces and get the same result as for the joined text.
uint32_t CrcUpdate(uint32_t state, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  const auto& t = kCrcTables;
  for (; n >= 8; p += 8, n -= 8) {
    // Shifts assemble the word with the first byte lowest whatever the machine's byte order. The
    // first of the eight bytes has seven behind it and so uses t[7], the last has none and uses
    // t[0].
    const uint32_t lo = state ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                 uint32_t{p[3]} << 24);
    state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) state = t[0][(state ^ *p) & 0xFF] ^ (state >> 8);
  return state;
}

// The elements without those whose key equals that of an earlier one.
template <typename KeyOf>
std::vector<Value> FoldByKey(std::vector<Value> elements, KeyOf key_of) {
  absl::flat_hash_set<std::invoke_result_t<KeyOf, const Value&>> seen;
  seen.reserve(elements.size());
  std::vector<Value> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    // The key is computed before the element is moved from. Input order is kept among the
    // survivors.
    if (seen.insert(key_of(e)).second) out.push_back(std::move(e));
  }
  return out;
}

// The elements, folded, in ascending order of their keys' texts.
template <typename KeyOf>
std::vector<Value> OrderByKey(std::vector<Value> elements, KeyOf key_of) {
  struct Keyed {
    std::string key;
    Value value;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(elements.size());
  // Members of a braced list are initialized left to right, so the key is read before the value is
  // moved away.
  for (auto& e : elements) keyed.push_back({key_of(e), std::move(e)});
  // Stable, so the first added of equal keys leads its run and is the one kept.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].key != keyed[i - 1].key) out.push_back(std::move(keyed[i].value));
  }
  return out;
}

}  // namespace

// The register starts as all ones and is inverted at the end. With kString, "123456789" takes one
// eight-byte step and one tail byte and gives 3421780262. The result is widened from 32 unsigned
// bits, so it is never negative.
int64_t HashCode(const Value& value, SetHash hash) {
  uint32_t state = 0xFFFFFFFFu;
  switch (value.kind()) {
    case Value::Kind::kString:
      state = CrcUpdate(state, value.str());
      break;
    case Value::Kind::kNumber:
      state = CrcUpdate(state, value.number().Text());
      break;
    case Value::Kind::kBool:
      state = CrcUpdate(state, value.boolean() ? "true" : "false");
      break;
    // Other kinds add no bytes and therefore share one code, which is why sets of objects go by
    // ElementKey instead.
    default:
      break;
  }
  if (hash == SetHash::kDefault) state = CrcUpdate(state, ";");
  return static_cast<int64_t>(state ^ 0xFFFFFFFFu);
}

std::vector<int64_t> SortedCodes(const Value& set, SetHash hash) {
  std::vector<int64_t> codes;
  if (set.kind() == Value::Kind::kSet || set.kind() == Value::Kind::kList) {
    codes.reserve(set.elements().size());
    for (const auto& e : set.elements()) {
      if (!e.is_null() && !e.is_unknown()) codes.push_back(HashCode(e, hash));
    }
  }
  // Sorted as numbers, unlike SetOrder, which sorts the decimal texts. Comparing two sets needs
  // only some fixed order, with duplicates removed.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

std::vector<Value> FoldSet(std::vector<Value> elements, SetHash hash) {
  return FoldByKey(std::move(elements), [hash](const Value& e) { return HashCode(e, hash); });
}

// As text, code 1000000000 comes before 900000000, because '1' is less than '9'.
std::vector<Value> SetOrder(std::vector<Value> elements, SetHash hash) {
  return OrderByKey(std::move(elements),
                    [hash](const Value& e) { return std::to_string(HashCode(e, hash)); });
}

namespace {

// `text` behind its length, so that joined texts cannot be read two ways.
void AppendField(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

bool IsCollection(const Value& v) {
  return v.kind() == Value::Kind::kSet || v.kind() == Value::Kind::kList;
}

// The counterpart of SortedCodes for object elements. A value that is no collection gives no keys,
// the same as an empty set.
std::vector<std::string> SortedKeys(const Value& set, const Attribute& a) {
  std::vector<std::string> keys;
  if (IsCollection(set)) {
    keys.reserve(set.elements().size());
    for (const auto& e : set.elements()) {
      if (!e.is_null() && !e.is_unknown()) keys.push_back(ElementKey(e, a));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The text an element's attribute counts by, null read as the zero value of its type.
std::string FieldText(const Value& v, const Attribute& a) {
  switch (a.type) {
    case ValueType::kString:
      return v.kind() == Value::Kind::kString ? v.str() : std::string();
    case ValueType::kInt:
      return v.kind() == Value::Kind::kNumber ? v.number().Text() : "0";
    case ValueType::kBool:
      return v.kind() == Value::Kind::kBool && v.boolean() ? "true" : "false";
    case ValueType::kStringSet: {
      std::string out;
      // The codes come sorted and without repeats, so neither the order nor duplicates of the
      // inner set change the outer element's key.
      for (int64_t code : SortedCodes(v, a.set_hash)) AppendField(out, std::to_string(code));
      return out;
    }
    case ValueType::kObjectSet: {
      std::string out;
      for (const std::string& key : SortedKeys(v, a)) AppendField(out, key);
      return out;
    }
  }
  return std::string();
}

}  // namespace

std::string ElementKey(const Value& element, const Attribute& set) {
  if (set.type != ValueType::kObjectSet) return std::to_string(HashCode(element, set.set_hash));
  std::string key;
  // Walking the declaration rather than the element's own members gives every key the same fields
  // in the same order; members that are not declared do not count.
  for (const Attribute* a : SortedByName(set.elements)) {
    AppendField(key, FieldText(element.Get(a->name), *a));
  }
  return key;
}

// Compares sorted keys without repeats, so order and duplicates do not matter, in contrast to
// operator== on set values, which counts duplicates.
bool SameElements(const Value& a, const Value& b, const Attribute& set) {
  if (set.type != ValueType::kObjectSet) {
    return SortedCodes(a, set.set_hash) == SortedCodes(b, set.set_hash);
  }
  return SortedKeys(a, set) == SortedKeys(b, set);
}

std::vector<Value> FoldSet(std::vector<Value> elements, const Attribute& set) {
  if (set.type != ValueType::kObjectSet) return FoldSet(std::move(elements), set.set_hash);
  return FoldByKey(std::move(elements), [&set](const Value& e) { return ElementKey(e, set); });
}

std::vector<Value> SetOrder(std::vector<Value> elements, const Attribute& set) {
  if (set.type != ValueType::kObjectSet) return SetOrder(std::move(elements), set.set_hash);
  return OrderByKey(std::move(elements), [&set](const Value& e) { return ElementKey(e, set); });
}

}  // namespace schema
