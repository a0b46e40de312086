#include "halyn/core/file_lock.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace halyn_core {
namespace {

int flock_operation(LockMode mode) { return mode == LockMode::shared ? LOCK_SH : LOCK_EX; }

}  // namespace

FsResult<UniqueFd> open_lock_file(FileSystem& fs, const std::filesystem::path& path, mode_t permissions) {
  return open_lock_file(fs, path, LockFileOptions{.permissions = permissions});
}

FsResult<UniqueFd> open_lock_file(FileSystem& fs, const std::filesystem::path& path, const LockFileOptions& options) {
  if (!options.owner_private) return fs.open(kWorkingDirectory, path, O_RDWR | O_CREAT | O_CLOEXEC, options.permissions);
  HALYN_ASSIGN_OR_RETURN(UniqueFd file,
                         fs.open(kWorkingDirectory, path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  HALYN_TRY(fs.change_mode(file.get(), 0600));
  return file;
}

FsResult<FileLock> FileLock::acquire(FileSystem& fs, UniqueFd file, LockMode mode) {
  HALYN_TRY(fs.lock(file.get(), flock_operation(mode)));
  return FileLock(fs, std::move(file));
}

FsResult<FileLock> FileLock::acquire_within(FileSystem& fs, UniqueFd file, LockMode mode, LockWait wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait.timeout;
  for (;;) {
    auto locked = fs.lock(file.get(), flock_operation(mode) | LOCK_NB);
    if (locked) return FileLock(fs, std::move(file));
    if (locked.error().os_code != EWOULDBLOCK) return std::unexpected(locked.error());
    auto now = Clock::now();
    if (now >= deadline) return fail(FsErrc::lock_timeout, wait.timeout.count());
    std::this_thread::sleep_for(std::min<Clock::duration>(wait.poll_interval, deadline - now));
  }
}

FsResult<FileLock> FileLock::try_acquire(FileSystem& fs, UniqueFd file, LockMode mode) {
  auto locked = fs.lock(file.get(), flock_operation(mode) | LOCK_NB);
  if (locked) return FileLock(fs, std::move(file));
  if (locked.error().os_code == EWOULDBLOCK) return fail(FsErrc::lock_held);
  return std::unexpected(locked.error());
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fs_ = other.fs_;
    file_ = std::move(other.file_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (file_) (void)fs_->lock(file_.get(), LOCK_UN);
  file_.reset();
}

FsResult<UniqueFd> FileLock::into_unlocked_file() && {
  UniqueFd file = std::move(file_);
  HALYN_TRY(fs_->lock(file.get(), LOCK_UN));
  return file;
}

}  // namespace halyn_core
