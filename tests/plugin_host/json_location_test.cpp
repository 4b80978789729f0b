/*
 * Checks how JSON text is turned into positions a person can look up: where the syntax first
 * breaks and where a given value or name stands. FindSyntaxError works on the bare text and yields
 * a line, a column and a message, or nothing when the text is valid; simdjson serves as the judge
 * of what is valid. FindValue walks a path of keys and indices through valid text and yields a
 * line and column, or nothing when the path leads nowhere. Both count from 1, and columns count
 * characters rather than bytes.
 */
#include "json/json_location.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

namespace plugin_host {
namespace {

// Each case pins position and wording together, since the message only makes sense at the place it
// points to. A fault inside a string is placed at the offending escape or byte, but a string left
// open is placed at its opening quote.
TEST(FindSyntaxError, PlacesTheFirstFaultAndSaysWhatWasExpected) {
  struct Case {
    const char* text;
    size_t line, column;
    const char* message;
  };
  const Case kCases[] = {
      {"", 1, 1,
       "expected a value (a string, a number, an object, an array, true, false or null), found "
       "the end of the text"},
      {"{\"a\": 1,}", 1, 9, "expected a member name in double quotes, found '}'"},
      {"{\"a\" 1}", 1, 6, "expected ':' after the member name, found '1'"},
      {"[1 2]", 1, 4, "expected ',' or ']' after an element, found '2'"},
      {"{\"a\": [1,\n  2,\n  ]}", 3, 3,
       "expected a value (a string, a number, an object, an array, true, false or null), found "
       "']'"},
      {"{\"é\": tru}", 1, 7,
       "expected a value (a string, a number, an object, an array, true, false or null), found "
       "'t'"},
      {"{\"a\": \"b}", 1, 7, "the string that begins here has no closing double quote"},
      {"[\"a\\x\"]", 1, 4,
       "a backslash in a string starts one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX"},
      {"[\"\\u12\"]", 1, 3, "\\u needs four hexadecimal digits"},
      {"[\"a\\ud83dx\"]", 1, 4,
       "a \\u escape of half a surrogate pair needs the other half after it"},
      {"[\"a\tb\"]", 1, 4,
       "a control character in a string must be written as an escape (\\n, \\t, \\u0000)"},
      {"[\"\xff\"]", 1, 3, "the byte 0xff in a string is no UTF-8"},
      {"[01]", 1, 3, "expected ',' or ']' after an element, found '1'"},
      {"[1.]", 1, 4, "a number needs digits after its '.', found ']'"},
      {"[-]", 1, 3, "a number needs digits here, found ']'"},
      // A bracket left out of indented text: named where it is missing.
      {"{\n  \"resources\": {\n    \"powerdns_zone.a\": {\n      \"name\": \"a.\"\n  }\n}\n", 4, 19,
       "a '}' seems missing here, to close the '{' of line 3: the '}' on line 5 is indented as for "
       "an outer one"},
      {"{\n  \"a\": [\n    [1,\n     2],\n    [3\n  ]\n}\n", 5, 7,
       "a ']' seems missing here, to close the '[' of line 5: the ']' on line 6 is indented as "
       "for an outer one"},
      // Without indentation to go by, the end of the text.
      {"{\"a\": {\"b\": 1}", 1, 15,
       "expected ',' or '}' after a member, found the end of the text"},
      {"[1e+]", 1, 5, "a number needs digits in its exponent, found ']'"},
      {"{} {}", 1, 4, "expected the end of the text after the value, found '{'"},
      {"\n\n  x", 3, 3,
       "expected a value (a string, a number, an object, an array, true, false or null), found "
       "'x'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto error = FindSyntaxError(c.text);
    // Fatal on purpose of what follows: error is dereferenced right below, and that is undefined
    // when it is empty.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->position.line, c.line);
    EXPECT_EQ(error->position.column, c.column);
    EXPECT_EQ(error->message, c.message);
  }
}

// FindSyntaxError has a grammar of its own, so it could drift from the parser that really reads
// the text. If it were stricter, valid text would be given a fault; if laxer, a refused text would
// have no position to show. The texts cover both sides, among them halves of surrogate pairs,
// written as escapes and as raw bytes.
TEST(FindSyntaxError, AgreesWithTheParserOnWhatIsJson) {
  const char* kTexts[] = {
      "{}",
      "[]",
      "0",
      "-0.5e+10",
      "\"\\u00e9\\ud83d\\ude00\"",
      " {\"a\": [true, false, null]} ",
      "[[[[[]]]]]",
      "{\"a\": {\"b\": {}}, \"c\": []}",
      "\"caf\xc3\xa9\"",
      "[1,]",
      "{,}",
      "[\"\\'\"]",
      "[1] [2]",
      "nul",
      "[1.5e]",
      "{\"a\":1 \"b\":2}",
      "[\"\xc3\"]",
      "[\"\xed\xa0\x80\"]",
      "\"\\ud800\"",
      "\"\\udc00x\"",
  };
  simdjson::dom::parser parser;
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    simdjson::dom::element root;
    // simdjson may read some bytes past the end of its input, which is why the text goes into a
    // padded_string first.
    const bool parses =
        parser.parse(simdjson::padded_string(std::string(text))).get(root) == simdjson::SUCCESS;
    EXPECT_EQ(!FindSyntaxError(text).has_value(), parses);
  }
}

TEST(FindValue, FollowsKeysAndIndices) {
  const std::string text =
      "{\n"
      "  \"r\\u00e9s\": {\"x\": [10, {\"y\": \"é\", \"z\": 2}]},\n"
      "  \"k\": 1, \"k\": 2\n"
      "}";
  struct Case {
    const char* label;
    std::vector<JsonStep> path;
    bool at_name;
    std::optional<std::pair<size_t, size_t>> want;
  };
  // The escape counts as the six characters written, while é counts as one, which puts the value
  // of z at column 42. For the repeated k the two modes differ: the value found is the first, at
  // column 8, and the name found is the last, at column 11. A path that doesn't fit the text, such
  // as an index into an object, gives nothing.
  const Case kCases[] = {
      {"the top", {}, false, std::pair{1, 1}},
      {"an escaped key", {JsonStep::Key("rés"), JsonStep::Key("x")}, false, std::pair{2, 21}},
      {"an element after a character of two bytes",
       {JsonStep::Key("rés"), JsonStep::Key("x"), JsonStep::Index(1), JsonStep::Key("z")},
       false,
       std::pair{2, 42}},
      {"a name", {JsonStep::Key("rés"), JsonStep::Key("x")}, true, std::pair{2, 16}},
      {"the last of a name given twice", {JsonStep::Key("k")}, true, std::pair{3, 11}},
      {"the first value of a name given twice", {JsonStep::Key("k")}, false, std::pair{3, 8}},
      {"a missing key", {JsonStep::Key("nope")}, false, std::nullopt},
      {"an index past the end",
       {JsonStep::Key("rés"), JsonStep::Key("x"), JsonStep::Index(2)},
       false,
       std::nullopt},
      {"an index into an object", {JsonStep::Index(0)}, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto at = FindValue(text, c.path, c.at_name);
    // Once this holds, a found position means a wanted one too, so the dereferences of want after
    // the check below have a value.
    ASSERT_EQ(at.has_value(), c.want.has_value());
    if (!at) continue;
    EXPECT_EQ(at->line, c.want->first);
    EXPECT_EQ(at->column, c.want->second);
  }
}

}  // namespace
}  // namespace plugin_host
