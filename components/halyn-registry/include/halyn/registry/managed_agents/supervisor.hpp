// The supervisor's agent table: one slot per agent id, holding the agent's
// `AgentSpec` and its live supervision state, opened on an agent list
// ("agents.json") that one supervisor at a time may own.
//
// Opening (`with_paths`) forces the list's directory to 0700, creates the
// logs directory, and takes an exclusive advisory lock on the lock file
// beside the list ("agents.json.lock") without waiting: a second opening,
// by another process or by this one, fails with `already_owned`. The lock
// lasts while any copy of the supervisor lives; every failure after it was
// taken releases it. The legacy list is then merged with the manifest
// directory "agents" beside it: a supervisable manifest's spec replaces a
// legacy entry of its id, and entries found only in the list are mirrored
// into manifests. Nothing starts at opening; every slot is stopped.
//
// Persisting (`persist_with_manifest_scope`) rewrites the whole list and
// mirrors specs into manifests: only the upserted agent's after an upsert,
// all of them (then reaping the directories of agents gone from the table)
// without a scope. Only the list's write can fail it; manifest trouble is
// logged (target `halyn_registry::supervisor`).
//
// Lifecycle: `start` spawns one supervision task per agent on the shared
// runtime. The task spawns the agent's command in a session of its own,
// appends its outputs to "<id>.stdout.log" and "<id>.stderr.log" in the
// logs directory, refuses to spawn while a pid file names a live instance,
// and restarts the child by its policy with capped back-off until its
// budget is spent. `stop` tells the task to stop, signals the child's whole
// group (TERM, then KILL after the grace; KILL at once for kill) only while
// that child is unreaped, and aborts the task. Children outlive this
// process; the pid files let a later supervisor find them, refuse to spawn
// a second copy and stop them. A task holds a
// copy of the supervisor, so the manifest lock lasts while one runs.
//
// Statuses: a slot enters each status only from those listed for it; any
// other change is refused, leaves the slot as it was and is logged.
//
//   to        from                          made by
//   starting  stopped, backoff, errored     start: a fresh supervision task
//   running   starting, backoff             the task, once its child spawned
//   backoff   starting, running, backoff    the task: a live instance blocks the
//                                           spawn, a spawn failed, or a child
//                                           ended that the policy restarts
//   errored   backoff                       the task, past the restart budget
//   stopped   any                           stop; the task, when the policy
//                                           ends the run
//
// So nothing undoes a child's running but its end or a stop (a start of a
// starting or running agent is a no-op), and a task that outlived its stop
// cannot bring a stopped or errored agent back.
//
// Tokens: an upsert with an empty token keeps the stored one or mints a
// fresh one (32 random bytes, URL-safe base64 without fill). The token lives
// in the agent's spec, so it is written in the clear to "agents.json" and to
// the agent's manifest (both owner-private), as those formats carry it;
// it is never logged.
//
// Thread-safety: a `Supervisor` is a cheap handle; copies share the table.
// The table sits behind an asynchronous reader-writer lock held only to
// copy or update slots, never across file I/O; persists queue on their own
// mutex, taken before the table lock, so a later persist always writes a
// newer snapshot. Table operations run on the shared runtime and may come
// from any task at once; the constructors, `snapshot_locked` and the two
// lockless readers are synchronous.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/latest_value.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/registry/install.hpp"
#include "halyn/registry/managed_agents/records.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::managed_agents {

inline constexpr std::string_view kSupervisorLogTarget = "halyn_registry::supervisor";

// A job-object handle of platforms that group children so; never made on
// this one, where the slot's `job` stays empty.
struct JobObject;

// One table entry; the table's key is `spec.id`.
struct AgentSlot {
  AgentSpec spec;
  AgentStatus status = AgentStatus::stopped;
  std::optional<std::uint32_t> pid;
  // Whole seconds since the Unix epoch.
  std::optional<std::int64_t> started_at;
  std::optional<std::int32_t> last_exit_code;
  // Restarts in the current supervision run.
  std::uint32_t restart_count = 0;
  // A live foreign instance that keeps the supervisor from spawning.
  std::optional<std::int32_t> blocked_by_pid;
  // Set while a supervision task runs: setting it true, or dropping it,
  // tells the task to stop.
  std::optional<halyn_core::LatestValueWriter<bool>> stop_sender;
  std::optional<halyn_core::AbortOnDropTask<bool>> task;
  std::shared_ptr<JobObject> job;
  // The running child's group, which the stop sequence signals; it sends
  // nothing once the child was reaped, whatever `pid` still says.
  std::optional<halyn_core::GroupSignaller> child;
};

using AgentTable = std::unordered_map<std::string, AgentSlot>;

// How `stop` ends a child: TERM, then KILL after the grace; or KILL at once.
enum class StopSignal { term, kill };

inline const auto& json_enum(std::type_identity<StopSignal>) {
  static const halyn_core::json::Enumeration<StopSignal> e({{StopSignal::term, "term"}, {StopSignal::kill, "kill"}});
  return e;
}

struct SupervisorOptions {
  // Between TERM and KILL when an agent is stopped.
  std::chrono::milliseconds stop_grace{std::chrono::seconds(10)};
  // A child that ran at least this long starts the restart back-off afresh.
  std::chrono::milliseconds reset_threshold{std::chrono::seconds(60)};
  // Every file the supervisor touches goes through it; must outlive the
  // supervisor. The process's own when null.
  halyn_core::FileSystem* fs = nullptr;
  // Run lengths, back-off and stop probes; the runtime's when null.
  halyn_core::MonotonicClock* monotonic = nullptr;
  // Start times and the back-off's jitter; the system's when null.
  halyn_core::WallClock* wall = nullptr;
};

class Supervisor {
 public:
  // Opens the agent list at `manifest_path` with its logs in `logs_dir`.
  static halyn_core::Result<Supervisor, SupervisorError> with_paths(std::filesystem::path manifest_path,
                                                                    std::filesystem::path logs_dir,
                                                                    SupervisorOptions options = {});
  // The state root's "agents.json", its logs in the "logs" beside it.
  static halyn_core::Result<Supervisor, SupervisorError> user_default();
  // <state root>/"agents.json"; `home_unresolved` without a state root.
  static halyn_core::Result<std::filesystem::path, SupervisorError> user_default_manifest_path();

  // The agents of an "agents.json" with a cleared live state, duplicates
  // kept in file order, sorted by id; takes no lock and creates nothing.
  static halyn_core::Result<std::vector<ManagedAgent>, SupervisorError> list_from_manifest(
      const std::filesystem::path& path);
  static halyn_core::Result<std::vector<AgentHealth>, SupervisorError> health_from_manifest(
      const std::filesystem::path& path);

  // A slot's spec with its live state; the caller holds the table lock.
  static ManagedAgent snapshot_locked(const AgentSlot& slot);

  boost::asio::awaitable<std::optional<ManagedAgent>> get(std::string id) const;
  // Sorted by the bytes of the ids.
  boost::asio::awaitable<std::vector<ManagedAgent>> list() const;
  // Whether each agent's command passes the command check, sorted by id.
  boost::asio::awaitable<std::vector<AgentHealth>> health() const;

  // Checks `spec` (id, work context, command, allow-list, in that order,
  // before any lock), applies the work-context and token rules against the
  // stored slot, stores it and persists with the agent as scope. A failed
  // check changes nothing; a failed persist is returned while the table
  // keeps the new spec. The answer carries the stored spec with a cleared
  // live state, whatever the slot's is.
  boost::asio::awaitable<halyn_core::Result<ManagedAgent, SupervisorError>> upsert(AgentSpec spec);

  // Writes the table to the agent list and mirrors it into manifests: the
  // `scope` agent's alone, or all of them and then a reap.
  boost::asio::awaitable<halyn_core::Result<void, SupervisorError>> persist_with_manifest_scope(
      std::optional<std::string> scope);

  // The last lines of an agent's logs: `n` lines (100 when absent, 0 for
  // all) ending `offset` lines before the newest, of "stdout", "stderr" or,
  // for any other selection or none, both. The id is checked before any
  // file is opened; both paths are always filled.
  boost::asio::awaitable<halyn_core::Result<LogTail, SupervisorError>> read_log(
      std::string id, std::optional<std::uint32_t> n, std::optional<std::string> stream,
      std::optional<std::uint32_t> offset) const;

  // The environment every child gets before its own variables. Nothing
  // fills it yet; it stays empty.
  boost::asio::awaitable<std::map<std::string, std::string>> default_child_env() const;

  // Starts supervising a registered agent: a no-op answering its record
  // when it is starting or running; otherwise a leftover task is torn down
  // and a fresh one spawned (status starting, restart count 0). A work
  // context that fails validation is `invalid`, and a log path holding a
  // link or anything but a regular file is `log_file`, with nothing changed.
  boost::asio::awaitable<halyn_core::Result<ManagedAgent, SupervisorError>> start(std::string id);
  // Ends the agent's supervision task and its child's whole group, then
  // marks it stopped; the status changes only once the child is gone.
  // Without a child of its own, a live instance that a pid file names (one
  // whose supervisor died) is stopped the same way and waited for, when its
  // start time shows it is the instance the file recorded (it started no
  // later than the file was last written, give or take a second): a pid
  // passed on to a later process is left alone, and `unverified_pid` (with
  // nothing signalled) answers when that cannot be told.
  boost::asio::awaitable<halyn_core::Result<ManagedAgent, SupervisorError>> stop(std::string id, StopSignal signal);
  // `stop` with term, whatever it answers, then `start`.
  boost::asio::awaitable<halyn_core::Result<ManagedAgent, SupervisorError>> restart(std::string id);
  // The agent's record once its status is one of `targets`, polling every
  // `poll` (at least 10 ms); `timeout` once it passed, with the last status.
  boost::asio::awaitable<halyn_core::Result<ManagedAgent, SupervisorError>> wait_for(
      std::string id, std::vector<AgentStatus> targets, std::chrono::nanoseconds timeout,
      std::chrono::nanoseconds poll);
  // Stops the agent and drops its slot; persists without scope (so its
  // manifest directory is reaped) only when a slot was removed.
  boost::asio::awaitable<halyn_core::Result<bool, SupervisorError>> remove(std::string id);
  // Installs a checked manifest: one that starts no process is stored as
  // it is; otherwise its spec (with a minted token when it has none) is
  // upserted and, with `auto_start`, started.
  boost::asio::awaitable<
      halyn_core::Result<std::pair<install::InstallCheckReport, std::optional<ManagedAgent>>, SupervisorError>>
  install_manifest(halyn_bundle::AgentManifest manifest, install::HostCapabilities host);

  const std::filesystem::path& manifest_path() const { return manifest_path_; }
  const std::filesystem::path& logs_dir() const { return logs_dir_; }
  const SupervisorOptions& options() const;

  struct Shared;

 private:
  friend struct SupervisorInternals;

  Supervisor(std::filesystem::path manifest_path, std::filesystem::path logs_dir, std::shared_ptr<Shared> shared)
      : manifest_path_(std::move(manifest_path)), logs_dir_(std::move(logs_dir)), shared_(std::move(shared)) {}

  std::filesystem::path manifest_path_;
  std::filesystem::path logs_dir_;
  std::shared_ptr<Shared> shared_;
};

// A fresh agent token: the 32 bytes of two random version-4 UUIDs in
// URL-safe base64 without fill, 43 characters.
halyn_core::SecretText mint_agent_token();

}  // namespace halyn_registry::managed_agents
