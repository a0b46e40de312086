// The one way a catalog row's `name` becomes a directory: `models_dir`
// joined with the name, and only when the name is exactly one safe path
// component.
//
// Rows come from the built-in catalog, from the daemon's models.json and
// from discovery, so a name may be anything. A name that could climb out of
// the models directory, reach into a subdirectory, hide as a dot-file, end
// early at a NUL or be read as a separator elsewhere ("\") gives no
// directory: every check of a row's files goes through this function, so no
// path outside `models_dir` is ever looked at for a row, and such a row
// counts as having nothing on disk.
//
// Thread-safety: a pure function.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace halyn_inference::registry {

// `models_dir` / `name`, or none when `name` fails
// halyn_core::is_safe_path_component or contains "\".
std::optional<std::filesystem::path> model_directory(const std::filesystem::path& models_dir, std::string_view name);

}  // namespace halyn_inference::registry
