// Advisory whole-file locks shared between processes.
//
// A `FileLock` owns an open file on which it holds a flock-style lock. The
// lock belongs to the open file, not to the process: two opens of one path in
// the same process contend like two processes do, and a crashed holder's lock
// goes away when the system closes its file. Lock files are never removed by
// this layer.
//
// A `FileLock` is a move-only value; one object must not be used from two
// threads at once, but different locks are independent. The `FileSystem` it
// was acquired through must remain live while the lock exists.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

enum class LockMode { shared, exclusive };

// How long `FileLock::acquire_within` keeps trying and how often.
struct LockWait {
  std::chrono::milliseconds poll_interval{20};
  std::chrono::milliseconds timeout{30000};
};

// Opens `path` for reading and writing, creating it with `permissions`
// (subject to the file-creation mask) when missing; never truncates.
FsResult<UniqueFd> open_lock_file(FileSystem& fs, const std::filesystem::path& path, mode_t permissions = 0666);

struct LockFileOptions {
  mode_t permissions = 0666;
  // For lock files of private state: a link at the path is refused (ELOOP),
  // never followed, and the opened file gets exactly mode 0600 on its
  // descriptor, whatever the file-creation mask or the mode it had.
  bool owner_private = false;
};

FsResult<UniqueFd> open_lock_file(FileSystem& fs, const std::filesystem::path& path, const LockFileOptions& options);

class FileLock {
 public:
  // Waits as long as it takes for the lock on `file`.
  static FsResult<FileLock> acquire(FileSystem& fs, UniqueFd file, LockMode mode);

  // Tries at once, then every `wait.poll_interval` (never sleeping past the
  // deadline) until `wait.timeout` has passed on a monotonic clock; then fails
  // with `FsErrc::lock_timeout`. On any failure `file` is closed.
  static FsResult<FileLock> acquire_within(FileSystem& fs, UniqueFd file, LockMode mode, LockWait wait);

  // One attempt that never waits: the lock, or `FsErrc::lock_held` while
  // another open file holds a conflicting one. For callers that wait their
  // own way (an awaitable sleep between attempts). On any failure `file` is
  // closed.
  static FsResult<FileLock> try_acquire(FileSystem& fs, UniqueFd file, LockMode mode);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock (a failure is ignored) and closes the file.
  ~FileLock();

  int fd() const { return file_.get(); }

  // Releases the lock and hands back the still open file. When the release
  // fails the file is closed and the error returned.
  FsResult<UniqueFd> into_unlocked_file() &&;

 private:
  FileLock(FileSystem& fs, UniqueFd file) : fs_(&fs), file_(std::move(file)) {}
  void release();

  FileSystem* fs_;
  UniqueFd file_;
};

}  // namespace halyn_core
