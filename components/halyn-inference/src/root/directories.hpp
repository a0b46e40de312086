// Creating a file's directory and its missing ancestors through the file
// layer's seam, as the engine's state files need before each write.
#pragma once

#include <cerrno>
#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::files {

inline halyn_core::FsResult<void> make_directories(halyn_core::FileSystem& fs, const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == partial.root_path() || part.empty()) continue;
    auto made = fs.make_directory(halyn_core::kWorkingDirectory, partial, 0777);
    if (!made && made.error().os_code != EEXIST) return made;
  }
  return {};
}

}  // namespace halyn_inference::files
