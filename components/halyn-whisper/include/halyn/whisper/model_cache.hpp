// The local cache of whisper speech-recognition models.
//
// Models are kept as "ggml-{name}.bin" in the whisper model cache directory,
// `models/whisper` under the state root. This component only answers whether
// a model is there; it downloads and loads nothing.
//
// Thread-safety: every function may be called from any thread at once. The
// environment and the disk are read on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "halyn/core/file_system.hpp"

namespace halyn_whisper {

// `models/whisper` under the state root; none when there is no state root.
std::optional<std::filesystem::path> model_cache_dir();

// True when the cache directory can be determined and "ggml-{name}.bin" in
// it has metadata that can be read (a link is followed to its target). A
// name that is not one safe path component answers false without touching
// the disk.
bool model_cached(std::string_view name, halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_whisper
