// Sets or unsets environment variables for the life of the object and puts the old values back.
// Not for tests that run threads reading the environment meanwhile.
//
//   support::ScopedEnv env({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", std::nullopt}});
//   support::ScopedEnv key("PDNS_API_KEY", "secret");
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

class ScopedEnv {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;  // nullopt unsets

  explicit ScopedEnv(const std::vector<Setting>& settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      Apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv(std::string name, std::optional<std::string> value)
      : ScopedEnv(std::vector<Setting>{{std::move(name), std::move(value)}}) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::vector<Setting> saved_;
};

}  // namespace support
