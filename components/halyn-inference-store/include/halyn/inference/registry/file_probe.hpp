// The registry's questions to the file system, each answered through the
// `FileSystem` seam and each turning any failure into "no".
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::registry::detail {

// The metadata of what `path` names, a final link followed.
std::optional<struct stat> stat_following(halyn_core::FileSystem& fs, const std::filesystem::path& path);
// The metadata of `path` itself (a link is described, not followed).
std::optional<struct stat> stat_itself(halyn_core::FileSystem& fs, const std::filesystem::path& path);

// Anything at all is there (links followed).
bool exists(halyn_core::FileSystem& fs, const std::filesystem::path& path);
bool is_directory(halyn_core::FileSystem& fs, const std::filesystem::path& path);
bool is_regular_file(halyn_core::FileSystem& fs, const std::filesystem::path& path);
// A regular file of at least one byte, links followed.
bool is_usable_file(halyn_core::FileSystem& fs, const std::filesystem::path& path);

// The whole content of a regular file.
std::optional<std::string> read_file(halyn_core::FileSystem& fs, const std::filesystem::path& path);
// The entries of a directory, in the order it lists them.
std::optional<std::vector<halyn_core::DirectoryEntry>> read_directory(halyn_core::FileSystem& fs,
                                                                      const std::filesystem::path& path);

}  // namespace halyn_inference::registry::detail
