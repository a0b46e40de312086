// Path questions the model store asks that the `FileSystem` seam does not
// answer in one call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::download {

// `path` with every link resolved, or none when some component is missing.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// True when `path` lies strictly below `root`, compared component-wise
// (both already canonical).
bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// 128 random bits as 32 lower-case hex digits: names of staging files that
// no other writer picks.
std::string random_hex128();

}  // namespace halyn_inference::download
