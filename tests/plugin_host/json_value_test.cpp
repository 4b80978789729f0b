/*
 * Checks how parsed JSON becomes typed values, above all that a set drops repeats while a list
 * keeps them. Text goes through simdjson and then ValueFromJson, which is steered by the expected
 * type, and the elements of the result are compared by count and order. The reading of a file is
 * checked only for the error it gives on a directory.
 */
#include "json/json_value.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plugin_host {
namespace {

using schema::Type;
using schema::Value;

// Uses EXPECT because gtest's fatal ASSERT can't be used in a function that returns a value; a
// failed conversion is recorded and a null value handed back. The DOM element refers to memory of
// the parser, so the conversion has to happen before the parser goes out of scope.
Value Read(const std::string& json, const Type& type) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  EXPECT_EQ(parser.parse(json).get(root), simdjson::SUCCESS) << json;
  auto value = ValueFromJson(root, type, JsonPlace());
  EXPECT_TRUE(value) << value.error().message();
  return value ? *value : Value::Null();
}

std::vector<std::string> Strings(const Value& set) {
  std::vector<std::string> out;
  for (const Value& e : set.elements()) out.push_back(e.str());
  return out;
}

TEST(JsonValue, ASetKeepsTheFirstOfEqualValues) {
  struct Case {
    std::string json;
    Type type;
    size_t size;
  };
  // Equality is that of values, not of spelling: 2 and 2.0 are one number, so five elements give
  // three. It also holds for nested values, where the second ["x"] is dropped.
  const Case cases[] = {
      {R"(["b", "a", "b", "c", "a"])", Type::Set(Type::String()), 3},
      {R"([1, 2, 1, 2.0, 3])", Type::Set(Type::Number()), 3},
      {R"([true, false, true])", Type::Set(Type::Bool()), 2},
      {R"([["x"], ["y"], ["x"]])", Type::Set(Type::List(Type::String())), 2},
      // A list keeps every element.
      {R"(["b", "a", "b"])", Type::List(Type::String()), 3},
  };
  for (const Case& c : cases) {
    Value v = Read(c.json, c.type);
    EXPECT_EQ(v.elements().size(), c.size) << c.json;
  }
  // Order is that of first appearance: b, a, c, neither sorted nor by last appearance.
  EXPECT_EQ(Strings(Read(R"(["b", "a", "b", "c", "a"])", Type::Set(Type::String()))),
            (std::vector<std::string>{"b", "a", "c"}));
}

// 100,000 distinct values and as many repeats: read in well under a second when each lookup
// is constant time, where a scan of the elements so far would take minutes.
TEST(JsonValue, ALargeSetKeepsEachValueOnce) {
  std::string json = "[";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100000; ++i) json += "\"10.0." + std::to_string(i) + "\",";
  }
  // Turns the last trailing comma into the closing bracket, which leaves valid JSON.
  json.back() = ']';
  Value v = Read(json, Type::Set(Type::String()));
  ASSERT_EQ(v.elements().size(), 100000u);
  EXPECT_EQ(v.elements().front().str(), "10.0.0");
  EXPECT_EQ(v.elements().back().str(), "10.0.99999");
}

TEST(JsonValue, ADirectoryIsNamedAsOne) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  // Opening a directory may succeed on some platforms and fail only on reading, so the message has
  // to state the real cause along with the path.
  auto text = ReadFile(dir);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), dir + ": is a directory, not a file");
}

}  // namespace
}  // namespace plugin_host
