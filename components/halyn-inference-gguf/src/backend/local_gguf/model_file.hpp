// Opening the files of a model directory, with io errors that name the file.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf::detail {

// "io error: {path}: {the system's reason}".
inline InferenceError file_error(const std::filesystem::path& path, halyn_core::FsError error) {
  error.message = fmt::format("{}: {}", path.string(), error.message);
  return InferenceError::io(std::move(error));
}

// Opens `path` for reading when it is a regular file.
inline halyn_core::Result<halyn_core::UniqueFd, InferenceError> open_model_file(halyn_core::FileSystem& fs,
                                                                                const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(file_error(path, std::move(fd).error()));
  return std::move(*fd);
}

}  // namespace halyn_inference::backend::local_gguf::detail
