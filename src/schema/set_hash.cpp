#include "schema/set_hash.h"

#include <algorithm>
#include <array>

#include "absl/container/flat_hash_set.h"

namespace schema {

namespace {

// IEEE 802.3 CRC-32 (reflected 0xEDB88320), eight bytes a step ("slicing by 8"): set elements
// are short, where a library call's setup costs more than the bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}();

uint32_t CrcUpdate(uint32_t state, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  const auto& t = kCrcTables;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = state ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                 uint32_t{p[3]} << 24);
    state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) state = t[0][(state ^ *p) & 0xFF] ^ (state >> 8);
  return state;
}

}  // namespace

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
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

std::vector<Value> FoldSet(std::vector<Value> elements, SetHash hash) {
  absl::flat_hash_set<int64_t> seen;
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
  std::vector<Keyed> keyed;
  keyed.reserve(elements.size());
  for (auto& e : elements) keyed.push_back({std::to_string(HashCode(e, hash)), std::move(e)});
  // Stable, so the first added of equal codes leads its run and is the one kept.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.code < b.code; });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].code != keyed[i - 1].code) out.push_back(std::move(keyed[i].value));
  }
  return out;
}

}  // namespace schema
