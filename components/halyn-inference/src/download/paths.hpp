// Path questions the model store asks that the `FileSystem` seam does not
// answer in one call.
#pragma once

#include <filesystem>
#include <optional>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::download {

// `path` with every link resolved, or none when some component is missing.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// True when `path` lies strictly below `root`, compared component-wise
// (both already canonical).
bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace halyn_inference::download
