#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "halyn/core/first_of.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/registry/managed_agents/pid_files.hpp"
#include "halyn/registry/managed_agents/supervision_loop.hpp"
#include "path_text.hpp"
#include "supervisor_state.hpp"

namespace halyn_registry::managed_agents {
namespace {

namespace log = halyn_core::log;
using SpawnResult = halyn_core::Result<halyn_core::ChildProcess, std::string>;

constexpr std::string_view kAgentId = "HALYN_AGENT_ID";
constexpr std::string_view kAgentToken = "HALYN_AGENT_TOKEN";
constexpr std::string_view kWorkContext = "HALYN_WORK_CONTEXT";
// The host's own credential, which no agent inherits.
constexpr std::string_view kHostToken = "HALYN_AUTH_TOKEN";

// The child's environment as one final map over the inherited one, later
// entries winning: the default child environment, the id, the token, the
// record's own variables, then the work context. A credential that is not the
// agent's own never reaches it: an empty token removes HALYN_AGENT_TOKEN and
// the host's HALYN_AUTH_TOKEN goes, unless set on purpose above; without a
// work context HALYN_WORK_CONTEXT goes, whatever set it.
halyn_core::Result<halyn_core::EnvironmentChanges, std::string> child_environment_of(
    const std::map<std::string, std::string>& child_env, const AgentSpec& spec) {
  halyn_core::EnvironmentChanges changes;
  auto& set = changes.set;
  set = child_env;
  set.insert_or_assign(std::string(kAgentId), spec.id);
  if (!spec.token.empty()) set.insert_or_assign(std::string(kAgentToken), spec.token);
  for (const auto& [name, value] : spec.env) set.insert_or_assign(name, value);
  for (const std::string_view name : {kAgentToken, kHostToken}) {
    if (!set.contains(std::string(name))) changes.remove.emplace_back(name);
  }
  if (spec.work_context) {
    if (auto valid = spec.work_context->validate(); !valid) return std::unexpected(valid.error().message);
    set.insert_or_assign(std::string(kWorkContext), halyn_core::json::write(*spec.work_context));
  } else {
    set.erase(std::string(kWorkContext));
    changes.remove.emplace_back(kWorkContext);
  }
  return changes;
}

// The agent's child in a session of its own, its input at its end, each
// output appended to its log, left running when its handle goes.
SpawnResult spawn_child(const Supervisor& supervisor, const AgentSpec& spec,
                   const std::map<std::string, std::string>& child_env) {
  HALYN_ASSIGN_OR_RETURN(auto environment, child_environment_of(child_env, spec));
  halyn_core::ChildSpec child;
  child.argv.push_back(spec.command);
  child.argv.insert(child.argv.end(), spec.args.begin(), spec.args.end());
  child.environment = std::move(environment);
  if (spec.cwd) child.working_directory = *spec.cwd;
  child.log_files =
      halyn_core::ChildSpec::LogFiles{.standard_output = stream_log_path(supervisor.logs_dir(), spec.id, "stdout"),
                                      .standard_error = stream_log_path(supervisor.logs_dir(), spec.id, "stderr")};
  child.new_session = true;
  child.stop_on_release = false;
  auto started = halyn_core::ChildProcess::start(std::move(child));
  if (!started) return std::unexpected(started.error().message);
  started->close_input();
  return std::move(*started);
}

// -1 for a failed wait or an end by a signal, else the exit status.
std::int32_t exit_code_of(const halyn_core::Result<halyn_core::ExitStatus, halyn_core::ProcessError>& ended) {
  if (!ended || !ended->exited()) return -1;
  return ended->code;
}

}  // namespace

std::chrono::nanoseconds restart_backoff(std::uint64_t backoff_secs, std::uint32_t n,
                                         const halyn_core::WallClock& wall) {
  constexpr std::uint64_t kCap = 60;
  const std::uint64_t base = std::max<std::uint64_t>(backoff_secs, 1);
  const std::uint32_t exponent = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, 16);
  // An overflowing product saturates, past the cap either way.
  const std::uint64_t delay = std::min(halyn_core::saturating::mul(base, std::uint64_t{1} << exponent), kCap);
  const auto since_epoch = wall.now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const auto sub_second = static_cast<std::uint32_t>(nanos < 0 ? 0 : nanos % 1'000'000'000);
  const std::uint32_t jitter_ms = sub_second % static_cast<std::uint32_t>(delay * 125);
  return std::chrono::seconds(delay) + std::chrono::milliseconds(jitter_ms);
}

std::filesystem::path stream_log_path(const std::filesystem::path& logs_dir, std::string_view id,
                                      std::string_view stream) {
  return logs_dir / fmt::format("{}.{}.log", id, stream);
}

halyn_core::Result<void, SupervisorError> check_log_files(const std::filesystem::path& logs_dir,
                                                          std::string_view id, halyn_core::FileSystem& fs) {
  for (const std::string_view stream : {"stdout", "stderr"}) {
    const std::filesystem::path path = stream_log_path(logs_dir, id, stream);
    // What cannot be looked at is the spawn's to report, as it opens the log.
    const auto metadata = fs.stat_at(halyn_core::kWorkingDirectory, path);
    if (metadata && !S_ISREG(metadata->st_mode)) return halyn_core::fail(SupervisorErrc::log_file, path_text(path));
  }
  return {};
}

void reap_empty_logs(const std::filesystem::path& logs_dir, std::string_view id, halyn_core::FileSystem& fs) {
  for (const std::string_view stream : {"stdout", "stderr"}) {
    const std::filesystem::path path = stream_log_path(logs_dir, id, stream);
    const auto metadata = fs.stat_at(halyn_core::kWorkingDirectory, path);
    if (metadata && S_ISREG(metadata->st_mode) && metadata->st_size == 0) {
      (void)fs.remove(halyn_core::kWorkingDirectory, path);
    }
  }
}

boost::asio::awaitable<bool> SupervisorInternals::supervisor_loop(Supervisor supervisor, AgentSpec spec,
                                                                  halyn_core::LatestValueReader<bool> stop) {
  Supervisor::Shared& state = shared(supervisor);
  const std::string& id = spec.id;
  // A pause that a change of the stop channel, or its writer going, ends:
  // true when it did.
  auto pause = [&](std::chrono::nanoseconds length) -> boost::asio::awaitable<bool> {
    const auto ended = co_await halyn_core::first_of(state.monotonic().sleep_for(length), stop.changed());
    co_return ended.index() == 1;
  };

  while (!stop.get()) {
    if (const auto found = external_agent_pid(id, state.fs())) {
      const auto& [pid_file, pid] = *found;
      const std::uint64_t wait_secs = std::max<std::uint64_t>(spec.backoff_secs, 5);
      log::warn(kSupervisorLogTarget,
                fmt::format("external agent instance still alive (pid file). Supervisor refusing to double-spawn; "
                            "sleeping {}s then re-checking. Leave it and supervision resumes automatically once it "
                            "exits. If you want it gone, check that pid {} really is this agent first (`ps -p <pid> "
                            "-o command=`) — a pid file left by a killed agent can be recycled by an unrelated "
                            "process, in which case remove the pid file rather than killing anything — then "
                            "`halyn restart {}`.",
                            wait_secs, pid, id),
                {{"agent", id}, {"pid", pid}, {"pid_file", path_text(pid_file)}});
      co_await set_status(supervisor, id, AgentStatus::backoff, std::nullopt, std::nullopt);
      co_await set_blocked_by(supervisor, id, pid);
      if (co_await pause(std::chrono::seconds(wait_secs))) co_return true;
      continue;
    }

    const auto child_env = co_await supervisor.default_child_env();
    auto child = spawn_child(supervisor, spec, child_env);
    if (!child) {
      log::error(kSupervisorLogTarget, "spawn failed",
                 {{"agent", id}, {"command", spec.command}, {"error", child.error()}});
      co_await record_exit(supervisor, id, -1);
      const std::uint32_t count = co_await bump_restart(supervisor, id);
      if (count > spec.max_restarts) {
        co_await mark_errored(supervisor, id);
        co_return true;
      }
      if (co_await pause(restart_backoff(spec.backoff_secs, count, state.wall()))) co_return true;
      continue;
    }

    const auto pid = static_cast<std::uint32_t>(child->pid());
    co_await store_job(supervisor, id, nullptr);
    write_supervisor_pid_file(id, pid, state.fs());
    const auto started_at = static_cast<std::int64_t>(halyn_core::unix_seconds(state.wall()));
    co_await set_status(supervisor, id, AgentStatus::running, pid, started_at, child->group_signaller());
    const auto started = state.monotonic().now();

    // The stop channel is looked at before the child.
    auto ended = co_await halyn_core::first_of(stop.changed(), child->wait());
    if (ended.index() == 0) {
      // The stop sequence signals the child; it is waited for without a bound.
      (void)co_await child->wait();
      clear_supervisor_pid_file(id, pid, state.fs());
      reap_empty_logs(supervisor.logs_dir(), id, state.fs());
      co_return true;
    }
    const std::int32_t code = exit_code_of(std::get<1>(ended));
    clear_supervisor_pid_file(id, pid, state.fs());
    reap_empty_logs(supervisor.logs_dir(), id, state.fs());
    // Released now, the ended leader is reaped at once: a stop probing it
    // sees it gone.
    { halyn_core::ChildProcess ended_child = std::move(*child); }
    co_await record_exit(supervisor, id, code);

    if (spec.restart == RestartPolicy::never || (spec.restart == RestartPolicy::on_failure && code == 0)) {
      co_await set_status(supervisor, id, AgentStatus::stopped, std::nullopt, std::nullopt);
      co_return true;
    }
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(state.monotonic().now() - started);
    if (ran >= std::chrono::duration_cast<std::chrono::seconds>(state.options.reset_threshold)) {
      co_await reset_restarts(supervisor, id);
    }
    const std::uint32_t count = co_await bump_restart(supervisor, id);
    if (count > spec.max_restarts) {
      log::warn(kSupervisorLogTarget, "agent exceeded max_restarts; marking errored",
                {{"agent", id}, {"count", count}, {"max", spec.max_restarts}});
      co_await mark_errored(supervisor, id);
      co_return true;
    }
    if (co_await pause(restart_backoff(spec.backoff_secs, count, state.wall()))) co_return true;
  }
  co_return true;
}

boost::asio::awaitable<void> SupervisorInternals::set_status(const Supervisor& supervisor, const std::string& id,
                                                             AgentStatus status, std::optional<std::uint32_t> pid,
                                                             std::optional<std::int64_t> started_at,
                                                             std::optional<halyn_core::GroupSignaller> child) {
  auto table = co_await shared(supervisor).agents.write();
  const auto it = table->find(id);
  if (it == table->end()) co_return;
  AgentSlot& slot = it->second;
  if (!transition(slot, status)) co_return;
  slot.pid = pid;
  slot.started_at = started_at;
  slot.child = std::move(child);
  slot.blocked_by_pid.reset();
  if (status == AgentStatus::running) slot.last_exit_code.reset();
}

boost::asio::awaitable<void> SupervisorInternals::set_blocked_by(const Supervisor& supervisor, const std::string& id,
                                                                 std::optional<std::int32_t> pid) {
  auto table = co_await shared(supervisor).agents.write();
  if (const auto it = table->find(id); it != table->end()) it->second.blocked_by_pid = pid;
}

boost::asio::awaitable<void> SupervisorInternals::record_exit(const Supervisor& supervisor, const std::string& id,
                                                              std::int32_t code) {
  auto table = co_await shared(supervisor).agents.write();
  const auto it = table->find(id);
  if (it == table->end()) co_return;
  it->second.last_exit_code = code;
  it->second.pid.reset();
  it->second.started_at.reset();
  it->second.child.reset();
}

boost::asio::awaitable<std::uint32_t> SupervisorInternals::bump_restart(const Supervisor& supervisor,
                                                                        const std::string& id) {
  auto table = co_await shared(supervisor).agents.write();
  const auto it = table->find(id);
  if (it == table->end()) co_return 0;
  AgentSlot& slot = it->second;
  if (transition(slot, AgentStatus::backoff)) {
    slot.restart_count = halyn_core::saturating::add(slot.restart_count, 1U);
  }
  co_return slot.restart_count;
}

boost::asio::awaitable<void> SupervisorInternals::reset_restarts(const Supervisor& supervisor, const std::string& id) {
  auto table = co_await shared(supervisor).agents.write();
  if (const auto it = table->find(id); it != table->end()) it->second.restart_count = 0;
}

boost::asio::awaitable<void> SupervisorInternals::mark_errored(const Supervisor& supervisor, const std::string& id) {
  auto table = co_await shared(supervisor).agents.write();
  if (const auto it = table->find(id); it != table->end()) (void)transition(it->second, AgentStatus::errored);
}

boost::asio::awaitable<void> SupervisorInternals::store_job(const Supervisor& supervisor, const std::string& id,
                                                            std::shared_ptr<JobObject> job) {
  auto table = co_await shared(supervisor).agents.write();
  if (const auto it = table->find(id); it != table->end()) it->second.job = std::move(job);
}

}  // namespace halyn_registry::managed_agents
