// What the resource-callback tests share: canned answers and set values in and out.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "schema/value.h"
#include "support/scripted_server.h"

namespace powerdns {

inline support::ScriptedResponse Reply(int status, std::string body = "") {
  support::ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline schema::Value strSet(const std::vector<std::string>& texts) {
  std::vector<schema::Value> out;
  for (const auto& t : texts) out.push_back(schema::Value::String(t));
  return schema::Value::Set(std::move(out));
}

// The texts of a set or list value, order ignored.
inline std::set<std::string> strings(const schema::Value& v) {
  std::set<std::string> out;
  if (v.kind() == schema::Value::Kind::kSet || v.kind() == schema::Value::Kind::kList) {
    for (const auto& e : v.elements()) out.insert(e.str());
  }
  return out;
}

}  // namespace powerdns
