// Whole-file replacement that a crash cannot tear.
//
// A reader of the target sees either the old content or the new, never a mix:
// the new content goes to a unique temporary file beside the target (same
// directory, so the rename stays within one file system), is forced to disk,
// renamed over the target, and the directory is synced so that the rename
// itself survives a crash.
//
// The temporary file is named ".<target name>.<pid>.<n>.tmp" after the
// process that writes it. A writer killed before its rename leaves that file
// behind; the next write of the same target removes every such temporary of
// a process that no longer exists, and nothing else.
//
// Files written this way get ordinary permissions. Owner-private files are
// replaced with `atomic_replace_private_file` (private_files.hpp) instead.
// Safe to call from any thread; concurrent writers of one target each
// publish a complete file and the last rename wins.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// Replaces (or creates) `target` with `contents`. The new file is created
// with `permissions` (subject to the process's file-creation mask).
//
// On failure before the rename the target is untouched and the temporary file
// is removed. A failure of the final directory sync is reported even though
// the new content is already in place: it may not survive a crash. The error
// says which step failed (`FsError::step`) and, before the rename, which
// temporary file (`FsError::temporary`). A link at `target` is replaced, never
// followed.
FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, mode_t permissions = 0666);

struct AtomicWriteOptions {
  mode_t permissions = 0666;
  // The new file gets exactly `permissions`, whatever the file-creation mask:
  // for a replacement that keeps the mode of the file it replaces.
  bool exact_permissions = false;
};

FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, const AtomicWriteOptions& options);

// Removes from `directory` every temporary named
// "<prefix><pid>.<n>...<n>.tmp" (`numbers` decimal fields after the pid)
// whose writing process no longer exists, regular files only: what a writer
// killed before publishing left behind. A writer of another scheme names its
// temporaries after its pid the same way and calls this before creating its
// own. Best effort: failures are ignored.
void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, std::string_view prefix,
                              int numbers);

}  // namespace halyn_core
