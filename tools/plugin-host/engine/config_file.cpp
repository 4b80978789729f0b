/*
 * Turns the JSON configuration into typed resources in two stages. Read parses the text and checks
 * its form (known keys, nothing given twice, well-formed addresses and moves) and keeps the parsed
 * document for later. Check then converts the values by the plugin's schema, relying on Read
 * having refused every bad address. ApplyMoves stands apart from both: it gives stored objects new
 * addresses in the state map.
 */
#include "engine/config_file.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/json_errors.h"
#include "json/json_value.h"

namespace plugin_host {
namespace {

bool IsTypeName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool IsResourceName(std::string_view s) {
  // A leading digit or hyphen is refused but a leading underscore is not: "_dmarc" passes, "1a"
  // and "-a" fail.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<std::pair<std::string, std::string>> SplitAddress(std::string_view address) {
  // Only the first dot splits. A second one lands in the name, where IsResourceName refuses it, so
  // "a.b.c" is no address.
  size_t dot = address.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view type = address.substr(0, dot), name = address.substr(dot + 1);
  if (!IsTypeName(type) || !IsResourceName(name)) return std::nullopt;
  return std::pair{std::string(type), std::string(name)};
}

namespace {

// "moved": [{"from": ADDRESS, "to": ADDRESS}, ...], each a new address of one type's object.
base::Result<std::vector<Move>> ReadMoves(simdjson::dom::element list, const JsonPlace& place) {
  if (list.type() != simdjson::dom::element_type::ARRAY) {
    return base::Fail(place.Message("a list of {\"from\": ADDRESS, \"to\": ADDRESS} is required"));
  }
  std::vector<Move> moves;
  size_t i = 0;
  for (simdjson::dom::element item : ArrayOf(list)) {
    JsonPlace here = place.Index(i++);
    std::string_view from, to;
    // The size is tested last: once both keys are found, a count of two rules out any further or
    // repeated key.
    if (item.type() != simdjson::dom::element_type::OBJECT || item["from"].get(from) ||
        item["to"].get(to) || ObjectOf(item).size() != 2) {
      return base::Fail(here.Message("a move is {\"from\": ADDRESS, \"to\": ADDRESS}"));
    }
    auto a = SplitAddress(from), b = SplitAddress(to);
    if (!a || !b) {
      return base::Fail(here.Message("an address is TYPE.NAME, as \"powerdns_zone.example\""));
    }
    if (a->first != b->first) {
      return base::Fail(here.Message("a move keeps the type: " + a->first + " is not " + b->first));
    }
    if (from == to) return base::Fail(here.Message("a move needs two addresses"));
    moves.push_back({std::string(from), std::string(to)});
  }
  return moves;
}

}  // namespace

// Shared by the copies of a ConfigFile. The parser has to live as long as `root`, because simdjson
// elements point into buffers that the parser owns.
struct ConfigFile::Parsed {
  std::shared_ptr<const JsonSource> source;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

base::Result<ConfigFile> ConfigFile::Read(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto parsed = std::make_shared<Parsed>();
  parsed->source = std::make_shared<const JsonSource>(JsonSource{path, *text});
  // The padded copy may go away after this statement, as the DOM parser keeps its own copy of the
  // strings.
  auto error = parsed->parser.parse(simdjson::padded_string(*text)).get(parsed->root);
  ConfigFile file;
  file.parsed_ = parsed;
  if (error != simdjson::SUCCESS) {
    // simdjson gives an error code without a line and column, so the text is searched again for
    // the place. When that search finds nothing, the message names only the file and the error.
    if (auto syntax = FindSyntaxError(*text)) {
      return base::Fail(absl::StrFormat("%s:%d:%d: not valid JSON: %s", path, syntax->position.line,
                                        syntax->position.column, syntax->message));
    }
    return base::Fail(absl::StrFormat("%s: not valid JSON: %s", path, base::JsonErrorText(error)));
  }
  auto fail = [&](const JsonPlace& place, std::string_view message) {
    return base::Fail(place.Message(message));
  };
  JsonPlace top(parsed->source);
  if (parsed->root.type() != simdjson::dom::element_type::OBJECT) {
    return fail(top, "the configuration must be a JSON object with \"provider\" and \"resources\"");
  }
  // simdjson keeps repeated keys and a lookup answers the first of them, so a repeat would go
  // unnoticed unless it is caught while iterating.
  std::set<std::string_view> seen;
  for (auto [key, value] : ObjectOf(parsed->root)) {
    JsonPlace here = top.Key(key);
    if (key != "provider" && key != "resources" && key != "moved") {
      return fail(here.AtName(),
                  "unknown key; the configuration has \"provider\", \"resources\" and "
                  "\"moved\"");
    }
    if (!seen.insert(key).second) return fail(here.AtName(), "given twice");
    if (key == "moved") {
      auto moves = ReadMoves(value, here);
      if (!moves) return base::Fail(moves.error());
      file.moves_ = std::move(*moves);
    } else if (value.type() != simdjson::dom::element_type::OBJECT) {
      return fail(here, "an object is required");
    }
  }
  simdjson::dom::object resources;
  // This lookup fails only when "resources" is left out, which is allowed: the loop above has
  // refused a value that is not an object.
  if (parsed->root["resources"].get(resources) == simdjson::SUCCESS) {
    std::set<std::string_view> addresses;
    for (auto [address, body] : resources) {
      JsonPlace here = top.Key("resources").Key(address);
      if (!SplitAddress(address)) {
        return fail(here.AtName(), "an address is TYPE.NAME, as \"powerdns_zone.example\"");
      }
      if (!addresses.insert(address).second) return fail(here.AtName(), "given twice");
      if (body.type() != simdjson::dom::element_type::OBJECT) {
        return fail(here, "an object is required");
      }
    }
  }
  return file;
}

base::Result<std::vector<std::string>> ApplyMoves(const std::vector<Move>& moves,
                                                  StateObjects& state) {
  std::vector<std::string> done;
  for (const Move& move : moves) {
    // Moves run in list order on the state as changed so far. With an object at a, the moves a to
    // b and b to c take it to c; in the opposite order b to c finds nothing and the object ends at
    // b.
    auto from = state.find(move.from);
    if (from == state.end()) continue;  // moved before, or never there
    // Moves made before this one stay in `state` when the error is returned.
    if (state.contains(move.to)) {
      return base::Fail(
          absl::StrFormat("cannot move %s to %s: the state holds both", move.from, move.to));
    }
    // Taken out before the erase, which ends the life of the entry `from` points at.
    StoredObject object = std::move(from->second);
    state.erase(from);
    state.emplace(move.to, std::move(object));
    done.push_back(absl::StrFormat("%s has moved to %s", move.from, move.to));
  }
  return done;
}

const std::string& ConfigFile::path() const { return parsed_->source->name; }
const std::string& ConfigFile::text() const { return parsed_->source->text; }

std::string ConfigFile::ApiKey() const {
  std::string_view key;
  // simdjson carries an error through chained lookups, so a missing provider, a missing key and a
  // value that is not a string all end in the empty string.
  if (parsed_->root["provider"]["api_key"].get(key) == simdjson::SUCCESS) return std::string(key);
  return "";
}

base::Result<Configuration> ConfigFile::Check(const HostSchema& schema) const {
  // Every message comes from a place in the source, so it names the file, line and column.
  Configuration config;
  JsonPlace top(parsed_->source);
  simdjson::dom::element provider;
  if (parsed_->root["provider"].get(provider) == simdjson::SUCCESS) {
    auto value = ValueFromJson(provider, schema.provider.type, top.Key("provider"));
    if (!value) return base::Fail(value.error());
    config.provider = std::move(*value);
  } else {
    // A missing provider block is no error: the settings are then an object of the provider's type
    // with its attributes null.
    config.provider = schema::NullObject(schema.provider.type);
  }

  simdjson::dom::object resources;
  if (parsed_->root["resources"].get(resources) != simdjson::SUCCESS) return config;
  for (auto [address, body] : resources) {
    JsonPlace here = top.Key("resources").Key(address);
    // Dereferenced without a test because Read has already split every address under "resources"
    // successfully.
    auto [type, name] = *SplitAddress(address);
    const BlockInfo* block = schema.Resource(type);
    if (block == nullptr) {
      return base::Fail(base::Error(here.AtName().Message(absl::StrFormat(
          "unknown resource type \"%s\"; the plugin has %s", type, schema.ResourceNames()))));
    }
    auto value = ValueFromJson(body, block->type, here);
    if (!value) return base::Fail(value.error());
    config.resources.push_back({std::string(address), type, std::move(*value)});
  }
  return config;
}

}  // namespace plugin_host
