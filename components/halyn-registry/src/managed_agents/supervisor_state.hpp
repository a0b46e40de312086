// What copies of a `Supervisor` share: the options, the manifest lock, the
// agent table with its persist mutex, and the children's base environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/latest_value.hpp"
#include "halyn/core/process.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"

namespace halyn_registry::managed_agents {

// The manifest directory beside the agent list.
inline std::filesystem::path manifest_dir_of(const std::filesystem::path& manifest_path) {
  return manifest_path.has_parent_path() ? manifest_path.parent_path() / "agents" : std::filesystem::path("agents");
}

// The record's work context, when it has one, passes its own checks;
// `invalid` with their text if not.
inline halyn_core::Result<void, SupervisorError> check_work_context(const AgentSpec& spec) {
  if (!spec.work_context) return {};
  if (auto valid = spec.work_context->validate(); !valid) {
    return halyn_core::fail(SupervisorErrc::invalid, valid.error().message);
  }
  return {};
}

// Whether the status table (supervisor.hpp) lets a slot enter `to` from
// `from`.
bool transition_allowed(AgentStatus from, AgentStatus to);

// Sets the slot's status to `to` when the table allows it from the current
// one, and answers whether it did. A refused transition changes nothing and
// is logged as a warning (target `halyn_registry::supervisor`) naming the
// agent and both statuses. The caller holds the table's write lock.
bool transition(AgentSlot& slot, AgentStatus to);

struct Supervisor::Shared {
  Shared(SupervisorOptions options, halyn_core::FileLock lock, AgentTable table)
      : options(options), manifest_lock(std::move(lock)), agents(std::move(table)) {}

  halyn_core::FileSystem& fs() const { return *options.fs; }
  halyn_core::MonotonicClock& monotonic() const { return *options.monotonic; }
  const halyn_core::WallClock& wall() const { return *options.wall; }

  // `fs` and the clocks are set.
  const SupervisorOptions options;
  // Held for the life of the supervisor; released when the last copy goes.
  halyn_core::FileLock manifest_lock;
  halyn_core::AsyncRwLocked<AgentTable> agents;
  // Serialises persists; taken before the table lock, never under it.
  halyn_core::AsyncMutex persist_lock;
  halyn_core::AsyncRwLocked<std::map<std::string, std::string>> child_env;
};

// The supervision loop and the operations on slots that only the loop and
// the lifecycle make; they reach the shared state of a supervisor.
struct SupervisorInternals {
  static Supervisor::Shared& shared(const Supervisor& supervisor) { return *supervisor.shared_; }

  // The body of one supervision task: spawns, watches and restarts the
  // agent's child until the stop channel says stop, the policy says done or
  // the restart budget is spent. It answers nothing of note (a task's
  // output must be a value).
  static boost::asio::awaitable<bool> supervisor_loop(Supervisor supervisor, AgentSpec spec,
                                                      halyn_core::LatestValueReader<bool> stop);

  // Slot updates; a missing slot changes nothing, and neither does a status
  // change that `transition` refuses (the count is then answered unchanged).
  static boost::asio::awaitable<void> set_status(const Supervisor& supervisor, const std::string& id,
                                                 AgentStatus status, std::optional<std::uint32_t> pid,
                                                 std::optional<std::int64_t> started_at,
                                                 std::optional<halyn_core::GroupSignaller> child = std::nullopt);
  static boost::asio::awaitable<void> set_blocked_by(const Supervisor& supervisor, const std::string& id,
                                                     std::optional<std::int32_t> pid);
  static boost::asio::awaitable<void> record_exit(const Supervisor& supervisor, const std::string& id,
                                                  std::int32_t code);
  // The new count, saturating; 0 without a slot.
  static boost::asio::awaitable<std::uint32_t> bump_restart(const Supervisor& supervisor, const std::string& id);
  static boost::asio::awaitable<void> reset_restarts(const Supervisor& supervisor, const std::string& id);
  static boost::asio::awaitable<void> mark_errored(const Supervisor& supervisor, const std::string& id);
  static boost::asio::awaitable<void> store_job(const Supervisor& supervisor, const std::string& id,
                                                std::shared_ptr<JobObject> job);

  // The stop sequence: the task told to stop, the child's group signalled,
  // the task aborted. Never fails.
  static boost::asio::awaitable<void> teardown_running(const Supervisor& supervisor, const std::string& id,
                                                       bool force);
  // A fresh stop channel and task in the slot, which turns starting with
  // a restart count of 0; the old task's handle is let go without aborting
  // it (its dropped stop channel ends it). Without a slot, or when the slot
  // may not turn starting, nothing is spawned.
  static boost::asio::awaitable<void> spawn_supervision(const Supervisor& supervisor, const std::string& id,
                                                        AgentSpec spec);
};

}  // namespace halyn_registry::managed_agents
