// Places in JSON text as line and column, for messages about a configuration file: where the
// value at a path of keys and indices begins, and where text stops being JSON and why.
//
//   auto at = FindValue(text, {JsonStep::Key("resources"), JsonStep::Key("powerdns_zone.z")});
//   // at->line, at->column: both from 1, columns counted in characters
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_host {

// One step of a path: an object member by its (decoded) name, or an array element.
struct JsonStep {
  std::string key;
  std::optional<size_t> index;
  static JsonStep Key(std::string_view key) { return {std::string(key), std::nullopt}; }
  static JsonStep Index(size_t index) { return {"", index}; }
};

struct TextPosition {
  size_t line = 1;
  size_t column = 1;  // characters from the line's start, the first being 1
};

// The line and column of byte `offset` in `text`.
TextPosition PositionOf(std::string_view text, size_t offset);

// Where the value at `path` begins, or with `at_name` (when the last step is a key) where the
// member's name begins, its last occurrence when the name is given twice. REQUIRES: `text` is
// JSON. nullopt when the path leads nowhere (a key the object lacks, an index past the end).
std::optional<TextPosition> FindValue(std::string_view text, const std::vector<JsonStep>& path,
                                      bool at_name = false);

struct JsonSyntaxError {
  TextPosition position;
  std::string message;  // "expected ',' or '}' after a member, found '\"'"
};

// The first place where `text` is not JSON (RFC 8259), with what was expected there; nullopt
// when the grammar holds everywhere. Nesting costs no stack.
std::optional<JsonSyntaxError> FindSyntaxError(std::string_view text);

}  // namespace plugin_host
