// The size on disk of a local model's directory.
//
// Model directories hold symbolic links into the download cache, so a link
// to a file counts the size of its target; a link to a directory is not
// followed (no cycles, and the cache is not counted twice through it).
// Entries that cannot be read count zero, as does a directory that cannot be
// opened.
//
// Thread-safety: any thread; the walk reads the disk as it is at the time.
#pragma once

#include <cstdint>
#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_inference::offload {

// The total size in bytes of every file below `directory`.
std::uint64_t estimate_model_size(const std::filesystem::path& directory,
                                  halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_inference::offload
