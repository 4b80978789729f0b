#include "engine/links.h"

#include <cctype>

namespace plugin_host {

std::string LinkKey(const schema::Value& object, std::string_view attribute) {
  if (object.kind() != schema::Value::Kind::kObject) return "";
  schema::Value v = object.Get(attribute);
  if (v.kind() != schema::Value::Kind::kString) return "";
  std::string key = v.str();
  if (key.size() > 1 && key.back() == '.') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace plugin_host
