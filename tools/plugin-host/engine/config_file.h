// The configuration file: the provider's settings and the resources to manage, by address.
//
//   {"provider": {"server_url": "http://127.0.0.1:8081", "api_key": "..."},
//    "resources": {"powerdns_zone.example": {"name": "example.com.", "kind": "Native"}}}
//
// Reading checks the form; Check checks every value against the plugin's schema. Every
// message names the file, the line and column, and the place:
// config.json:7:14: resources."powerdns_record.www".ttl: ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/state_file.h"
#include "rpc/host_schema.h"
#include "schema/value.h"

namespace plugin_host {

struct ResourceConfig {
  std::string address;  // powerdns_record.www
  std::string type;     // powerdns_record
  schema::Value value;  // every attribute of the type present, null when not configured
};

struct Configuration {
  schema::Value provider;                 // every provider attribute present
  std::vector<ResourceConfig> resources;  // in file order
};

// A new address for an object of the state: {"moved": [{"from": "powerdns_record.a", "to":
// "powerdns_record.b"}]} in the configuration.
struct Move {
  std::string from, to;
};

// Gives each object at a move's `from` the address `to`, with no call to the plugin or the
// server; a move whose `from` is not in the state is done already. Answers a line for each move
// made; fails when the state holds both addresses of a move.
base::Result<std::vector<std::string>> ApplyMoves(const std::vector<Move>& moves,
                                                  StateObjects& state);

// "TYPE.NAME" split into its parts; nullopt when it is no address.
std::optional<std::pair<std::string, std::string>> SplitAddress(std::string_view address);

class ConfigFile {
 public:
  // Reads and parses `path`; the top level must be {"provider": {...}, "resources": {...}}
  // (either may be left out) with well-formed addresses.
  static base::Result<ConfigFile> Read(const std::string& path);

  // The configured api_key, when it is a string: kept out of every line printed.
  std::string ApiKey() const;

  base::Result<Configuration> Check(const HostSchema& schema) const;

  const std::vector<Move>& moves() const { return moves_; }
  // The file's name as given, and its whole text.
  const std::string& path() const;
  const std::string& text() const;

 private:
  // The parsed document, kept out of this header so its includers need no JSON parser.
  struct Parsed;
  std::shared_ptr<const Parsed> parsed_;
  std::vector<Move> moves_;
};

}  // namespace plugin_host
