// Appending rows to a JSON Lines journal.
//
// A journal is UTF-8 text holding one row per line, each ended by one line
// feed. Appending never truncates what is already there: a line cut short by
// a crash stays in the file unchanged, and the next row starts on a new line
// after it (readers skip or count the torn line). A failed append never
// leaves a partial row behind: the file is cut back to the length it had
// before that append.
//
// One writer per journal file: the cut-back after a failed write assumes no
// other process appended in between. Calls on different files may run on any
// thread at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// How far a row must have travelled when `append_jsonl_row` returns.
enum class RowDurability {
  // Handed to the operating system: survives a crash of this process, not
  // of the machine.
  written,
  // Forced to stable storage together with every row before it.
  synced,
};

// Opens `path` for reading and appending, creating it with `permissions`
// (subject to the file-creation mask) when it does not exist; the directory
// is synced after a creation so that a synced first row cannot lose its file.
// Existing content is never truncated. A journal is a regular file: a path
// that names anything else (a FIFO, a device, a directory) is refused before
// it is opened, as `open_regular_file` does.
FsResult<UniqueFd> open_jsonl_for_append(FileSystem& fs, const std::filesystem::path& path,
                                          mode_t permissions = 0666);

// Appends `row` and a line feed to the journal open on `fd`, preceded by a
// line feed when the file's last byte is not one (a torn last line). `fd`
// must be open for reading and appending (owner-private journals come from
// `open_private_append`). `row` must not hold a line feed itself.
FsResult<void> append_jsonl_row(FileSystem& fs, int fd, std::string_view row, RowDurability durability);

// The same for `rows` in order, in one write: all of them are appended or,
// when the write fails, none (the file is cut back to its length before).
// No row may hold a line feed.
FsResult<void> append_jsonl_rows(FileSystem& fs, int fd, std::span<const std::string> rows, RowDurability durability);

}  // namespace halyn_core
