#include <signal.h>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/registry/managed_agents/checks.hpp"
#include "halyn/registry/managed_agents/pid_files.hpp"
#include "halyn/registry/managed_agents/supervision_loop.hpp"
#include "halyn/registry/manifest_dir.hpp"
#include "path_text.hpp"
#include "supervisor_state.hpp"

namespace halyn_registry::managed_agents {
namespace {

using halyn_core::Result;

constexpr std::chrono::milliseconds kProbeInterval{200};

// What a start answers for an agent whose slot went while it started.
ManagedAgent starting_record(const std::string& id) {
  ManagedAgent agent;
  agent.id = id;
  agent.name = id;
  agent.status = AgentStatus::starting;
  return agent;
}

// A pid file's mtime and a process's start are each read to a clock tick
// or so; a process that started later than this after the file was
// written holds a pid the recorded instance had before it.
constexpr std::chrono::seconds kStartSlack{1};

// An instance of the agent that no child handle of this process holds (its
// supervisor died): found through its pid file and known by its start time,
// so that a pid that passed to another process is never signalled. Its
// group is signalled when it leads one (the supervisor's children do),
// only while the instance itself still runs.
class LeftRunning {
 public:
  LeftRunning(pid_t pid, halyn_core::ProcessFacts facts) : pid_(pid), facts_(facts) {}

  bool signal(int signal) const {
    if (leader_reaped()) return false;
    return ::kill(facts_.process_group == pid_ ? -pid_ : pid_, signal) == 0;
  }
  pid_t pid() const { return pid_; }
  // Named as the child handle's, for `kill_process`: the instance ended.
  bool leader_reaped() const {
    const auto now = halyn_core::process_facts(pid_);
    return !now || now->started_after_boot != facts_.started_after_boot;
  }

 private:
  pid_t pid_;
  halyn_core::ProcessFacts facts_;
};

// The live instance the agent's pid file names, when it is the one the file
// recorded: started no later than the file was written. A pid that passed
// to a later process is none; `unverified_pid` when that cannot be told.
Result<std::optional<LeftRunning>, SupervisorError> left_running(const std::string& id, halyn_core::FileSystem& fs) {
  const auto found = external_agent_pid(id, fs);
  if (!found) return std::nullopt;
  const auto& [pid_file, pid] = *found;
  const auto facts = halyn_core::process_facts(pid);
  const auto written = fs.stat_at(halyn_core::kWorkingDirectory, pid_file);
  auto unverified = [&](std::string_view why) {
    return halyn_core::fail(SupervisorErrc::unverified_pid, pid, path_text(pid_file), id, why);
  };
  if (!written) return unverified(written.error().message);
  if (!facts) {
    if (!pid_alive(pid)) return std::nullopt;
    return unverified("its start time cannot be read");
  }
  const auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                                           std::chrono::system_clock::duration>(
      std::chrono::seconds(written->st_mtim.tv_sec) + std::chrono::nanoseconds(written->st_mtim.tv_nsec)));
  if (facts->started > mtime + kStartSlack) return std::nullopt;
  return LeftRunning(pid, *facts);
}

// TERM or KILL to the child's group, only while its leader is unreaped:
// the pid in the slot may already name another process.
template <class Group>
void signal_process_tree(const Group& child, int signal) {
  (void)child.signal(signal);
}

// KILL at once with `force`; otherwise TERM, then probes 200 ms apart until
// the leader was reaped, and KILL once the grace (at least a second) is
// used up. The grace counts the probes' nominal sleeps.
template <class Group>
boost::asio::awaitable<void> kill_process(const Group& child, std::chrono::milliseconds grace, bool force,
                                          halyn_core::MonotonicClock& clock) {
  if (force) {
    signal_process_tree(child, SIGKILL);
    co_return;
  }
  signal_process_tree(child, SIGTERM);
  const auto limit = std::max<std::chrono::milliseconds>(grace, std::chrono::seconds(1));
  std::chrono::milliseconds waited{0};
  while (waited < limit && !child.leader_reaped()) {
    co_await clock.sleep_for(kProbeInterval);
    waited += kProbeInterval;
  }
  if (waited >= limit) signal_process_tree(child, SIGKILL);
}

// Stops an instance of the agent that outlived its supervisor, as a child
// of this one is stopped, and waits (probes 200 ms apart, a bound of ten
// seconds) until it ended: a stop answers stopped only once nothing runs.
// Its supervisor pid file goes with it, so that a start is not held up by
// an ended instance its new parent has not reaped yet.
boost::asio::awaitable<Result<void, SupervisorError>> stop_left_running(const std::string& id, bool force,
                                                                        halyn_core::FileSystem& fs,
                                                                        std::chrono::milliseconds grace,
                                                                        halyn_core::MonotonicClock& clock) {
  HALYN_CO_ASSIGN_OR_RETURN(const auto instance, co_await halyn_core::run_blocking([&] { return left_running(id, fs); }));
  if (!instance) co_return Result<void, SupervisorError>{};
  co_await kill_process(*instance, grace, force, clock);
  for (int probe = 0; probe < 50 && !instance->leader_reaped(); ++probe) co_await clock.sleep_for(kProbeInterval);
  co_await halyn_core::run_blocking(
      [&] { clear_supervisor_pid_file(id, static_cast<std::uint32_t>(instance->pid()), fs); });
  co_return Result<void, SupervisorError>{};
}

// `now + timeout`, the latest time point when that does not fit.
halyn_core::MonotonicClock::time_point deadline_after(halyn_core::MonotonicClock::time_point now,
                                                      std::chrono::nanoseconds timeout) {
  using Point = halyn_core::MonotonicClock::time_point;
  const auto room = Point::max() - now;
  if (timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) return Point::max();
  return now + std::chrono::duration_cast<Point::duration>(timeout);
}

}  // namespace

boost::asio::awaitable<void> SupervisorInternals::teardown_running(const Supervisor& supervisor,
                                                                   const std::string& id, bool force) {
  Supervisor::Shared& state = shared(supervisor);
  std::optional<halyn_core::LatestValueWriter<bool>> sender;
  std::optional<halyn_core::AbortOnDropTask<bool>> task;
  std::optional<halyn_core::GroupSignaller> child;
  std::shared_ptr<JobObject> job;
  {
    auto table = co_await state.agents.write();
    const auto it = table->find(id);
    if (it == table->end()) co_return;
    AgentSlot& slot = it->second;
    sender = std::exchange(slot.stop_sender, std::nullopt);
    task = std::exchange(slot.task, std::nullopt);
    job = std::exchange(slot.job, nullptr);
    child = slot.child;
  }
  // The task hears of the stop before its child is signalled, so it waits
  // for the child instead of restarting it.
  if (sender) {
    sender->set(true);
    sender.reset();
  }
  if (child) co_await kill_process(*child, state.options.stop_grace, force, state.monotonic());
  job.reset();
  if (task) task->abort();
}

boost::asio::awaitable<void> SupervisorInternals::spawn_supervision(const Supervisor& supervisor,
                                                                    const std::string& id, AgentSpec spec) {
  // The task is spawned under the write lock, so its first status update
  // waits for the slot to say starting and never gets overwritten by it.
  auto table = co_await shared(supervisor).agents.write();
  const auto it = table->find(id);
  if (it == table->end()) co_return;
  AgentSlot& slot = it->second;
  if (!transition(slot, AgentStatus::starting)) co_return;
  auto [sender, receiver] = halyn_core::make_latest_value<bool>(false);
  auto task = halyn_core::AbortOnDropTask<bool>::spawn(halyn_core::runtime().executor(),
                                                       supervisor_loop(supervisor, std::move(spec),
                                                                       std::move(receiver)));
  slot.restart_count = 0;
  slot.stop_sender = std::move(sender);
  if (slot.task) slot.task->release();
  slot.task = std::move(task);
}

boost::asio::awaitable<Result<ManagedAgent, SupervisorError>> Supervisor::start(std::string id) {
  HALYN_CO_TRY(validate_id(id));
  AgentSpec spec;
  {
    const auto table = co_await shared_->agents.read();
    const auto it = table->find(id);
    if (it == table->end()) co_return halyn_core::fail(SupervisorErrc::not_found, id);
    if (it->second.status == AgentStatus::starting || it->second.status == AgentStatus::running) {
      co_return snapshot_locked(it->second);
    }
    spec = it->second.spec;
  }
  HALYN_CO_TRY(check_work_context(spec));
  HALYN_CO_TRY(co_await halyn_core::run_blocking([&] { return check_log_files(logs_dir_, id, shared_->fs()); }));
  co_await SupervisorInternals::teardown_running(*this, id, false);
  co_await SupervisorInternals::spawn_supervision(*this, id, std::move(spec));
  // One turn for the new task to take its first steps.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  auto agent = co_await get(id);
  if (!agent) co_return starting_record(id);
  co_return std::move(*agent);
}

boost::asio::awaitable<Result<ManagedAgent, SupervisorError>> Supervisor::stop(std::string id, StopSignal signal) {
  bool holds_child = false;
  {
    const auto table = co_await shared_->agents.read();
    const auto it = table->find(id);
    if (it == table->end()) co_return halyn_core::fail(SupervisorErrc::not_found, id);
    holds_child = it->second.child.has_value();
  }
  co_await SupervisorInternals::teardown_running(*this, id, signal == StopSignal::kill);
  // Without a child of its own, the instance a pid file names (one whose
  // supervisor died) is this stop's to end.
  if (!holds_child) {
    HALYN_CO_TRY(co_await stop_left_running(id, signal == StopSignal::kill, shared_->fs(), shared_->options.stop_grace,
                                            shared_->monotonic()));
  }
  {
    auto table = co_await shared_->agents.write();
    if (const auto it = table->find(id); it != table->end() && transition(it->second, AgentStatus::stopped)) {
      it->second.pid.reset();
      it->second.started_at.reset();
      it->second.child.reset();
    }
  }
  auto agent = co_await get(id);
  if (!agent) co_return halyn_core::fail(SupervisorErrc::not_found, id);
  co_return std::move(*agent);
}

boost::asio::awaitable<Result<ManagedAgent, SupervisorError>> Supervisor::restart(std::string id) {
  (void)co_await stop(id, StopSignal::term);
  co_return co_await start(std::move(id));
}

boost::asio::awaitable<Result<ManagedAgent, SupervisorError>> Supervisor::wait_for(std::string id,
                                                                                    std::vector<AgentStatus> targets,
                                                                                    std::chrono::nanoseconds timeout,
                                                                                    std::chrono::nanoseconds poll) {
  halyn_core::MonotonicClock& clock = shared_->monotonic();
  const auto deadline = deadline_after(clock.now(), timeout);
  const auto interval = std::max<std::chrono::nanoseconds>(poll, std::chrono::milliseconds(10));
  for (;;) {
    auto agent = co_await get(id);
    if (!agent) co_return halyn_core::fail(SupervisorErrc::not_found, id);
    if (std::find(targets.begin(), targets.end(), agent->status) != targets.end()) co_return std::move(*agent);
    const auto now = clock.now();
    if (now >= deadline) co_return std::unexpected(timed_out(id, timeout, agent->status));
    co_await clock.sleep_for(std::min<std::chrono::nanoseconds>(interval, deadline - now));
  }
}

boost::asio::awaitable<Result<bool, SupervisorError>> Supervisor::remove(std::string id) {
  HALYN_CO_TRY(validate_id(id));
  (void)co_await stop(id, StopSignal::term);
  std::optional<AgentSlot> removed;
  {
    auto table = co_await shared_->agents.write();
    if (auto node = table->extract(id)) removed.emplace(std::move(node.mapped()));
  }
  if (!removed) co_return false;
  removed.reset();
  HALYN_CO_TRY(co_await persist_with_manifest_scope(std::nullopt));
  co_return true;
}

boost::asio::awaitable<
    Result<std::pair<install::InstallCheckReport, std::optional<ManagedAgent>>, SupervisorError>>
Supervisor::install_manifest(halyn_bundle::AgentManifest manifest, install::HostCapabilities host) {
  HALYN_CO_ASSIGN_OR_RETURN(auto report, install::install_check(manifest, host));
  halyn_core::FileSystem& fs = shared_->fs();
  if (!manifest::is_supervisable(manifest)) {
    const std::filesystem::path dir = manifest_dir_of(manifest_path_);
    HALYN_CO_TRY(halyn_core::create_directories(fs, dir));
    HALYN_CO_TRY(manifest::write_manifest(dir, manifest, fs));
    co_return std::pair(std::move(report), std::optional<ManagedAgent>());
  }
  HALYN_CO_ASSIGN_OR_RETURN(auto spec, manifest::to_agent_spec(manifest, fs));
  if (spec.token.empty()) spec.token = mint_agent_token().reveal();
  const bool auto_start = spec.auto_start;
  const std::string id = spec.id;
  HALYN_CO_ASSIGN_OR_RETURN(auto stored, co_await upsert(std::move(spec)));
  if (!auto_start) co_return std::pair(std::move(report), std::optional<ManagedAgent>(std::move(stored)));
  HALYN_CO_ASSIGN_OR_RETURN(auto started, co_await start(id));
  co_return std::pair(std::move(report), std::optional<ManagedAgent>(std::move(started)));
}

}  // namespace halyn_registry::managed_agents
