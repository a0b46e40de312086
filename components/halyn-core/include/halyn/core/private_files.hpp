// Files that must be readable by their owner alone (the event and state
// journals and other private state).
//
// A *private file* is a regular file with exactly one hard link, owned by the
// effective user, with permission bits exactly 0600. A *private directory* is
// a directory owned by the effective user with permission bits exactly 0700.
// Loose permissions on what the user owns are repaired (fchmod on the open
// descriptor); anything owned by another user, a second hard link, a
// symbolic link anywhere on the path and ".." are refused.
//
// Paths are never trusted as text: every operation opens the path component
// by component from "/" (absolute) or "." (relative) with openat and
// O_NOFOLLOW, checks what it opened through the descriptor, and re-checks
// after every step that the names walked still designate the descriptors it
// holds, so a name swapped by another process is reported, never followed.
// Only the last directory of a file's parent is required to be private
// (hardened); directories above it need only be directories. A bare file
// name lives in "." and neither hardens nor re-checks the current directory.
//
// Every error aborts at once and nothing is rolled back: a directory made by
// the walk stays, and an existing file may already carry its repaired mode.
//
// Every operation goes through the `FileSystem` it is given. The operations
// hold no shared state and may run on any thread at once; the caller owns
// every descriptor returned.
#pragma once

#include <filesystem>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// read: an existing file, read-only. append: read and append, created 0600
// when missing. rewrite: an existing file opened read-write and truncated.
// create_new: a new file for writing; an existing name fails with the
// system's "already exists". Only append and create_new create missing
// directories (0700).
enum class PrivateOpenMode { read = 0, append = 1, rewrite = 2, create_new = 3 };

// Opens the private file `path` in `mode` inside a private parent directory.
// For append and create_new the parent directory is synced after the open.
FsResult<UniqueFd> open_private(FileSystem& fs, const std::filesystem::path& path, PrivateOpenMode mode);

inline FsResult<UniqueFd> create_private_file(FileSystem& fs, const std::filesystem::path& path) {
  return open_private(fs, path, PrivateOpenMode::create_new);
}
inline FsResult<UniqueFd> open_private_append(FileSystem& fs, const std::filesystem::path& path) {
  return open_private(fs, path, PrivateOpenMode::append);
}

// Checks that the open `fd` is still a private file and forces its mode back
// to 0600.
FsResult<void> revalidate_private_file(FileSystem& fs, int fd);

// `revalidate_private_file`, then proof that `path` (walked again without
// following links) still names that very file.
FsResult<void> revalidate_private_path(FileSystem& fs, const std::filesystem::path& path, int fd);

// Publishes a finished private temp file under `destination_path`: both must
// share one lexical parent directory; the temp is synced and checked, renamed
// over the destination, the published name must be the checked file, and the
// directory is synced.
FsResult<void> atomic_replace_private_file(FileSystem& fs, const std::filesystem::path& temp_path,
                                           const std::filesystem::path& destination_path);

// What `walk_directory` may do on its way.
struct DirectoryWalk {
  // Makes missing directories (0700), synced into their parent.
  bool create_missing = false;
  // Requires the last directory to be owned by the user and gives it mode
  // 0700 (directories the walk makes always are).
  bool harden_last = false;
};

// Walks `directory_path` component by component without following links and
// returns a descriptor of the directory it names.
FsResult<UniqueFd> walk_directory(FileSystem& fs, const std::filesystem::path& directory_path, DirectoryWalk walk);

}  // namespace halyn_core
