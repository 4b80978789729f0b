// A fresh directory under the system's temporary one, removed with all it holds at the end of
// its scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace support {

class TempDir {
 public:
  // `prefix` names the directory: /tmp/PREFIX-XXXXXX. path() is empty when mkdtemp failed.
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace support
