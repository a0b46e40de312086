// Whether a path names something whose metadata can be read, symbolic links
// followed (a link to a missing target does not), for checks that only ask
// "is it there".
//
// Thread-safety: as the FileSystem given.
#pragma once

#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// Any failure (missing, not searchable, a dangling link) is false.
bool metadata_readable(FileSystem& fs, const std::filesystem::path& path);

}  // namespace halyn_core
