// The checkpoint store: a directory of paused runs, one file "<run_id>.json"
// holding a `PausedWorkflow` each, as whatever keeps paused runs writes
// them (nothing here writes one).
//
// Every read goes through `open_regular_file`, so a FIFO, device or socket
// named like a checkpoint is refused ("not a regular file") before opening
// it could block or act on it; `list_summaries` skips it with its warning,
// like a subdirectory or a corrupt file. `list` takes every entry whose
// extension is exactly "json" and whose stem is UTF-8, files or not, sorted
// by bytes.
//
// Thread-safety: a store holds only its directory and file system (which
// must outlive it); every call reads afresh on the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/workflow/result.hpp"

namespace halyn_workflow {

enum class CheckpointErrc {
  // A file operation failed: its text.
  storage,
  // The file does not read as a paused run: the reader's text.
  invalid_data,
};

constexpr std::string_view error_format(CheckpointErrc) { return "{}"; }

constexpr halyn_core::FailureClass failure_class(CheckpointErrc e) {
  return e == CheckpointErrc::invalid_data ? halyn_core::FailureClass::invalid_input
                                           : halyn_core::FailureClass::internal;
}

using CheckpointError = halyn_core::Error<CheckpointErrc>;

CheckpointError wrap_error(std::type_identity<CheckpointErrc>, const halyn_core::FsError& e);

// Written only.
struct CheckpointSummary {
  // From inside the file, not its name.
  std::string run_id;
  std::string paused_stage_id;
  std::string prompt;
  halyn_core::DateTime created_at;
};

const halyn_core::json::Record<CheckpointSummary>& json_record(std::type_identity<CheckpointSummary>);

class CheckpointStore {
 public:
  CheckpointStore(halyn_core::FileSystem& fs, std::filesystem::path directory)
      : fs_(&fs), directory_(std::move(directory)) {}

  // The record of "<run_id>.json"; none when there is no such file.
  halyn_core::Result<std::optional<PausedWorkflow>, CheckpointError> load(std::string_view run_id) const;
  halyn_core::Result<std::optional<PausedWorkflow>, CheckpointError> read_paused(
      const std::filesystem::path& path) const;
  // Run ids in ascending byte order.
  halyn_core::Result<std::vector<std::string>, CheckpointError> list() const;
  // One per readable record in the order of `list`; an unreadable one is
  // skipped with the warning "skipping unreadable/corrupt checkpoint in
  // list_summaries" (target halyn_workflow::checkpoint, fields run_id and
  // error). Fails only as `list` does.
  halyn_core::Result<std::vector<CheckpointSummary>, CheckpointError> list_summaries() const;

 private:
  halyn_core::FileSystem* fs_;
  std::filesystem::path directory_;
};

}  // namespace halyn_workflow
