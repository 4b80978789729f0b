#include "schema/set_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace schema {
namespace {

std::vector<Value> strings(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::String(t));
  return out;
}

std::vector<std::string> texts(const std::vector<Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.str());
  return out;
}

TEST(SetHashTest, Codes) {
  struct Case {
    const char* value;
    SetHash hash;
    int64_t code;  // CRC-32 as computed by zlib.crc32 elsewhere
  };
  const Case kCases[] = {
      {"a", SetHash::kDefault, 2352259389},  // of "a;"
      {"l", SetHash::kDefault, 966451056},
      {"10.0.0.1", SetHash::kDefault, 170474134},
      {"b", SetHash::kString, 1908338681},
      {"abc", SetHash::kString, 891568578},
      {"", SetHash::kString, 0},
      {" ", SetHash::kString, 3916222277},
      {"10.0.0.1", SetHash::kString, 654229907},  // exactly one 8-byte step
      {"mail.example.com.", SetHash::kDefault, 854879572},
      {"v=spf1 include:_spf.example.net ~all", SetHash::kString, 1327975201},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HashCode(Value::String(c.value), c.hash), c.code);
  }
}

TEST(SetHashTest, OrderIsByDecimalTextOfTheCode) {
  // a's code has ten digits beginning with 2, l's nine beginning with 9.
  EXPECT_EQ(texts(SetOrder(strings({"l", "a"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "l"}));
  EXPECT_EQ(texts(SetOrder(strings({"a", "l"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "l"}));
  // b's code begins with 1, abc's with 8.
  EXPECT_EQ(texts(SetOrder(strings({"abc", "b"}), SetHash::kString)),
            (std::vector<std::string>{"b", "abc"}));
  // The separator changes codes, so the same values can order differently.
  EXPECT_EQ(texts(SetOrder(strings({"10.0.0.2:5300", "10.0.0.1"}), SetHash::kDefault)),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2:5300"}));
}

TEST(SetHashTest, EqualCodesFoldKeepingTheFirst) {
  // A known CRC-32 collision; equal lengths keep colliding with ";" appended.
  ASSERT_EQ(HashCode(Value::String("plumless"), SetHash::kString),
            HashCode(Value::String("buckeroo"), SetHash::kString));
  ASSERT_EQ(HashCode(Value::String("plumless"), SetHash::kDefault),
            HashCode(Value::String("buckeroo"), SetHash::kDefault));
  for (SetHash hash : {SetHash::kString, SetHash::kDefault}) {
    EXPECT_EQ(texts(FoldSet(strings({"plumless", "x", "buckeroo"}), hash)),
              (std::vector<std::string>{"plumless", "x"}));
    EXPECT_EQ(texts(FoldSet(strings({"buckeroo", "plumless"}), hash)),
              (std::vector<std::string>{"buckeroo"}));
    std::vector<std::string> ordered =
        texts(SetOrder(strings({"buckeroo", "b", "plumless", "b"}), hash));
    EXPECT_EQ(ordered.size(), 2u);
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(ordered, (std::vector<std::string>{"b", "buckeroo"})) << "the first added stays";
  }
  EXPECT_EQ(texts(FoldSet(strings({"a", "a", "b", "a"}), SetHash::kDefault)),
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace schema
