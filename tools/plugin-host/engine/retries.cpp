/*
 * Turns the client's retry lines into one count per object. Take parses a line into keys (record
 * sets, a zone, or the bare request) and keeps the highest try for each under the mutex. Lines
 * builds the same keys from the objects' attributes and looks up which address each belongs to.
 * Both sides must build keys through Key, or nothing would match.
 */
#include "engine/retries.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "base/text.h"
#include "engine/links.h"
#include "engine/provider.h"

namespace plugin_host {
namespace {

constexpr std::string_view kMark = "[WARN] ";
constexpr std::string_view kZones = "/zones/";

// The zone of an endpoint "/servers/ID/zones/ZONE[/...]"; empty for another endpoint.
std::string_view ZoneOf(std::string_view endpoint) {
  size_t at = endpoint.find(kZones);
  if (at == std::string_view::npos) return "";
  std::string_view zone = endpoint.substr(at + kZones.size());
  // Without a further slash find gives npos, and substr then keeps the whole rest.
  return zone.substr(0, zone.find('/'));
}

// The kind in front keeps a zone apart from a record set, and the type is upper-cased so that "a"
// and "A" give one key.
std::string Key(std::string_view kind, const schema::Value& object, std::string_view type) {
  std::string key = absl::StrFormat("%s %s", kind, LinkKey(object, "name"));
  if (!type.empty()) key += " " + absl::AsciiStrToUpper(std::string(type));
  return key;
}

std::string ZoneKey(const schema::Value& name) {
  return Key("zone", schema::Value::Object({{"name", name}}), "");
}

}  // namespace

bool RetryCount::Take(std::string_view line) {
  size_t mark = line.find(kMark);
  // The last occurrence, since the server's message before it may hold the same words.
  size_t try_at = line.rfind("; try ");
  if (mark == std::string_view::npos || try_at == std::string_view::npos) return false;
  // Skips the six characters of "; try ": "2 of 8 in 77 ms" is split at spaces and gives 2.
  auto number = base::ParseInt64(base::Split(line.substr(try_at + 6), " ")[0]);
  if (!number || line.find(" of ", try_at) == std::string_view::npos) return false;
  std::string_view request = line.substr(mark + kMark.size());
  request = request.substr(0, request.find(": "));
  std::string_view about;
  if (size_t open = request.find(" ("); open != std::string_view::npos && request.ends_with(")")) {
    about = request.substr(open + 2, request.size() - open - 3);
    request = request.substr(0, open);
  }
  const auto words = base::Split(request, " ");
  const std::string zone(words.size() == 2 ? ZoneOf(words[1]) : "");
  const std::string zone_key = zone.empty() ? "" : ZoneKey(schema::Value::String(zone));
  std::vector<std::pair<std::string, std::string>> named;  // key, text
  for (const std::string& set : base::Split(about, ", ")) {
    if (set.empty()) continue;
    auto parts = base::Split(set, " ");
    schema::Value name = schema::Value::Object({{"name", schema::Value::String(parts[0])}});
    if (parts.size() == 2) named.emplace_back(Key("set", name, parts[1]), "record set " + set);
    // The zone a POST creates.
    if (parts.size() == 1) named.emplace_back(Key("zone", name, ""), "zone " + set);
  }
  // A PATCH that names no set (a whole-zone object's write) stays the request, found by its
  // zone in Lines; any other request of a zone counts for the zone.
  if (named.empty() && !zone.empty() && words[0] != "PATCH") {
    named.emplace_back(zone_key, "zone " + zone);
  }
  if (named.empty()) named.emplace_back(request, request);
  std::lock_guard lock(mu_);
  for (auto& [key, text] : named) {
    Tried& tried = tried_[key];
    tried.text = std::move(text);
    tried.zone = zone_key;
    // The line gives the number of the coming try, so tries 2 and 3 of one write leave 3, not 5.
    // The maximum also holds when threads deliver lines out of order.
    tried.tries = std::max(tried.tries, static_cast<int>(*number));
  }
  return true;
}

std::vector<std::string> RetryCount::Lines(
    const std::vector<std::pair<std::string, schema::Value>>& objects) const {
  std::map<std::string, std::string> address_of;
  std::map<std::string, std::string> whole_zone_of;  // by zone key
  for (const auto& [address, value] : objects) {
    const std::string type = address.substr(0, address.find('.'));
    if (type == provider::kZoneType) address_of.emplace(Key("zone", value, ""), address);
    if (type == provider::kZoneRecordsType) {
      whole_zone_of.emplace(ZoneKey(value.Get("zone")), address);
    }
    if (type == provider::kRecordType) {
      schema::Value t = value.Get("type");
      if (t.kind() == schema::Value::Kind::kString) {
        address_of.emplace(Key("set", value, t.str()), address);
      }
    }
  }
  std::map<std::string, int> by_address;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, tried] : tried_) {
      std::string what = tried.text;
      if (auto it = address_of.find(key); it != address_of.end()) {
        what = it->second;
      } else if (auto whole = whole_zone_of.find(tried.zone); whole != whole_zone_of.end()) {
        // Reached only when no object matches the key itself. A request outside any zone has an
        // empty zone key, which matches nothing here because the map's keys start with "zone".
        what = whole->second;
      }
      int& n = by_address[what];
      // Several keys can end at one address: sets of a whole-zone object tried 2 and 4 times give
      // "4 tries".
      n = std::max(n, tried.tries);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [what, tries] : by_address) {
    lines.push_back(absl::StrFormat("%s: %d tries", what, tries));
  }
  return lines;
}

}  // namespace plugin_host
