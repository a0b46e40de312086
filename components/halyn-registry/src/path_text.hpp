// How the registry shows a path in log fields and records: its bytes as
// UTF-8, U+FFFD for what is not.
#pragma once

#include <filesystem>
#include <string>

#include "halyn/core/text.hpp"

namespace halyn_registry {

inline std::string path_text(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.native()); }

}  // namespace halyn_registry
