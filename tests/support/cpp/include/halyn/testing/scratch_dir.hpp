// A fresh directory for one test, removed with everything in it at the end of
// its scope.
//
// It lies under the system's temporary directory, reached without symbolic
// links so that owner-private walks can pass through it, unless a test names
// another base. Not shared between threads.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace halyn_testing {

class ScratchDir {
 public:
  ScratchDir() : ScratchDir(std::filesystem::canonical(std::filesystem::temp_directory_path())) {}
  // A fresh directory inside `base` (which must exist) instead.
  explicit ScratchDir(const std::filesystem::path& base) {
    std::string pattern = (base / "halyn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Names of the entries directly inside the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace halyn_testing
