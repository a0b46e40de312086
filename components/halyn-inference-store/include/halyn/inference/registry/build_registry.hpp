// The one way an owner builds a `UnifiedRegistry`: from three sources,
// merged in this order, a later source winning on the same id.
//
// 1. The built-in catalog (builtin_catalog()).
// 2. The rows of "models.json" in the state root (halyn_home::root()): the
//    models the daemon registered, written by the local daemon under the
//    owner-private state root and trusted as the user's own configuration.
//    The file is a JSON array of rows in the catalog row form. No state root
//    or no file gives no rows; a file that does not read, or a row in it
//    that does not, is skipped with one WARN (target
//    "halyn_inference::registry", message "skipping unreadable models.json
//    entry", fields `path`, `index` for a row, `error`), the other rows
//    kept.
// 3. Models found on disk, only for ids not already present: each directory
//    directly under `models_dir` (links followed) whose name is one safe
//    path component (model_directory), is neither a present id nor a
//    present row's `name`, and holds a file ending ".gguf" becomes a
//    "local" row: id and name the directory name, provider "local", family
//    empty, capability "generate", context length 0, source with an empty
//    `hf_repo`, `hf_filename` the first such file by byte order and an
//    empty `tokenizer_repo`, no tags; its id goes into `auto_discovered`.
//
// Rows are read without their availability flags; run an availability
// refresh on the result before routing on it.
//
// Thread-safety: any thread; reads the environment and the file system.
#pragma once

#include <filesystem>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/registry/unified_registry.hpp"

namespace halyn_inference::registry {

// The name of the daemon's registered models in the state root.
inline constexpr std::string_view kModelsFileName = "models.json";

UnifiedRegistry build_registry(std::filesystem::path models_dir, std::filesystem::path state_dir,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_inference::registry
