// A working directory of an agent's own: a plain directory, or a detached git
// worktree of a repository.
//
// A parallel run that gives its agents workspaces calls `provision` once per
// agent before the agent runs, writes the path into the agent's record with
// `inject` (the runner finds it under the metadata key "workspace"), keeps
// the `AgentWorkspace` for the length of the agent's run and drops it
// afterwards. Dropping removes what provisioning made and, for a worktree,
// unregisters it from its repository.
//
// What stays true:
// - Provisioning never deletes what it did not make. A directory that was
//   already there is reused in `Directory` mode but never removed on drop;
//   in `GitWorktree` mode something already at the path is cleared only
//   when it is an empty directory, a leftover worktree of the same
//   repository, or a workspace this process provisioned, and anything else
//   is refused with nothing changed.
// - Paths are unique among the live workspaces of this process: an agent
//   gets `root/<sanitize(name)>` when no live workspace holds it, else the
//   first free of `-2`, `-3`, ...; dropping one workspace never touches
//   another's path.
// - Removal never follows a symbolic link (halyn_core::remove_tree).
// - Every git call is hardened (`harden_git_command`), runs with absolute
//   paths under a deadline of `kGitDeadline`, and every worktree change to
//   one repository happens under that repository's process-wide lock
//   (`repository_worktree_lock`), so two agents never change the worktrees
//   of one repository at once.
//
// Blocking: `provision`, dropping, `git_repo_root`,
// `repository_worktree_lock` and `run_git` run child processes, take
// blocking locks and sleep on the calling thread. Code on the runtime uses
// `provision_async` and `release_async`, which run them on the blocking
// pool, so no runtime worker waits on a repository lock or a git child.
//
// Thread-safety: every function may be called from any thread at once. An
// `AgentWorkspace` belongs to one owner.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/multi/agent.hpp"

namespace halyn_multi {

enum class WorkspaceErrc {
  // The path, the system's error.
  create_directory,
  // The revision in its quoted form.
  invalid_revision,
  // The directory that should lie inside a repository.
  not_in_repository,
  // The repository's top-level directory, the system's error.
  canonicalize_repository,
  // The root, the system's error.
  create_base,
  // Something at the path that provisioning may not remove: the path.
  foreign_path,
  // git could not be started: the argument list in its quoted form, why.
  git_not_started,
  // git failed: the argument list in its quoted form, its trimmed standard
  // error (or the deadline).
  git_failed,
};

constexpr std::string_view error_format(WorkspaceErrc e) {
  switch (e) {
    case WorkspaceErrc::create_directory: return "create workspace dir {}: {}";
    case WorkspaceErrc::invalid_revision: return "invalid worktree revision {}";
    case WorkspaceErrc::not_in_repository: return "git_worktree workspace requires {} to be inside a git repo";
    case WorkspaceErrc::canonicalize_repository: return "canonicalize git worktree repository {}: {}";
    case WorkspaceErrc::create_base: return "create workspace base {}: {}";
    case WorkspaceErrc::foreign_path:
      return "workspace path {} exists and was not created by agent workspaces; refusing to remove it";
    case WorkspaceErrc::git_not_started: return "git {}: {}";
    case WorkspaceErrc::git_failed: return "git {} failed: {}";
  }
  return "";
}

// The git_failed text of a run stopped at its deadline.
inline constexpr std::string_view kGitTimedOut = "timed out after 120s";

constexpr halyn_core::FailureClass failure_class(WorkspaceErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case WorkspaceErrc::invalid_revision:
    case WorkspaceErrc::not_in_repository: return FailureClass::invalid_input;
    case WorkspaceErrc::foreign_path: return FailureClass::conflict;
    case WorkspaceErrc::git_not_started: return FailureClass::unavailable;
    case WorkspaceErrc::create_directory:
    case WorkspaceErrc::canonicalize_repository:
    case WorkspaceErrc::create_base:
    case WorkspaceErrc::git_failed: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using WorkspaceError = halyn_core::Error<WorkspaceErrc>;

// How long one git run may take before its group is stopped and reaped: a
// hung git would otherwise hold its repository's lock, and with it every
// agent provisioning from that repository, forever.
inline constexpr std::chrono::seconds kGitDeadline{120};

enum class WorkspaceMode { directory, git_worktree };

// Built in code by the run that owns the workspaces; no JSON form.
struct WorkspaceConfig {
  // Every agent's workspace is made under it. A relative root is taken from
  // the current directory.
  std::filesystem::path root;
  // A directory inside the repository to take worktrees from; `root` when
  // absent.
  std::optional<std::filesystem::path> repo;
  // The revision a worktree is created at, detached; "HEAD" when absent.
  std::optional<std::string> base_ref;
  WorkspaceMode mode = WorkspaceMode::directory;
};

// The services a workspace runs on: every git call goes through `runner`,
// every retry wait sleeps on `clock`, every file change goes through `files`.
// All three must outlive the workspaces made with them.
struct WorkspaceServices {
  halyn_core::ProcessRunner* runner = &halyn_core::default_process_runner();
  halyn_core::MonotonicClock* clock = &halyn_core::steady_clock_source();
  halyn_core::FileSystem* files = &halyn_core::default_file_system();
};

class AgentWorkspace;

// Makes the workspace of `agent_name` under `config.root`. Blocking.
halyn_core::Result<AgentWorkspace, WorkspaceError> provision(const WorkspaceConfig& config,
                                                             std::string_view agent_name,
                                                             WorkspaceServices services = {});

// One agent's directory, from a successful `provision` until it is dropped.
// Move-only; a moved-from workspace holds nothing and removes nothing.
class AgentWorkspace {
 public:
  AgentWorkspace(AgentWorkspace&& other) noexcept;
  AgentWorkspace& operator=(AgentWorkspace&& other) noexcept;
  AgentWorkspace(const AgentWorkspace&) = delete;
  AgentWorkspace& operator=(const AgentWorkspace&) = delete;
  // When `remove_on_drop`: a plain directory is removed; a worktree is
  // removed from its repository (forced) and its directory deleted, under
  // the repository's lock. Failures are ignored and nothing is reported.
  ~AgentWorkspace();

  // Absolute: `root/<sanitised name>` with its clash suffix.
  const std::filesystem::path& path() const { return path_; }
  // For a worktree, the canonical top-level directory of its repository.
  const std::optional<std::filesystem::path>& repo() const { return repo_; }
  bool is_worktree() const { return is_worktree_; }
  // False for a directory that was there before `provision`.
  bool remove_on_drop() const { return remove_on_drop_; }

 private:
  friend halyn_core::Result<AgentWorkspace, WorkspaceError> provision(const WorkspaceConfig&, std::string_view,
                                                                     WorkspaceServices);
  AgentWorkspace(std::filesystem::path path, std::optional<std::filesystem::path> repo, bool is_worktree,
                 bool remove_on_drop, WorkspaceServices services);
  void release();

  std::filesystem::path path_;
  std::optional<std::filesystem::path> repo_;
  bool is_worktree_ = false;
  bool remove_on_drop_ = false;
  // Whether this object still holds its path among the live workspaces.
  bool live_ = false;
  WorkspaceServices services_;
};

// `provision` on the blocking pool, resuming on the caller's executor.
boost::asio::awaitable<halyn_core::Result<AgentWorkspace, WorkspaceError>> provision_async(
    WorkspaceConfig config, std::string agent_name, WorkspaceServices services = {});
// Drops `workspace` on the blocking pool.
boost::asio::awaitable<void> release_async(AgentWorkspace workspace);

// `spec` with metadata "workspace" set to the path as a JSON string (bytes
// that are not UTF-8 replaced), replacing an earlier value.
AgentSpec inject(const AgentWorkspace& workspace, AgentSpec spec);

// Each ASCII letter, digit, "-" and "_" kept and every other character
// (not byte) one "-"; the empty name is "agent".
std::string sanitize(std::string_view name);

// Sets GIT_NO_REPLACE_OBJECTS=1 and appends "-c core.fsmonitor=false -c
// core.hooksPath=/dev/null", so that no repository hook, file-system monitor
// or replace object takes part. Call it on a `ProcessSpec` holding only "git", before
// any other argument.
void harden_git_command(halyn_core::ProcessSpec& spec);

// The top-level directory of the repository holding `dir`; none when git
// cannot run, fails, or prints nothing usable. Blocking.
std::optional<std::filesystem::path> git_repo_root(
    const std::filesystem::path& dir, halyn_core::ProcessRunner& runner = halyn_core::default_process_runner());

// The process-wide lock of the repository holding `repo`, keyed by its
// canonical common git directory, so every worktree and every spelling of
// one repository share one lock; falls back to `repo` canonicalised, then
// to `repo` as given. Locks are made on first use and kept for the life of
// the process. Blocking (one git run).
std::shared_ptr<std::mutex> repository_worktree_lock(
    const std::filesystem::path& repo, halyn_core::ProcessRunner& runner = halyn_core::default_process_runner());

// Runs hardened `git -C repo arguments...`. A run that fails on lock
// contention (its standard error, ASCII-lowercased, holds "could not lock"
// or "is locked", or both ".lock" and "file exists") is run again after
// 25 ms, then after 50 ms: at most three runs. Fails with git_not_started
// (no retry) or git_failed. Blocking.
halyn_core::Result<void, WorkspaceError> run_git(const std::filesystem::path& repo, std::vector<std::string> arguments,
                                                 WorkspaceServices services = {});

}  // namespace halyn_multi
