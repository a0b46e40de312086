// The seam between the file layer and the operating system.
//
// Journals, atomic writes, owner-private files and locks reach the disk only
// through a `FileSystem`, so that tests can run them on a file system that
// forgets what was never synced (fault_injection_file_system.hpp) or fails a
// chosen call. The calls are the POSIX ones the layer needs, on descriptors
// and on names relative to a directory descriptor (`kWorkingDirectory` for
// the process's working directory); flags, modes and lock operations are the
// system's own. Every failure is an `FsErrc::os` error carrying its errno.
// Interrupted system calls are repeated inside the implementation. The
// system calls would end a path at a NUL byte and so name another file than
// the text shows: every call refuses such a path with `FsErrc::path_nul`.
//
// Implementations must allow calls from any thread at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "halyn/core/fs.hpp"

namespace halyn_core {

// The directory argument that makes a relative name start at the process's
// working directory.
inline constexpr int kWorkingDirectory = AT_FDCWD;

// What a directory entry names, as the directory itself records it (the
// link, not its target); `unknown` where the file system does not say, and
// `stat_at` must tell.
enum class EntryType { file, directory, link, other, unknown };

struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::unknown;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat(2): `path` relative to `directory`, with open(2) `flags`;
  // `permissions` apply to a file the call creates.
  virtual FsResult<UniqueFd> open(int directory, const std::filesystem::path& path, int flags,
                                  mode_t permissions = 0) = 0;
  // mkdirat(2).
  virtual FsResult<void> make_directory(int directory, const std::filesystem::path& path, mode_t permissions) = 0;

  // Reads up to `buffer.size()` bytes at `offset` (pread(2)); fewer only at
  // the end of the file.
  virtual FsResult<std::size_t> read(int fd, off_t offset, std::span<char> buffer) = 0;
  // Writes all of `bytes` at the descriptor's position (the end, for a file
  // opened with O_APPEND). On failure some prefix may have been written.
  virtual FsResult<void> write(int fd, std::string_view bytes) = 0;
  // ftruncate(2).
  virtual FsResult<void> truncate(int fd, off_t length) = 0;
  // Forces the file's data and metadata, or a directory's entries, to stable
  // storage (a full flush to the device on macOS).
  virtual FsResult<void> sync(int fd) = 0;

  // renameat(2).
  virtual FsResult<void> rename(int from_directory, const std::filesystem::path& from, int to_directory,
                                const std::filesystem::path& to) = 0;
  // linkat(2) without following a final link: a new name for an existing
  // file; an existing `to` fails with EEXIST, never replaced. File systems
  // made for one test need not give it: the default answers ENOSYS.
  virtual FsResult<void> link(int from_directory, const std::filesystem::path& from, int to_directory,
                              const std::filesystem::path& to);
  // unlinkat(2) of a name that is not a directory.
  virtual FsResult<void> remove(int directory, const std::filesystem::path& path) = 0;
  // unlinkat(2) with AT_REMOVEDIR: an empty directory.
  virtual FsResult<void> remove_directory(int directory, const std::filesystem::path& path) = 0;
  // The names inside `directory` other than "." and "..", in no set order.
  virtual FsResult<std::vector<std::string>> list(const std::filesystem::path& directory) = 0;
  // The entries of the directory open on `fd` other than "." and "..", in
  // the order it lists them, with their types where the directory records
  // them. The descriptor stays open and the caller's.
  virtual FsResult<std::vector<DirectoryEntry>> list_entries(int fd) = 0;

  // flock(2) with `operation` (LOCK_SH, LOCK_EX or LOCK_UN, maybe | LOCK_NB).
  virtual FsResult<void> lock(int fd, int operation) = 0;

  // fstat(2).
  virtual FsResult<struct stat> stat(int fd) = 0;
  // fstatat(2) of `path` relative to `directory`; a final symbolic link is
  // described, not followed.
  virtual FsResult<struct stat> stat_at(int directory, const std::filesystem::path& path) = 0;
  // fchmod(2).
  virtual FsResult<void> change_mode(int fd, mode_t permissions) = 0;
  // symlinkat(2): a link at `link` (relative to `directory`) whose target is
  // the text `target`, which need not exist.
  virtual FsResult<void> make_symbolic_link(const std::filesystem::path& target, int directory,
                                            const std::filesystem::path& link) = 0;

  // Whether `target` is written atomically through this file system for
  // the first time, as far as a bounded memory of targets reaches (cleared
  // once it holds 65,536): the atomic writer sweeps what dead writers left
  // of a target then only, since a sweep lists the target's whole
  // directory. Any thread.
  bool first_write_of(const std::filesystem::path& target);

 private:
  std::mutex swept_mutex_;
  std::unordered_set<std::size_t> swept_;
};

// The process-wide file system: the operating system's own, alive for the
// whole life of the process; it keeps nothing but the memory of
// `first_write_of`.
FileSystem& default_file_system();

// Opens `directory` for reading and syncs it, making creations, renames and
// removals inside it durable.
FsResult<void> sync_directory(FileSystem& fs, const std::filesystem::path& directory);

// Syncs the directory that holds `path`: its parent, or "." when the path has
// no directory part.
FsResult<void> sync_parent_directory(FileSystem& fs, const std::filesystem::path& path);

// Opens `path` (relative to `directory`, a final link followed) with `flags`
// only when it names a regular file. Opening a FIFO blocks until a peer opens
// its other end and opening a device may act on it, so anything else is
// refused before it is opened: a directory with EISDIR (what reading it would
// give), a FIFO, device or socket with `not_regular_file`. The name is looked
// up without opening the file, then opened without blocking and checked
// again, so a swap in between is refused as well. With O_CREAT a missing
// file is created. With O_NOFOLLOW in `flags` a final link is refused as not
// a regular file. The descriptor may carry O_NONBLOCK, which regular files
// ignore.
FsResult<UniqueFd> open_regular_file(FileSystem& fs, int directory, const std::filesystem::path& path, int flags,
                                     mode_t permissions = 0);

// The whole content of the file open on `fd`, read from offset 0 to its end.
FsResult<std::string> read_to_end(FileSystem& fs, int fd);

// Creates `directory` and each missing ancestor with `permissions` (subject
// to the file-creation mask). A directory already there, or a link to one, is
// left as it is; anything else in the way fails with that step's error.
FsResult<void> create_directories(FileSystem& fs, const std::filesystem::path& directory, mode_t permissions = 0777);

// The directory that holds `path` as `sync_parent_directory` sees it.
std::filesystem::path parent_or_current(const std::filesystem::path& path);

// The total size in bytes of the regular files below `directory`. A link to
// a file counts the size of its target; a link to a directory is not
// followed (no cycles, and a tree reached through a link is not counted
// twice), nor is a directory swapped for a link during the walk. Entries
// that cannot be read count zero, as does a directory that cannot be opened.
std::uint64_t directory_size(FileSystem& fs, const std::filesystem::path& directory);

// Removes `path` and, when it names a directory, everything below it. The
// walk holds a descriptor of each directory and names each entry relative to
// it: a directory is opened with O_NOFOLLOW | O_DIRECTORY, so a link (one
// there from the start, or a name swapped for one during the walk) is removed
// as a link and its target is never entered or touched. A `path` whose last
// component is a link removes the link. A name already gone counts as
// removed, so a missing `path` is success; the first other failure is
// returned, with whatever could be removed before it removed. A `path` whose
// last component is empty, "." or ".." is refused with EINVAL.
FsResult<void> remove_tree(FileSystem& fs, const std::filesystem::path& path);

}  // namespace halyn_core
