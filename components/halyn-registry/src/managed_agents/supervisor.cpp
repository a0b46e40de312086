#include "halyn/registry/managed_agents/supervisor.hpp"

#include <algorithm>
#include <set>

#include "halyn/core/base64.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "halyn/registry/managed_agents/agents_file.hpp"
#include "halyn/registry/managed_agents/checks.hpp"
#include "halyn/registry/managed_agents/log_tail.hpp"
#include "halyn/registry/managed_agents/supervision_loop.hpp"
#include "halyn/registry/manifest_dir.hpp"
#include "halyn/registry/method_allowlist.hpp"
#include "path_text.hpp"
#include "supervisor_state.hpp"

namespace halyn_registry::managed_agents {
namespace {


namespace log = halyn_core::log;
using halyn_core::Result;

ManagedAgent cleared(const AgentSpec& spec) {
  ManagedAgent agent;
  static_cast<AgentSpec&>(agent) = spec;
  return agent;
}

AgentHealth health_of(const AgentSpec& spec, halyn_core::FileSystem& fs) {
  AgentHealth health{.id = spec.id, .command = spec.command};
  const auto checked = validate_command(spec.command, fs);
  health.ok = checked.has_value();
  if (!checked) health.reason = checked.error().message;
  return health;
}

template <class T>
void sort_by_id(std::vector<T>& records) {
  std::stable_sort(records.begin(), records.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

// The table's slots in byte order of their ids. Sorting pointers, not the
// records made from them, keeps a listing's cost to one copy of each.
std::vector<const AgentSlot*> slots_by_id(const AgentTable& table) {
  std::vector<const AgentSlot*> slots;
  slots.reserve(table.size());
  for (const auto& [id, slot] : table) slots.push_back(&slot);
  std::sort(slots.begin(), slots.end(), [](const AgentSlot* a, const AgentSlot* b) { return a->spec.id < b->spec.id; });
  return slots;
}

Result<halyn_core::FileLock, SupervisorError> lock_manifest(halyn_core::FileSystem& fs,
                                                           const std::filesystem::path& lock_path) {
  HALYN_ASSIGN_OR_RETURN(auto file, halyn_core::open_lock_file(fs, lock_path));
  auto lock = halyn_core::FileLock::acquire_within(fs, std::move(file), halyn_core::LockMode::exclusive,
                                                   halyn_core::LockWait{.timeout = std::chrono::milliseconds(0)});
  if (!lock) {
    if (lock.error().kind == halyn_core::FsErrc::lock_timeout) {
      return halyn_core::fail(SupervisorErrc::already_owned, path_text(lock_path));
    }
    return std::unexpected(SupervisorError(lock.error()));
  }
  return std::move(*lock);
}

// The legacy list merged with the manifest directory, legacy-only entries
// mirrored into it.
Result<AgentTable, SupervisorError> load_table(halyn_core::FileSystem& fs, const std::filesystem::path& manifest_path,
                                               const std::filesystem::path& manifest_dir) {
  HALYN_ASSIGN_OR_RETURN(const auto legacy, load_manifest(manifest_path, fs));
  if (!legacy.empty()) {
    log::warn(kSupervisorLogTarget,
              "loading agents from legacy agents.json. This file is deprecated; entries are mirrored to "
              "agents/<id>/manifest.toml and the legacy file will stop being read in a future release.",
              {{"count", legacy.size()}, {"path", path_text(manifest_path)}});
  }
  std::map<std::string, AgentSpec> merged;
  for (const AgentSpec& spec : legacy) merged.insert_or_assign(spec.id, spec);

  HALYN_ASSIGN_OR_RETURN(const auto manifests, manifest::load_manifest_dir(manifest_dir, fs));
  std::set<std::string> in_directory;
  for (const auto& loaded : manifests) {
    in_directory.insert(loaded.agent.id);
    if (!manifest::is_supervisable(loaded)) continue;
    auto spec = manifest::to_agent_spec(loaded, fs);
    if (!spec) {
      log::warn(kSupervisorLogTarget,
                "manifest.toml could not project to an AgentSpec; agent will not be supervised this boot",
                {{"manifest_id", loaded.agent.id}, {"error", spec.error().message}});
      continue;
    }
    merged.insert_or_assign(loaded.agent.id, std::move(*spec));
  }

  AgentTable table;
  for (auto& [id, spec] : merged) {
    if (!in_directory.contains(id)) {
      if (auto mirrored = manifest::write_manifest(manifest_dir, manifest::from_legacy_spec(spec), fs); !mirrored) {
        log::warn(kSupervisorLogTarget,
                  "failed to mirror legacy AgentSpec to manifest.toml; entry remains in agents.json only",
                  {{"id", id}, {"error", mirrored.error().message}});
      }
    }
    table.emplace(id, AgentSlot{.spec = std::move(spec)});
  }
  return table;
}

// The persist's file work: the list, then the manifest mirror.
Result<void, SupervisorError> write_snapshot(halyn_core::FileSystem& fs, const std::filesystem::path& manifest_path,
                                             const Manifest& snapshot, const std::optional<std::string>& scope) {
  HALYN_TRY(write_json_atomic(manifest_path, snapshot, fs));
  const std::filesystem::path dir = manifest_dir_of(manifest_path);
  if (auto made = halyn_core::create_directories(fs, dir); !made) {
    log::warn(kSupervisorLogTarget, "could not create agents/ dir for manifest mirror",
              {{"dir", path_text(dir)}, {"error", made.error().message}});
    return {};
  }
  std::set<std::string> ids;
  for (const AgentSpec& spec : snapshot.agents) {
    ids.insert(spec.id);
    if (scope && *scope != spec.id) continue;
    if (auto written = manifest::write_manifest(dir, manifest::from_legacy_spec(spec), fs); !written) {
      log::warn(kSupervisorLogTarget,
                "mirroring AgentSpec to manifest.toml failed; legacy agents.json was still updated",
                {{"id", spec.id}, {"error", written.error().message}});
    }
  }
  if (!scope) manifest::reap_stale(dir, ids, fs);
  return {};
}

}  // namespace

Result<Supervisor, SupervisorError> Supervisor::with_paths(std::filesystem::path manifest_path,
                                                           std::filesystem::path logs_dir,
                                                           SupervisorOptions options) {
  if (options.fs == nullptr) options.fs = &halyn_core::default_file_system();
  if (options.monotonic == nullptr) options.monotonic = &halyn_core::steady_clock_source();
  if (options.wall == nullptr) options.wall = &halyn_core::system_clock_source();
  halyn_core::FileSystem& fs = *options.fs;
  if (manifest_path.has_parent_path()) {
    HALYN_TRY(ensure_private_directory(manifest_path.parent_path(), fs));
  }
  HALYN_TRY(halyn_core::create_directories(fs, logs_dir));
  std::filesystem::path lock_path = manifest_path;
  lock_path += ".lock";
  // From here on an early return drops the lock, which releases it.
  HALYN_ASSIGN_OR_RETURN(auto lock, lock_manifest(fs, lock_path));
  const std::filesystem::path manifest_dir = manifest_dir_of(manifest_path);
  HALYN_TRY(halyn_core::create_directories(fs, manifest_dir));
  HALYN_ASSIGN_OR_RETURN(auto table, load_table(fs, manifest_path, manifest_dir));
  return Supervisor(std::move(manifest_path), std::move(logs_dir),
                    std::make_shared<Shared>(options, std::move(lock), std::move(table)));
}

Result<std::filesystem::path, SupervisorError> Supervisor::user_default_manifest_path() {
  const auto root = halyn_home::root();
  if (!root) return halyn_core::fail(SupervisorErrc::home_unresolved);
  return *root / "agents.json";
}

Result<Supervisor, SupervisorError> Supervisor::user_default() {
  HALYN_ASSIGN_OR_RETURN(std::filesystem::path manifest_path, user_default_manifest_path());
  std::filesystem::path logs_dir =
      manifest_path.has_parent_path() ? manifest_path.parent_path() / "logs" : std::filesystem::path("logs");
  return with_paths(std::move(manifest_path), std::move(logs_dir));
}

Result<std::vector<ManagedAgent>, SupervisorError> Supervisor::list_from_manifest(const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(const auto specs, load_manifest(path));
  std::vector<ManagedAgent> agents;
  agents.reserve(specs.size());
  for (const AgentSpec& spec : specs) agents.push_back(cleared(spec));
  sort_by_id(agents);
  return agents;
}

Result<std::vector<AgentHealth>, SupervisorError> Supervisor::health_from_manifest(const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(const auto specs, load_manifest(path));
  std::vector<AgentHealth> health;
  health.reserve(specs.size());
  for (const AgentSpec& spec : specs) health.push_back(health_of(spec, halyn_core::default_file_system()));
  sort_by_id(health);
  return health;
}

ManagedAgent Supervisor::snapshot_locked(const AgentSlot& slot) {
  ManagedAgent agent = cleared(slot.spec);
  agent.status = slot.status;
  agent.pid = slot.pid;
  agent.last_exit_code = slot.last_exit_code;
  agent.restart_count = slot.restart_count;
  agent.started_at = slot.started_at;
  agent.blocked_by_pid = slot.blocked_by_pid;
  return agent;
}

const SupervisorOptions& Supervisor::options() const { return shared_->options; }

bool transition_allowed(AgentStatus from, AgentStatus to) {
  using enum AgentStatus;
  switch (to) {
    case starting: return from == stopped || from == backoff || from == errored;
    case running: return from == starting || from == backoff;
    case backoff: return from == starting || from == running || from == backoff;
    case errored: return from == backoff;
    case stopped: return true;
  }
  return false;
}

bool transition(AgentSlot& slot, AgentStatus to) {
  if (!transition_allowed(slot.status, to)) {
    log::warn(kSupervisorLogTarget, "refused status transition",
              {{"agent", slot.spec.id},
               {"from", std::string(status_display_name(slot.status))},
               {"to", std::string(status_display_name(to))}});
    return false;
  }
  slot.status = to;
  return true;
}

boost::asio::awaitable<std::optional<ManagedAgent>> Supervisor::get(std::string id) const {
  const auto table = co_await shared_->agents.read();
  const auto it = table->find(id);
  if (it == table->end()) co_return std::nullopt;
  co_return snapshot_locked(it->second);
}

boost::asio::awaitable<std::vector<ManagedAgent>> Supervisor::list() const {
  const auto table = co_await shared_->agents.read();
  std::vector<ManagedAgent> agents;
  agents.reserve(table->size());
  for (const AgentSlot* slot : slots_by_id(*table)) agents.push_back(snapshot_locked(*slot));
  co_return agents;
}

boost::asio::awaitable<std::vector<AgentHealth>> Supervisor::health() const {
  const auto table = co_await shared_->agents.read();
  std::vector<AgentHealth> health;
  health.reserve(table->size());
  for (const AgentSlot* slot : slots_by_id(*table)) health.push_back(health_of(slot->spec, shared_->fs()));
  co_return health;
}

boost::asio::awaitable<Result<ManagedAgent, SupervisorError>> Supervisor::upsert(AgentSpec spec) {
  HALYN_CO_TRY(validate_id(spec.id));
  HALYN_CO_TRY(check_work_context(spec));
  HALYN_CO_TRY(validate_command(spec.command, shared_->fs()));
  if (auto rejected = method_allowlist::normalize_method_allowlist(spec.method_allowlist)) {
    co_return std::unexpected(invalid_method_allowlist(*rejected));
  }
  {
    auto table = co_await shared_->agents.write();
    const auto it = table->find(spec.id);
    if (it != table->end()) {
      const AgentSpec& stored = it->second.spec;
      if (!spec.work_context) {
        spec.work_context = stored.work_context;
      } else if (spec.work_context != stored.work_context) {
        co_return halyn_core::fail(SupervisorErrc::invalid,
                                   "agent work context is immutable; create a new agent to change ownership");
      }
      if (spec.token.empty() && !stored.token.empty()) {
        spec.token = stored.token;
        if (!spec.method_allowlist) spec.method_allowlist = stored.method_allowlist;
      }
    }
    if (spec.token.empty()) spec.token = mint_agent_token().reveal();
    if (auto rejected = method_allowlist::normalize_method_allowlist(spec.method_allowlist)) {
      co_return std::unexpected(invalid_method_allowlist(*rejected));
    }
    if (it != table->end()) {
      it->second.spec = spec;
    } else {
      table->emplace(spec.id, AgentSlot{.spec = spec});
    }
  }
  HALYN_CO_TRY(co_await persist_with_manifest_scope(spec.id));
  co_return cleared(spec);
}

boost::asio::awaitable<Result<void, SupervisorError>> Supervisor::persist_with_manifest_scope(
    std::optional<std::string> scope) {
  const auto persisting = co_await shared_->persist_lock.lock();
  Manifest snapshot;
  {
    const auto table = co_await shared_->agents.read();
    snapshot.agents.reserve(table->size());
    for (const AgentSlot* slot : slots_by_id(*table)) snapshot.agents.push_back(slot->spec);
  }
  co_return co_await halyn_core::run_blocking(
      [&] { return write_snapshot(shared_->fs(), manifest_path_, snapshot, scope); });
}

boost::asio::awaitable<Result<LogTail, SupervisorError>> Supervisor::read_log(
    std::string id, std::optional<std::uint32_t> n, std::optional<std::string> stream,
    std::optional<std::uint32_t> offset) const {
  HALYN_CO_TRY(validate_id(id));
  const std::uint64_t lines = n.value_or(100);
  const std::uint64_t skip = offset.value_or(0);
  const bool want_stdout = stream != "stderr";
  const bool want_stderr = stream != "stdout";
  const std::filesystem::path stdout_path = stream_log_path(logs_dir_, id, "stdout");
  const std::filesystem::path stderr_path = stream_log_path(logs_dir_, id, "stderr");
  StreamWindow out;
  StreamWindow err;
  // The stderr log is not read once the stdout read failed.
  if (want_stdout) {
    HALYN_CO_ASSIGN_OR_RETURN(out, co_await read_stream_window(stdout_path, lines, skip, shared_->fs()));
  }
  if (want_stderr) {
    HALYN_CO_ASSIGN_OR_RETURN(err, co_await read_stream_window(stderr_path, lines, skip, shared_->fs()));
  }
  LogTail tail;
  tail.lines = out.lines;
  tail.lines.insert(tail.lines.end(), err.lines.begin(), err.lines.end());
  tail.stdout_lines = std::move(out.lines);
  tail.stderr_lines = std::move(err.lines);
  tail.stdout_total = out.total;
  tail.stderr_total = err.total;
  tail.stdout_path = path_text(stdout_path);
  tail.stderr_path = path_text(stderr_path);
  tail.more = out.more || err.more;
  co_return tail;
}

boost::asio::awaitable<std::map<std::string, std::string>> Supervisor::default_child_env() const {
  const auto env = co_await shared_->child_env.read();
  co_return *env;
}

halyn_core::SecretText mint_agent_token() {
  const auto first = halyn_core::uuid_v4_bytes();
  const auto second = halyn_core::uuid_v4_bytes();
  std::string bytes(first.begin(), first.end());
  bytes.append(second.begin(), second.end());
  halyn_core::SecretText token(halyn_core::encode_base64url(bytes));
  halyn_core::wipe(bytes);
  return token;
}

}  // namespace halyn_registry::managed_agents
