#include "halyn/multi/workspace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"

namespace halyn_multi {
namespace workspace_impl {

namespace fs = std::filesystem;
using halyn_core::fail;
using halyn_core::ProcessErrc;
using halyn_core::ProcessSpec;

// The paths of this process's workspaces: `live` those held by a workspace
// now (each path at most once, so a clash gets a suffix), `made` those a
// provisioning made and no drop has removed yet (provisioning may clear
// them). Never destroyed: a workspace may be dropped while statics are torn
// down.
struct WorkspacePaths {
  std::mutex mutex;
  std::set<std::string> live;
  std::set<std::string> made;
};

WorkspacePaths& workspace_paths() {
  static auto* paths = new WorkspacePaths;
  return *paths;
}

// Takes the first of `base`, `base-2`, `base-3`, ... that no live workspace
// holds.
fs::path claim_path(const fs::path& base) {
  WorkspacePaths& paths = workspace_paths();
  std::lock_guard lock(paths.mutex);
  std::string candidate = base.string();
  for (int n = 2; paths.live.contains(candidate); ++n) candidate = base.string() + "-" + std::to_string(n);
  paths.live.insert(candidate);
  return candidate;
}

void release_path(const fs::path& path) {
  WorkspacePaths& paths = workspace_paths();
  std::lock_guard lock(paths.mutex);
  paths.live.erase(path.string());
}

void note_made(const fs::path& path, bool made) {
  WorkspacePaths& paths = workspace_paths();
  std::lock_guard lock(paths.mutex);
  if (made) {
    paths.made.insert(path.string());
  } else {
    paths.made.erase(path.string());
  }
}

bool was_made_here(const fs::path& path) {
  WorkspacePaths& paths = workspace_paths();
  std::lock_guard lock(paths.mutex);
  return paths.made.contains(path.string());
}

// Gives a claimed path back unless it was handed to a workspace.
struct PathClaim {
  fs::path path;
  bool kept = false;
  ~PathClaim() {
    if (!kept) release_path(path);
  }
};

std::string system_error_text(int code) { return halyn_core::os_error(code).message; }

// `dir` as git must get it: absolute, so no argument built from the
// configuration can begin with "-".
fs::path absolute_path(const fs::path& dir) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(dir, ignored);
  return (absolute.empty() ? dir : absolute).lexically_normal();
}

ProcessSpec git_spec(const fs::path& dir, const std::vector<std::string>& arguments) {
  ProcessSpec spec;
  spec.argv = {"git"};
  harden_git_command(spec);
  spec.argv.push_back("-C");
  spec.argv.push_back(dir.string());
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  spec.timeout = kGitDeadline;
  return spec;
}

// The trimmed standard output of a successful run; none otherwise.
std::optional<std::string> git_output(halyn_core::ProcessRunner& runner, const fs::path& dir,
                                      const std::vector<std::string>& arguments) {
  auto ran = runner.run_blocking(git_spec(dir, arguments));
  if (!ran || !ran->status.success()) return std::nullopt;
  return std::string(halyn_core::trim_whitespace(halyn_core::into_utf8_lossy(std::move(ran->standard_output.bytes))));
}

std::optional<fs::path> canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// The canonical common git directory of the repository holding `repo`,
// shared by all of its worktrees.
std::optional<fs::path> git_common_dir(halyn_core::ProcessRunner& runner, const fs::path& repo) {
  auto printed = git_output(runner, repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!printed) return std::nullopt;
  return canonical(*printed);
}

bool lock_contention(std::string_view standard_error) {
  const std::string lowered = halyn_core::ascii_lower(standard_error);
  auto holds = [&lowered](std::string_view part) { return lowered.find(part) != std::string::npos; };
  return holds("could not lock") || holds("is locked") || (holds(".lock") && holds("file exists"));
}

bool is_empty_directory(halyn_core::FileSystem& files, const fs::path& path) {
  auto directory = files.open(halyn_core::kWorkingDirectory, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!directory) return false;
  auto entries = files.list_entries(directory->get());
  return entries && entries->empty();
}

// Whether `path` holds a worktree of the repository whose common git
// directory is `common`: a ".git" file naming an administrative directory
// under `common/worktrees/` (registered or already pruned).
bool is_worktree_of(halyn_core::FileSystem& files, const fs::path& path, const fs::path& common) {
  auto file = halyn_core::open_regular_file(files, halyn_core::kWorkingDirectory, path / ".git", O_RDONLY | O_NOFOLLOW);
  if (!file) return false;
  auto content = halyn_core::read_to_end(files, file->get());
  if (!content) return false;
  constexpr std::string_view kPrefix = "gitdir:";
  std::string_view text = *content;
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  text = text.substr(0, text.find('\n'));
  fs::path gitdir(std::string(halyn_core::trim_whitespace(text)));
  if (gitdir.is_relative()) gitdir = path / gitdir;
  std::error_code ec;
  gitdir = fs::weakly_canonical(gitdir, ec);
  if (ec) return false;
  const fs::path relative = gitdir.lexically_relative(common / "worktrees");
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Whether provisioning may clear what is at `path`: nothing, an empty
// directory, a leftover worktree of this repository, or a workspace this
// process made.
bool may_clear(const WorkspaceServices& services, const fs::path& path, const fs::path& repository) {
  auto found = services.files->stat_at(halyn_core::kWorkingDirectory, path);
  if (!found) return found.error().os_code == ENOENT;
  if (was_made_here(path)) return true;
  if (!S_ISDIR(found->st_mode)) return false;
  if (is_empty_directory(*services.files, path)) return true;
  auto common = git_common_dir(*services.runner, repository);
  return common && is_worktree_of(*services.files, path, *common);
}

// Worktree changes of one repository, under its lock; the caller holds it.
void remove_worktree(const WorkspaceServices& services, const fs::path& repository, const fs::path& path) {
  (void)run_git(repository, {"worktree", "remove", "--force", path.string()}, services);
}

}  // namespace workspace_impl


AgentWorkspace::AgentWorkspace(std::filesystem::path path, std::optional<std::filesystem::path> repo,
                               bool is_worktree, bool remove_on_drop, WorkspaceServices services)
    : path_(std::move(path)),
      repo_(std::move(repo)),
      is_worktree_(is_worktree),
      remove_on_drop_(remove_on_drop),
      live_(true),
      services_(services) {}

AgentWorkspace::AgentWorkspace(AgentWorkspace&& other) noexcept
    : path_(std::move(other.path_)),
      repo_(std::move(other.repo_)),
      is_worktree_(other.is_worktree_),
      remove_on_drop_(other.remove_on_drop_),
      live_(std::exchange(other.live_, false)),
      services_(other.services_) {}

AgentWorkspace& AgentWorkspace::operator=(AgentWorkspace&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    repo_ = std::move(other.repo_);
    is_worktree_ = other.is_worktree_;
    remove_on_drop_ = other.remove_on_drop_;
    live_ = std::exchange(other.live_, false);
    services_ = other.services_;
  }
  return *this;
}

AgentWorkspace::~AgentWorkspace() { release(); }

void AgentWorkspace::release() {
  if (!std::exchange(live_, false)) return;
  if (remove_on_drop_ && (!is_worktree_ || repo_)) {
    std::shared_ptr<std::mutex> repository_lock;
    std::unique_lock<std::mutex> held;
    if (is_worktree_) {
      repository_lock = repository_worktree_lock(*repo_, *services_.runner);
      held = std::unique_lock(*repository_lock);
      workspace_impl::remove_worktree(services_, *repo_, path_);
    }
    if (halyn_core::remove_tree(*services_.files, path_)) workspace_impl::note_made(path_, false);
  }
  // Only now may another workspace take the path.
  workspace_impl::release_path(path_);
}

halyn_core::Result<AgentWorkspace, WorkspaceError> provision(const WorkspaceConfig& config,
                                                             std::string_view agent_name,
                                                             WorkspaceServices services) {
  const std::filesystem::path root = workspace_impl::absolute_path(config.root);
  const std::filesystem::path base = root / sanitize(agent_name);

  if (config.mode == WorkspaceMode::directory) {
    workspace_impl::PathClaim claim{workspace_impl::claim_path(base)};
    const bool existed = services.files->stat_at(halyn_core::kWorkingDirectory, claim.path).has_value();
    if (auto made = halyn_core::create_directories(*services.files, claim.path); !made) {
      return halyn_core::fail(WorkspaceErrc::create_directory, claim.path.string(), made.error().message);
    }
    if (!existed) workspace_impl::note_made(claim.path, true);
    claim.kept = true;
    return AgentWorkspace(claim.path, std::nullopt, false, !existed, services);
  }

  const std::string revision = config.base_ref.value_or("HEAD");
  if (revision.empty() || revision.front() == '-') {
    return halyn_core::fail(WorkspaceErrc::invalid_revision, halyn_core::debug_quoted(revision));
  }
  const std::filesystem::path repo_dir = config.repo ? workspace_impl::absolute_path(*config.repo) : root;
  auto top = git_repo_root(repo_dir, *services.runner);
  if (!top) return halyn_core::fail(WorkspaceErrc::not_in_repository, repo_dir.string());
  std::error_code ec;
  const std::filesystem::path repository = std::filesystem::canonical(*top, ec);
  if (ec) {
    return halyn_core::fail(WorkspaceErrc::canonicalize_repository, top->string(),
                            workspace_impl::system_error_text(ec.value()));
  }
  if (auto made = halyn_core::create_directories(*services.files, root); !made) {
    return halyn_core::fail(WorkspaceErrc::create_base, root.string(), made.error().message);
  }

  workspace_impl::PathClaim claim{workspace_impl::claim_path(base)};
  const std::filesystem::path& path = claim.path;
  auto repository_lock = repository_worktree_lock(repository, *services.runner);
  std::lock_guard held(*repository_lock);
  if (!workspace_impl::may_clear(services, path, repository)) {
    return halyn_core::fail(WorkspaceErrc::foreign_path, path.string());
  }
  workspace_impl::remove_worktree(services, repository, path);
  (void)run_git(repository, {"worktree", "prune"}, services);
  (void)halyn_core::remove_tree(*services.files, path);
  if (auto added = run_git(repository, {"worktree", "add", "--detach", path.string(), revision}, services); !added) {
    return std::unexpected(std::move(added.error()));
  }
  workspace_impl::note_made(path, true);
  claim.kept = true;
  return AgentWorkspace(path, repository, true, true, services);
}

// The jobs are named before they are awaited: GCC 12 frees a lambda with
// init-captures built inside the co_await expression twice.
boost::asio::awaitable<halyn_core::Result<AgentWorkspace, WorkspaceError>> provision_async(
    WorkspaceConfig config, std::string agent_name, WorkspaceServices services) {
  auto job = [config = std::move(config), agent_name = std::move(agent_name), services] {
    return provision(config, agent_name, services);
  };
  co_return co_await halyn_core::run_blocking(std::move(job));
}

boost::asio::awaitable<void> release_async(AgentWorkspace workspace) {
  auto job = [held = std::move(workspace)]() mutable { AgentWorkspace dropped(std::move(held)); };
  co_await halyn_core::run_blocking(std::move(job));
}

AgentSpec inject(const AgentWorkspace& workspace, AgentSpec spec) {
  spec.metadata.insert_or_assign("workspace",
                                 halyn_core::json::Json(halyn_core::to_utf8_lossy(workspace.path().string())));
  return spec;
}

std::string sanitize(std::string_view name) {
  if (name.empty()) return "agent";
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 1;
    const char32_t c = halyn_core::decode_utf8_at(name, at, length);
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += kept ? static_cast<char>(c) : '-';
    at += length;
  }
  return out;
}

void harden_git_command(halyn_core::ProcessSpec& spec) {
  spec.environment.set.insert_or_assign("GIT_NO_REPLACE_OBJECTS", "1");
  for (const char* argument : {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"}) {
    spec.argv.emplace_back(argument);
  }
}

std::optional<std::filesystem::path> git_repo_root(const std::filesystem::path& dir,
                                                   halyn_core::ProcessRunner& runner) {
  auto ran = runner.run_blocking(
      workspace_impl::git_spec(workspace_impl::absolute_path(dir), {"rev-parse", "--show-toplevel"}));
  if (!ran || !ran->status.success() || !halyn_core::is_utf8(ran->standard_output.bytes)) return std::nullopt;
  std::string_view top = halyn_core::trim_whitespace(ran->standard_output.bytes);
  if (top.empty()) return std::nullopt;
  return std::filesystem::path(std::string(top));
}

std::shared_ptr<std::mutex> repository_worktree_lock(const std::filesystem::path& repo,
                                                     halyn_core::ProcessRunner& runner) {
  const std::filesystem::path key = workspace_impl::git_common_dir(runner, workspace_impl::absolute_path(repo))
                                        .value_or(workspace_impl::canonical(repo).value_or(repo));
  static std::mutex table_mutex;
  static auto* table = new std::map<std::string, std::shared_ptr<std::mutex>>;
  std::lock_guard lock(table_mutex);
  auto& slot = (*table)[key.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

halyn_core::Result<void, WorkspaceError> run_git(const std::filesystem::path& repo, std::vector<std::string> arguments,
                                                 WorkspaceServices services) {
  using namespace std::chrono_literals;
  const std::filesystem::path dir = workspace_impl::absolute_path(repo);
  for (int attempt = 0;; ++attempt) {
    auto ran = services.runner->run_blocking(workspace_impl::git_spec(dir, arguments));
    if (!ran) {
      const auto& error = ran.error();
      if (error.kind == halyn_core::ProcessErrc::timed_out) {
        return halyn_core::fail(WorkspaceErrc::git_failed, halyn_core::debug_quoted_list(arguments), kGitTimedOut);
      }
      auto failure = halyn_core::make_error(
          halyn_core::is_start_failure(error.kind) ? WorkspaceErrc::git_not_started : WorkspaceErrc::git_failed,
          halyn_core::debug_quoted_list(arguments),
          halyn_core::start_failure_text(error, halyn_core::ErrnoWording::with_number));
      return std::unexpected(std::move(failure.keep_cause(error)));
    }
    if (ran->status.success()) return {};
    std::string standard_error = halyn_core::into_utf8_lossy(std::move(ran->standard_error.bytes));
    if (attempt == 2 || !workspace_impl::lock_contention(standard_error)) {
      return halyn_core::fail(WorkspaceErrc::git_failed, halyn_core::debug_quoted_list(arguments),
                  halyn_core::trim_whitespace(standard_error));
    }
    halyn_core::sleep_blocking(*services.clock, (attempt + 1) * 25ms);
  }
}

}  // namespace halyn_multi
