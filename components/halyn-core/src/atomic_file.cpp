#include "halyn/core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace halyn_core {
namespace {

// Numbers temporary names within the process; the pid tells processes apart.
std::atomic<std::uint64_t> next_temp_id{0};

// Attempts before giving up on finding a free temporary name; only stale
// leftovers of an earlier process with the same pid can collide.
constexpr int max_temp_attempts = 32;

// A temporary file that is removed unless it was published.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
  bool published = false;

  TempFile() = default;
  TempFile(TempFile&& other) noexcept
      : path(std::exchange(other.path, {})), fd(std::move(other.fd)), published(other.published) {}
  ~TempFile() {
    fd.reset();
    if (!published && !path.empty()) ::unlink(path.c_str());
  }
};

FsResult<TempFile> create_temp_beside(const std::filesystem::path& target, mode_t permissions) {
  std::filesystem::path directory = target.parent_path();
  std::string stem = "." + target.filename().string();
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    TempFile temp;
    temp.path = directory / fmt::format("{}.{}.{}.tmp", stem, ::getpid(), next_temp_id.fetch_add(1));
    temp.fd.reset(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (temp.fd) return temp;
    int code = errno;
    temp.path.clear();  // not ours: never unlink it
    if (code != EEXIST) return std::unexpected(os_error(code));
  }
  return std::unexpected(os_error(EEXIST));
}

}  // namespace

FsResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                     mode_t permissions) {
  if (!target.has_filename()) return fail(FsErrc::target_no_name, target.string());
  auto temp = create_temp_beside(target, permissions);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = write_all(temp->fd.get(), contents); !written) return written;
  if (auto synced = full_sync(temp->fd.get()); !synced) return synced;
  temp->fd.reset();
  if (::rename(temp->path.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
  temp->published = true;
  return sync_parent_directory(target);
}

}  // namespace halyn_core
