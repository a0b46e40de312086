// Copies of fetched files into model directories.
#pragma once

#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::registry::detail {

// Copies the regular file `from` to a new file `to` (which must not exist)
// and syncs it, so that a rename can publish it whole.
halyn_core::FsResult<void> copy_file_synced(halyn_core::FileSystem& fs, const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace halyn_inference::registry::detail
