#include "halyn/core/scratch_directory.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "halyn/core/env.hpp"
#include "halyn/core/ids.hpp"

namespace halyn_core {
namespace {

// Draws of a taken name before the creation gives up with EEXIST.
constexpr int kNameDraws = 16;

}  // namespace

std::filesystem::path temporary_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    auto value = env_value(name);
    if (value && !value->empty()) return std::filesystem::path(*value);
  }
  return "/tmp";
}

template <class Suffix>
FsResult<ScratchDirectory> ScratchDirectory::create_named(std::string_view prefix, Suffix suffix,
                                                          std::optional<std::filesystem::path> parent, FileSystem& fs) {
  const std::filesystem::path base = parent ? std::move(*parent) : temporary_directory();
  for (int draw = 1;; ++draw) {
    std::filesystem::path path = base / (std::string(prefix) + suffix());
    auto made = fs.make_directory(kWorkingDirectory, path, 0700);
    if (made) return ScratchDirectory(fs, std::move(path));
    if (made.error().os_code != EEXIST || draw == kNameDraws) return std::unexpected(std::move(made).error());
  }
}

FsResult<ScratchDirectory> ScratchDirectory::create(std::string_view prefix,
                                                    std::optional<std::filesystem::path> parent, FileSystem& fs) {
  return create_named(prefix, [] { return short_id(); }, std::move(parent), fs);
}

FsResult<ScratchDirectory> ScratchDirectory::create_with_alphanumerics(std::string_view prefix, std::size_t count,
                                                                       std::optional<std::filesystem::path> parent,
                                                                       FileSystem& fs) {
  return create_named(prefix, [count] { return random_alphanumerics(count); }, std::move(parent), fs);
}

ScratchDirectory::ScratchDirectory(ScratchDirectory&& other) noexcept
    : fs_(other.fs_), path_(std::exchange(other.path_, {})) {}

ScratchDirectory::~ScratchDirectory() {
  if (!path_.empty()) (void)remove_tree(*fs_, path_);
}

}  // namespace halyn_core
