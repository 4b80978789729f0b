#include "schema/set_hash.h"

#include <zlib.h>

#include <algorithm>
#include <unordered_set>

namespace schema {

namespace {

std::string hashText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      return value.str();
    case Value::Kind::kNumber:
      return value.number().Text();
    case Value::Kind::kBool:
      return value.boolean() ? "true" : "false";
    default:
      return std::string();
  }
}

uint32_t crc(std::string_view bytes, uint32_t seed) {
  return static_cast<uint32_t>(
      crc32(seed, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

int64_t HashCode(const Value& value, SetHash hash) {
  const std::string text = hashText(value);
  uint32_t code = crc(text, 0);
  if (hash == SetHash::kDefault) code = crc(";", code);
  return static_cast<int64_t>(code);
}

std::vector<Value> FoldSet(std::vector<Value> elements, SetHash hash) {
  std::unordered_set<int64_t> seen;
  seen.reserve(elements.size());
  std::vector<Value> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    if (seen.insert(HashCode(e, hash)).second) out.push_back(std::move(e));
  }
  return out;
}

std::vector<Value> SetOrder(std::vector<Value> elements, SetHash hash) {
  struct Keyed {
    std::string code;
    Value value;
  };
  std::unordered_set<int64_t> seen;
  seen.reserve(elements.size());
  std::vector<Keyed> keyed;
  keyed.reserve(elements.size());
  for (auto& e : elements) {
    int64_t code = HashCode(e, hash);
    if (seen.insert(code).second) keyed.push_back({std::to_string(code), std::move(e)});
  }
  // Codes are unique after folding, so the order is total.
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.code < b.code; });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.value));
  return out;
}

}  // namespace schema
