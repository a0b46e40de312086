#include "halyn/inference/registry/hub_file_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "halyn/inference/download/download.hpp"
#include "registry/file_copy.hpp"

namespace halyn_inference::registry {

namespace {

std::string temporary_name(const std::filesystem::path& dest, std::uint64_t sequence) {
  std::string name = dest.filename().string();
  if (name.empty() || !halyn_core::is_utf8(name)) name = "download";
  return fmt::format(".{}.halyn-install-{}-{}.tmp", name, static_cast<std::uint32_t>(::getpid()), sequence);
}

}  // namespace

int system_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

std::atomic<std::uint64_t>& install_sequence() {
  static std::atomic<std::uint64_t> sequence{0};
  return sequence;
}

halyn_core::Result<void, InferenceError> install_fetched_file(const std::filesystem::path& src,
                                                              const std::filesystem::path& dest,
                                                              const InstallSeams& seams) {
  halyn_core::FileSystem& fs = *seams.fs;
  if (download::cache_file_usable(dest, fs)) return {};
  if (auto there = fs.stat_at(halyn_core::kWorkingDirectory, dest); there) {
    if (auto removed = fs.remove(halyn_core::kWorkingDirectory, dest); !removed) {
      return std::unexpected(InferenceError::download_failed(
          fmt::format("remove unusable destination {}: {}", dest.string(), removed.error().message)));
    }
  } else if (there.error().os_code != ENOENT) {
    return std::unexpected(InferenceError::download_failed(
        fmt::format("inspect destination {}: {}", dest.string(), there.error().message)));
  }
  if (seams.symlink(src, dest) == 0) return {};

  const std::uint64_t sequence = install_sequence().fetch_add(1);
  const std::filesystem::path temporary = dest.parent_path() / temporary_name(dest, sequence);
  (void)fs.remove(halyn_core::kWorkingDirectory, temporary);
  if (auto copied = detail::copy_file_synced(fs, src, temporary); !copied) {
    (void)fs.remove(halyn_core::kWorkingDirectory, temporary);
    return std::unexpected(InferenceError::download_failed(
        fmt::format("copy to temporary destination {}: {}", temporary.string(), copied.error().message)));
  }
  if (auto renamed = fs.rename(halyn_core::kWorkingDirectory, temporary, halyn_core::kWorkingDirectory, dest);
      !renamed) {
    (void)fs.remove(halyn_core::kWorkingDirectory, temporary);
    return std::unexpected(InferenceError::download_failed(
        fmt::format("publish downloaded file at {}: {}", dest.string(), renamed.error().message)));
  }
  // The rename is durable once the directory is; a failure here leaves the
  // complete file in place, which a later call accepts as it is.
  (void)halyn_core::sync_parent_directory(fs, dest);
  return {};
}

}  // namespace halyn_inference::registry
