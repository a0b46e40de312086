#include "halyn/workflow/checkpoint.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_workflow {

CheckpointError wrap_error(std::type_identity<CheckpointErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(CheckpointErrc::storage, e.message).keep_cause(e);
}

const halyn_core::json::Record<CheckpointSummary>& json_record(std::type_identity<CheckpointSummary>) {
  using namespace halyn_core::json;
  static const Record<CheckpointSummary> record("CheckpointSummary", {
      field("run_id", &CheckpointSummary::run_id),
      field("paused_stage_id", &CheckpointSummary::paused_stage_id),
      field("prompt", &CheckpointSummary::prompt),
      field("created_at", &CheckpointSummary::created_at),
  });
  return record;
}

halyn_core::Result<std::optional<PausedWorkflow>, CheckpointError> CheckpointStore::load(
    std::string_view run_id) const {
  return read_paused(directory_ / (std::string(run_id) + ".json"));
}

halyn_core::Result<std::optional<PausedWorkflow>, CheckpointError> CheckpointStore::read_paused(
    const std::filesystem::path& path) const {
  auto file = halyn_core::open_regular_file(*fs_, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!file && file.error().os_code == ENOENT) return std::nullopt;
  if (!file) return std::unexpected(CheckpointError(file.error()));
  HALYN_ASSIGN_OR_RETURN(std::string text, halyn_core::read_to_end(*fs_, file->get()));
  auto paused = halyn_core::json::read<PausedWorkflow>(text);
  if (!paused) return halyn_core::fail(CheckpointErrc::invalid_data, paused.error().message);
  return std::optional<PausedWorkflow>(std::move(*paused));
}

halyn_core::Result<std::vector<std::string>, CheckpointError> CheckpointStore::list() const {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd directory,
                         fs_->open(halyn_core::kWorkingDirectory, directory_, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  HALYN_ASSIGN_OR_RETURN(auto entries, fs_->list_entries(directory.get()));
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    const std::filesystem::path name(entry.name);
    if (name.extension() != ".json") continue;
    std::string stem = name.stem().string();
    if (!halyn_core::is_utf8(stem)) continue;
    ids.push_back(std::move(stem));
  }
  std::ranges::sort(ids);
  return ids;
}

halyn_core::Result<std::vector<CheckpointSummary>, CheckpointError> CheckpointStore::list_summaries() const {
  HALYN_ASSIGN_OR_RETURN(auto ids, list());
  std::vector<CheckpointSummary> summaries;
  for (const std::string& id : ids) {
    auto loaded = load(id);
    if (!loaded) {
      halyn_core::log::warn("halyn_workflow::checkpoint", "skipping unreadable/corrupt checkpoint in list_summaries",
                            {{"run_id", id}, {"error", loaded.error().message}});
      continue;
    }
    if (!*loaded) continue;
    PausedWorkflow& paused = **loaded;
    summaries.push_back({std::move(paused.run_id), std::move(paused.paused_stage_id), std::move(paused.prompt),
                         paused.created_at});
  }
  return summaries;
}

}  // namespace halyn_workflow
