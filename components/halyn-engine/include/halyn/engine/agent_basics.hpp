// The seven tools an agent uses without help from the host: read_file,
// write_file and edit_file (a careful editing workflow over the session's
// read ledger), list_dir, find_files and grep_files (read-only exploration),
// and calculate.
//
// `execute_inner` routes a call by its exact, case-sensitive name; any other
// name fails with `ToolErrc::not_builtin` so that the dispatcher can answer
// for itself. Results are JSON objects (keys in byte order). Every other
// failure is one of the texts below, meant for the agent: it says what to do
// next. Bad input never throws and nothing is written before every check has
// passed.
//
// Parameters: a text is used only when it is a JSON string, a count only when
// it is a non-negative JSON integer (anything else means its default), a flag
// only when it is JSON true. Required parameters are checked in the order the
// tools list them, before anything else happens.
//
// write_file and edit_file hold the path's mutation lock from their read until
// their ledger update, and change an existing file only when the session has
// read its current text (whole-file changes: all of it); the change reaches
// only the very file that was checked (a name swapped for a link meanwhile
// fails the call). Paths that name anything but a regular file (a FIFO, a
// device, a socket) fail with the substrate's text, as do files too large to
// hold in memory. A write replaces the
// file atomically through the substrate: a failed write leaves the old file
// whole and the ledger untouched, and hard links to the old file no longer
// share the new content. Paths are not confined to any directory.
//
// On a local substrate the listing and search tools work on the file system
// directly; on any other they run `ls`, `find` and `grep` through the
// substrate's commands, with every caller text quoted and never readable as an
// option.
//
// Thread-safety: the functions keep no state; any number of calls may run at
// once (writes to one path key wait for each other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/engine/read_ledger.hpp"
#include "halyn/engine/substrate.hpp"

namespace halyn_engine::agent_basics {

using halyn_core::json::Json;

enum class ToolErrc {
  not_builtin,
  missing_parameter,
  substrate,
  unreadable_existing,
  unknown_path_state,
  ledger,
  empty_old_text,
  old_text_not_found,
  old_text_not_unique,
  read_dir,
  read_dir_entry,
  read_metadata,
  invalid_glob,
  invalid_regex,
  evaluate,
};

constexpr std::string_view error_format(ToolErrc e) {
  switch (e) {
    case ToolErrc::not_builtin: return "'{}' is not a built-in tool";
    case ToolErrc::missing_parameter: return "missing '{}' parameter";
    case ToolErrc::substrate: return "{}";
    case ToolErrc::unreadable_existing:
      return "cannot modify existing file '{}' because it cannot be read as UTF-8: {}";
    case ToolErrc::unknown_path_state: return "cannot determine whether '{}' is safe to create: {}";
    case ToolErrc::ledger: return "{}";
    case ToolErrc::empty_old_text:
      return "old_text must be non-empty \u2014 pass the exact existing text to replace (use write_file to replace a "
             "whole file)";
    case ToolErrc::old_text_not_found: return "old_text not found in '{}'{}";
    case ToolErrc::old_text_not_unique:
      return "old_text found {} times in '{}' and must match uniquely \u2014 pass `replace_all: true` to replace "
             "every occurrence, or add surrounding context to old_text so it matches one place";
    case ToolErrc::read_dir: return "failed to read dir '{}': {}";
    case ToolErrc::read_dir_entry: return "failed to read dir entry: {}";
    case ToolErrc::read_metadata: return "failed to read metadata for '{}': {}";
    case ToolErrc::invalid_glob: return "invalid glob pattern: {}";
    case ToolErrc::invalid_regex: return "invalid regex pattern: {}";
    case ToolErrc::evaluate: return "failed to evaluate expression: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ToolErrc e) {
  switch (e) {
    case ToolErrc::not_builtin:
    case ToolErrc::old_text_not_found: return halyn_core::FailureClass::not_found;
    case ToolErrc::substrate:
    case ToolErrc::unknown_path_state:
    case ToolErrc::ledger:
    case ToolErrc::read_dir:
    case ToolErrc::read_dir_entry:
    case ToolErrc::read_metadata: return halyn_core::FailureClass::internal;
    case ToolErrc::missing_parameter:
    case ToolErrc::unreadable_existing:
    case ToolErrc::empty_old_text:
    case ToolErrc::old_text_not_unique:
    case ToolErrc::invalid_glob:
    case ToolErrc::invalid_regex:
    case ToolErrc::evaluate: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

// Additions to the not-found text of edit_file.
inline constexpr std::string_view kPastedPrefixHint =
    " \u2014 old_text looks like it includes read_file's line-number prefixes; strip them and retry";
inline constexpr std::string_view kIndentationHint =
    "One block matches after ignoring leading indentation or line endings. No edit was applied. Inspect this block "
    "and retry with exact old_text, preserving the intended indentation in new_text.";
inline constexpr std::string_view kBlockStart = "----- exact existing block -----";
inline constexpr std::string_view kBlockEnd = "----- end of block -----";

using ToolError = halyn_core::Error<ToolErrc>;
template <class T>
using ToolResult = halyn_core::Result<T, ToolError>;

// A substrate failure reaches the agent with the substrate's own text.
ToolError wrap_error(std::type_identity<ToolErrc>, const substrate::SubstrateError& e);

// Runs the built-in tool `tool`. `substrate` and `ledger` must stay alive
// until the call completes.
boost::asio::awaitable<ToolResult<Json>> execute_inner(std::shared_ptr<substrate::Substrate> substrate,
                                                       std::string tool, Json parameters,
                                                       std::shared_ptr<ReadLedger> ledger);

// --- read_file, write_file, edit_file ---

// A block of a text and the lines [start_line, end_line) it spans.
struct TextSpan {
  std::string text;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
};

// What the agent meant when it pasted read_file rows, number fields and TABs
// included, as `old_text`: the clean text, when every row carries the next
// line number and exactly that line of `text`.
std::optional<TextSpan> unnumbered_read_text(std::string_view text, std::string_view old_text);

// Leading spaces, one or more ASCII digits, then a TAB.
bool looks_like_pasted_line_number(std::string_view text);

// The one block of `text` that `old_text` (at most 2048 bytes, 1 to 12
// lines) matches when leading spaces and tabs and line endings are ignored;
// nothing when the block is larger than 4096 bytes or a second one matches.
std::optional<TextSpan> indentation_hint(std::string_view text, std::string_view old_text);

// --- list_dir, find_files, grep_files ---

// A skipped name is hidden (starts with ".") or one of "target",
// "node_modules", "__pycache__"; the empty name is never skipped.
bool should_skip_name(std::string_view name);

// Whether the extension (after the last "." of the file name, unless that is
// its first character) is one of the source and text extensions searched.
bool is_text_file(std::string_view path);

// An anchored regular expression for a glob: "**/" any number of whole
// directories, "**" anything, "*" anything within one name, "?" one
// character other than "/", everything else literal. A glob that still fails
// to compile fails find_files with `invalid_glob`.
std::string glob_to_regex(std::string_view glob);

// What a glob is matched against: the file name alone, or (`full`, for a glob
// with a "/") the path below `root` with forward slashes.
std::string glob_haystack(bool full, std::string_view path, std::string_view root);

// A regular file met by `walk_files`: its path (the root joined with the
// names below it) and its name inside `directory`, a descriptor open on the
// directory that holds it (`kWorkingDirectory` for a root that is a file).
// All three are valid only during the visit.
struct WalkedFile {
  const std::string& path;
  int directory;
  std::string_view name;
};

// Calls `visitor` with every regular file under `root`, depth-first, in the
// order the directories list them; links are not followed and skipped names
// are never entered. A root that is (or links to) a regular file is visited
// alone. The first failure ends the walk. At most two descriptors are open
// at any depth.
ToolResult<void> walk_files(halyn_core::FileSystem& fs, const std::string& root,
                            const std::function<void(const WalkedFile&)>& visitor);

// --- calculate ---

// `result`: the value of `expression`, or null when it is not finite.
ToolResult<Json> exec_calculate(const Json& parameters);

}  // namespace halyn_engine::agent_basics
