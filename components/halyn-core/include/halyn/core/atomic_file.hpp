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
#include <vector>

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
//
// The first write of a target through `fs` also removes what writers that
// died before publishing left of it (`remove_stale_temporaries`); later
// writes of the same target do not list its directory again
// (FileSystem::first_write_of).
FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, mode_t permissions = 0666);

struct AtomicWriteOptions {
  mode_t permissions = 0666;
  // The new file gets exactly `permissions`, whatever the file-creation mask:
  // for a replacement that keeps the mode of the file it replaces.
  bool exact_permissions = false;
  // False: neither the file nor its directory is synced. The replacement is
  // still whole for every reader, but a crash may lose it; for frequent
  // rewrites whose loss the writer repairs by writing again.
  bool durable = true;
};

FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, const AtomicWriteOptions& options);

// How a writer names its temporaries: `prefix`, the writer's pid in decimal,
// each field in turn (its `lead`, then one or more digits of its kind), then
// `suffix`. The atomic writes' ".<name>.<pid>.<n>.tmp" is
// {".<name>.", {{".", decimal}}, ".tmp"}. A lead never starts with a digit of
// the run before it, so a name reads one way only. With `any_target`, any
// non-empty name and a "." come between `prefix` and the pid: the
// temporaries of every file of a directory, {".", {{"."}}, ".tmp", true} for
// the atomic writes.
struct TemporaryNames {
  enum class Digits { decimal, lower_hex };
  struct Field {
    std::string_view lead;
    Digits digits = Digits::decimal;
  };
  std::string_view prefix;
  std::vector<Field> fields;
  std::string_view suffix;
  bool any_target = false;
};

// The names of the atomic writes' temporaries of every file of a directory.
TemporaryNames atomic_write_temporaries();

// Removes from `directory` every regular file named as `names` says whose
// writing process no longer exists: what a writer killed before publishing
// left behind. A writer names its temporaries after its pid this way and
// calls this before creating its own. Best effort: failures are ignored.
void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, const TemporaryNames& names);

// The same for "<prefix><pid>.<n>...<n>.tmp", `numbers` decimal fields after
// the pid.
void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, std::string_view prefix,
                              int numbers);

// `remove_stale_temporaries` of `directory` at its first call for that
// directory through `fs` (FileSystem::first_write_of), as the atomic writer
// sweeps a target's own: for a store of many files, most written once, whose
// dead writers' temporaries a sweep by target would rarely meet again. A
// store calls it before its writes.
void remove_stale_temporaries_once(FileSystem& fs, const std::filesystem::path& directory,
                                   const TemporaryNames& names);

}  // namespace halyn_core
