// The dedup step: the items of a state key that its store has not passed
// before.
//
// The store's lock is taken by single attempts with an awaitable sleep
// between them: a wait for another process never holds a runtime worker,
// and the step's token (raised by its stage's time-out) ends it. Once the
// token is raised the store is neither read nor written. The read and the
// write themselves are short file operations done on the calling thread.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "engine/engine_core.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/workflow/dedup.hpp"

namespace halyn_workflow::detail {

namespace {

constexpr std::chrono::milliseconds kLockRetry{10};

StepResult stage_failed(const std::string& stage_id, std::string_view format, const std::string& detail) {
  return halyn_core::fail(WorkflowErrc::stage_failed, stage_id, fmt::format(fmt::runtime(format), detail));
}

}  // namespace

boost::asio::awaitable<StepResult> execute_dedup(StepContext context, const std::string& stage_id,
                                                 const DedupStep& step, const JsonMap& state) {
  const WorkflowEngineOptions& options = context.core->options;
  if (step.ttl_secs && *step.ttl_secs > kMaxDedupTtlSecs) {
    co_return stage_failed(stage_id, messages::kDedupTtlTooLarge, std::to_string(*step.ttl_secs));
  }
  std::vector<Json> items;
  if (auto found = state.find(step.items_from); found != state.end() && found->second.is_array()) {
    items.assign(found->second.begin(), found->second.end());
  }
  halyn_core::FileSystem& fs = options.file_system ? *options.file_system : halyn_core::default_file_system();
  const std::filesystem::path directory = options.dedup_directory ? *options.dedup_directory : default_dedup_dir();
  auto store = DedupStore::open(fs, directory, step.store);
  if (!store) co_return stage_failed(stage_id, messages::kDedupOpen, store.error().message);

  auto& clock = halyn_core::steady_clock_source();
  auto held = store->try_lock();
  while (!held && held.error().kind == halyn_core::FsErrc::lock_held && !context.cancel.is_cancelled()) {
    co_await clock.sleep_for(kLockRetry);
    held = store->try_lock();
  }
  if (context.cancel.is_cancelled()) {
    co_return stage_failed(stage_id, messages::kDedupFailed, std::string(messages::kDedupAbandoned));
  }
  if (!held) co_return stage_failed(stage_id, messages::kDedupFailed, held.error().message);

  const auto now = halyn_core::DateTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      (options.wall_clock ? *options.wall_clock : halyn_core::system_clock_source()).now()));
  auto unseen = store->filter_unseen(*held, items, step.hash_fields, now, step.ttl_secs);
  if (!unseen) co_return stage_failed(stage_id, messages::kDedupFailed, unseen.error().message);

  StepOutcome outcome;
  const std::uint64_t total = items.size();
  const std::uint64_t fresh = unseen->size();
  outcome.answer = fmt::format("{}/{} item(s) new", fresh, total);
  outcome.updates.set(step.into, Json(std::move(*unseen)));
  outcome.updates.set(fmt::format("stage.{}.unseen_count", stage_id), Json(fresh));
  outcome.updates.set(fmt::format("stage.{}.total_count", stage_id), Json(total));
  outcome.output = StageOutput::Dedup{total, fresh};
  co_return outcome;
}

}  // namespace halyn_workflow::detail
