#include "halyn/inference/outcome_files.hpp"

#include <chrono>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/offload/local_offload.hpp"

namespace halyn_inference {
namespace {

constexpr std::chrono::seconds kOutcomeSaveInterval{60};
constexpr std::uint64_t kPendingMaxAgeSecs = 300;

}  // namespace

halyn_core::FsResult<void> append_ledger_entries(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                                 const std::vector<outcome::OutcomeLedgerEntry>& entries) {
  if (entries.empty()) return {};
  HALYN_TRY(halyn_core::create_directories(fs, path.parent_path()));
  HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_jsonl_for_append(fs, path, 0600));
  for (const auto& entry : entries) {
    HALYN_TRY(halyn_core::append_jsonl_row(fs, fd.get(), outcome::ledger_line(entry),
                                           halyn_core::RowDurability::written));
  }
  return {};
}

OutcomeFiles::OutcomeFiles(SharedOutcomeTracker tracker, std::shared_ptr<key_pool::KeyPool> key_pool,
                           std::filesystem::path state_models_dir, halyn_core::FileSystem& fs,
                           halyn_core::MonotonicClock& clock)
    : tracker_(std::move(tracker)),
      key_pool_(std::move(key_pool)),
      dir_(std::move(state_models_dir)),
      fs_(&fs),
      clock_(&clock) {}

bool OutcomeFiles::outcomes_due() {
  std::lock_guard lock(last_outcome_save_mutex_);
  return !last_outcome_save_ || clock_->now() - *last_outcome_save_ >= kOutcomeSaveInterval;
}

boost::asio::awaitable<void> OutcomeFiles::auto_save_outcomes() {
  if (offload::is_offload_worker()) co_return;
  if (outcomes_due()) {
    auto persisted = co_await persist_outcomes();
    if (!persisted) {
      halyn_core::log::debug("halyn_inference", "auto-save outcomes failed: " + persisted.error().message);
    }
  }
  auto saved = co_await save_key_pool_stats();
  if (!saved) halyn_core::log::debug("halyn_inference", "auto-save key pool stats failed: " + saved.error().message);
}

boost::asio::awaitable<halyn_core::FsResult<void>> OutcomeFiles::persist_outcomes() {
  std::vector<outcome::OutcomeLedgerEntry> entries;
  {
    auto tracker = co_await tracker_->write();
    tracker->sweep_pending(kPendingMaxAgeSecs);
    entries = tracker->drain_ledger();
  }
  bool appended = false;
  if (!halyn_core::env_is_set("HALYN_NO_OUTCOME_LEDGER") && !entries.empty()) {
    auto hold = co_await ledger_append_lock_.lock();
    auto written = append_ledger_entries(*fs_, ledger_path(), entries);
    if (!written) co_return std::unexpected(std::move(written).error());
    appended = true;
  }
  bool profiles_written = false;
  {
    auto tracker = co_await tracker_->write();
    auto saved = tracker->save_if_dirty(*fs_, profiles_path());
    if (!saved) co_return std::unexpected(std::move(saved).error());
    profiles_written = *saved;
  }
  if (appended || profiles_written) {
    std::lock_guard lock(last_outcome_save_mutex_);
    last_outcome_save_ = clock_->now();
  }
  co_return halyn_core::FsResult<void>{};
}

boost::asio::awaitable<halyn_core::FsResult<void>> OutcomeFiles::save_key_pool_stats() {
  co_return co_await key_pool_->save_stats(*fs_, key_pool_stats_path());
}

}  // namespace halyn_inference
