// The few file-system questions the probes ask, through the file layer:
// metadata with and without following links, a whole small file, and a
// path's canonical form. Failures are answered as the errno.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "halyn/core/error.hpp"

namespace halyn_external_agents::file_probe {

// stat(2) of `path`, links followed.
halyn_core::Result<struct stat, int> metadata(const std::filesystem::path& path);
// lstat(2) of `path`: a final link is described, not followed.
halyn_core::Result<struct stat, int> own_metadata(const std::filesystem::path& path);

bool exists(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);

// The bytes of the regular file at `path`; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// `path` with every link resolved; none when that cannot be computed.
std::optional<std::filesystem::path> canonical(const std::filesystem::path& path);

}  // namespace halyn_external_agents::file_probe
