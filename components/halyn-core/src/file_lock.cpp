#include "halyn/core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace halyn_core {
namespace {

int flock_operation(LockMode mode) { return mode == LockMode::shared ? LOCK_SH : LOCK_EX; }

// flock, repeated while interrupted.
int lock_descriptor(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

FsResult<UniqueFd> open_lock_file(const std::filesystem::path& path, mode_t permissions) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permissions));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

FsResult<FileLock> FileLock::acquire(UniqueFd file, LockMode mode) {
  if (lock_descriptor(file.get(), flock_operation(mode)) != 0) return std::unexpected(last_os_error());
  return FileLock(std::move(file));
}

FsResult<FileLock> FileLock::acquire_within(UniqueFd file, LockMode mode, LockWait wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait.timeout;
  for (;;) {
    if (lock_descriptor(file.get(), flock_operation(mode) | LOCK_NB) == 0) return FileLock(std::move(file));
    if (errno != EWOULDBLOCK) return std::unexpected(last_os_error());
    auto now = Clock::now();
    if (now >= deadline) return fail(FsErrc::lock_timeout, wait.timeout.count());
    std::this_thread::sleep_for(std::min<Clock::duration>(wait.poll_interval, deadline - now));
  }
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (file_) (void)lock_descriptor(file_.get(), LOCK_UN);
  file_.reset();
}

FsResult<UniqueFd> FileLock::into_unlocked_file() && {
  UniqueFd file = std::move(file_);
  if (lock_descriptor(file.get(), LOCK_UN) != 0) return std::unexpected(last_os_error());
  return file;
}

}  // namespace halyn_core
