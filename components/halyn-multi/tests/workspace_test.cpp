#include "halyn/multi/workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/fake_process_runner.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "git_repo.hpp"

namespace workspace_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halyn_core::FakeProcessRunner;
using halyn_core::ScriptedRun;
using multi_test_support::GitRepo;
using halyn_multi::AgentWorkspace;
using halyn_multi::WorkspaceConfig;
using halyn_multi::WorkspaceMode;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

AgentWorkspace provisioned(const WorkspaceConfig& config, const std::string& name) {
  auto made = halyn_multi::provision(config, name);
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(*made);
}

TEST(Sanitize, KeepsAsciiWordCharactersAndMakesEveryOtherCharacterOneHyphen) {
  struct Case {
    std::string name;
    std::string expected;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"My Agent/1", "My-Agent-1"},
           {"caf\u00e9", "caf-"},
           {"", "agent"},
           {"!!", "--"},
           {"a_b-C9", "a_b-C9"},
       }) {
    EXPECT_EQ(halyn_multi::sanitize(c.name), c.expected) << c.name;
  }
}

TEST(Provision, RefusesBadRevisionsBeforeAnyGitCallOrFileChange) {
  halyn_testing::ScratchDir scratch;
  struct Case {
    std::string base_ref;
    std::string expected;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", R"(invalid worktree revision "")"},
           {"-x", R"(invalid worktree revision "-x")"},
       }) {
    FakeProcessRunner runner;
    WorkspaceConfig config{.root = scratch / "ws", .base_ref = c.base_ref, .mode = WorkspaceMode::git_worktree};
    auto made = halyn_multi::provision(config, "a", {.runner = &runner});
    ASSERT_FALSE(made) << c.base_ref;
    EXPECT_EQ(made.error().message, c.expected);
    EXPECT_TRUE(runner.seen().empty());
    EXPECT_FALSE(fs::exists(scratch / "ws"));
  }
}

// A relative root is joined to the current directory, so no argument built
// from the configuration can reach git as an option.
TEST(Provision, HandsGitAbsolutePathsOnly) {
  FakeProcessRunner runner;
  auto made = halyn_multi::provision({.root = "-ws", .mode = WorkspaceMode::git_worktree}, "a", {.runner = &runner});
  const fs::path absolute = fs::current_path() / "-ws";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "git_worktree workspace requires " + absolute.string() + " to be inside a git repo");
  ASSERT_EQ(runner.seen().size(), 1u);
  const auto argv = runner.seen().front().argv;
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
            (std::vector<std::string>{"-C", absolute.string(), "rev-parse", "--show-toplevel"}));
  EXPECT_FALSE(fs::exists(absolute));
}

TEST(Provision, RefusesARootOutsideAnyRepositoryAndCreatesNothing) {
  GitRepo git;  // for the environment only
  const fs::path root = fs::canonical(git.scratch.path()) / "outside" / "ws";
  auto made = halyn_multi::provision({.root = root, .mode = WorkspaceMode::git_worktree}, "a");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "git_worktree workspace requires " + root.string() + " to be inside a git repo");
  EXPECT_FALSE(fs::exists(git.scratch / "outside"));
}

TEST(Provision, AddsADetachedWorktreeAndDroppingRemovesIt) {
  GitRepo git;
  fs::path path;
  {
    AgentWorkspace workspace = provisioned(git.worktrees_under("ws"), "w1");
    path = workspace.path();
    EXPECT_EQ(path, fs::canonical(git.scratch.path()) / "ws" / "w1");
    EXPECT_TRUE(workspace.is_worktree());
    EXPECT_EQ(workspace.repo(), git.repo);
    EXPECT_EQ(read_file(path / "README"), "hello\n");
    EXPECT_TRUE(git.lists_worktree(path));

    auto spec = halyn_multi::AgentSpec::make("w1", "p");
    spec.metadata.insert_or_assign("workspace", halyn_core::json::Json("earlier"));
    spec = halyn_multi::inject(workspace, std::move(spec));
    EXPECT_EQ(spec.metadata.at("workspace"), halyn_core::json::Json(path.string()));
  }
  EXPECT_FALSE(git.lists_worktree(path));
  EXPECT_FALSE(fs::exists(path));
}

TEST(Provision, ClearsAStaleWorktreeOrAnEmptyDirectoryLeftAtThePath) {
  struct Case {
    std::string name;
    bool stale_worktree;
  };
  for (const auto& c : std::initializer_list<Case>{{"a worktree from a run that crashed", true},
                                                   {"an empty directory", false}}) {
    GitRepo git;
    const fs::path path = fs::canonical(git.scratch.path()) / "ws" / "w1";
    if (c.stale_worktree) {
      git.git({"worktree", "add", "-q", "--detach", path.string()});
      write_file(path / "leftover.txt", "from a run that crashed\n");
    } else {
      fs::create_directories(path);
    }
    AgentWorkspace workspace = provisioned(git.worktrees_under("ws"), "w1");
    EXPECT_EQ(workspace.path(), path) << c.name;
    EXPECT_FALSE(fs::exists(path / "leftover.txt")) << c.name;
    EXPECT_TRUE(fs::exists(path / "README")) << c.name;
    EXPECT_TRUE(git.lists_worktree(path)) << c.name;
  }
}

// With no `repo`, the repository is `root` itself, so an agent named like a
// source directory must not cost the user that directory.
TEST(Provision, RefusesToRemoveADirectoryItDidNotMake) {
  GitRepo git;
  write_file(git.repo / "src" / "main.c", "int main() {}\n");
  auto made = halyn_multi::provision({.root = git.repo, .mode = WorkspaceMode::git_worktree}, "src");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "workspace path " + (git.repo / "src").string() +
                                      " exists and was not created by agent workspaces; refusing to remove it");
  EXPECT_EQ(read_file(git.repo / "src" / "main.c"), "int main() {}\n");
  EXPECT_FALSE(git.lists_worktree(git.repo / "src"));
}

TEST(DirectoryWorkspace, ReusesAnExistingDirectoryButRemovesOnlyOneItMade) {
  halyn_testing::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  write_file(root / "kept" / "notes.txt", "mine\n");
  struct Case {
    std::string name;
    bool existed;
  };
  for (const auto& c : std::initializer_list<Case>{{"kept", true}, {"fresh", false}}) {
    {
      AgentWorkspace workspace = provisioned({.root = root}, c.name);
      EXPECT_EQ(workspace.path(), root / c.name);
      EXPECT_FALSE(workspace.is_worktree());
      EXPECT_EQ(workspace.remove_on_drop(), !c.existed) << c.name;
      EXPECT_TRUE(fs::is_directory(root / c.name));
    }
    EXPECT_EQ(fs::exists(root / c.name), c.existed) << c.name;
  }
  EXPECT_EQ(read_file(root / "kept" / "notes.txt"), "mine\n");
}

TEST(RepositoryLock, IsOneObjectForEveryWorktreeAndSpellingOfARepository) {
  GitRepo git;
  GitRepo other;
  AgentWorkspace first = provisioned(git.worktrees_under("ws"), "w1");
  AgentWorkspace second = provisioned(git.worktrees_under("ws"), "w2");
  fs::create_symlink(git.repo, git.scratch / "link");

  auto lock = halyn_multi::repository_worktree_lock(git.repo);
  for (const fs::path& spelling : {first.path(), second.path(), git.repo / "." / ".." / "repo", git.scratch / "link"}) {
    EXPECT_EQ(halyn_multi::repository_worktree_lock(spelling), lock) << spelling;
  }
  EXPECT_NE(halyn_multi::repository_worktree_lock(other.repo), lock);
}

TEST(NameClash, NamesThatSanitiseAlikeGetTheirOwnPaths) {
  GitRepo git;
  const fs::path ws = fs::canonical(git.scratch.path()) / "ws";
  std::optional<AgentWorkspace> spaced = provisioned(git.worktrees_under("ws"), "a b");
  AgentWorkspace slashed = provisioned(git.worktrees_under("ws"), "a/b");
  EXPECT_EQ(spaced->path(), ws / "a-b");
  EXPECT_EQ(slashed.path(), ws / "a-b-2");
  write_file(slashed.path() / "work.txt", "in progress\n");

  spaced.reset();
  EXPECT_FALSE(fs::exists(ws / "a-b"));
  EXPECT_EQ(read_file(slashed.path() / "work.txt"), "in progress\n");
  EXPECT_TRUE(git.lists_worktree(slashed.path()));
}

TEST(Drop, RemovesAWorktreeWhoseDirectoryWasAlreadyDeleted) {
  GitRepo git;
  fs::path path;
  {
    AgentWorkspace workspace = provisioned(git.worktrees_under("ws"), "w1");
    path = workspace.path();
    fs::remove_all(path);
  }
  EXPECT_FALSE(git.lists_worktree(path));
  EXPECT_FALSE(fs::exists(path));
}

TEST(Drop, RemovesLinksWithoutTouchingTheirTargets) {
  halyn_testing::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  write_file(root / "outside" / "precious.txt", "keep\n");
  struct Case {
    std::string name;
    bool path_is_link;
  };
  for (const auto& c : std::initializer_list<Case>{{"link inside", false}, {"path is a link", true}}) {
    fs::path path;
    {
      AgentWorkspace workspace = provisioned({.root = root / "ws"}, "w");
      path = workspace.path();
      if (c.path_is_link) {
        fs::remove(path);
        fs::create_directory_symlink(root / "outside", path);
      } else {
        fs::create_directory_symlink(root / "outside", path / "escape");
      }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.name;
    EXPECT_EQ(read_file(root / "outside" / "precious.txt"), "keep\n") << c.name;
  }
}

const std::string kLockText = "fatal: Unable to create '/r/.git/index.lock': File exists.";

TEST(RunGit, RetriesOnlyLockContentionAndAtMostThreeTimes) {
  struct Case {
    std::string name;
    std::vector<ScriptedRun> script;
    std::size_t runs;
    std::optional<std::string> failure;
    std::chrono::nanoseconds slept;
  };
  const ScriptedRun locked{.status = {.code = 128}, .standard_error = kLockText + "\n"};
  const Case cases[] = {
      {"contended once", {locked}, 2, std::nullopt, 25ms},
      {"contended twice", {locked, locked}, 3, std::nullopt, 75ms},
      {"contended three times",
       {locked, locked, locked},
       3,
       R"(git ["worktree", "prune"] failed: )" + kLockText,
       75ms},
      {"other lock texts",
       {{.status = {.code = 1}, .standard_error = "error: could not lock config file"},
        {.status = {.code = 1}, .standard_error = "fatal: 'x' IS LOCKED"}},
       3,
       std::nullopt,
       75ms},
      {"a bad revision",
       {{.status = {.code = 128}, .standard_error = "fatal: invalid reference: nope\n"}},
       1,
       R"(git ["worktree", "prune"] failed: fatal: invalid reference: nope)",
       0ms},
      {"git cannot run",
       {{.error = halyn_core::make_error(halyn_core::ProcessErrc::program_not_runnable, "git",
                                         "No such file or directory")}},
       1,
       R"(git ["worktree", "prune"]: cannot run 'git': No such file or directory)",
       0ms},
      {"git hangs past its deadline", {{.delay = 1h}}, 1, R"(git ["worktree", "prune"] failed: timed out after 120s)",
       120s},
  };
  for (const Case& c : cases) {
    halyn_testing::ManualClock clock;
    FakeProcessRunner runner(clock);
    for (const ScriptedRun& run : c.script) runner.script(run);
    auto ran = halyn_multi::run_git("/r", {"worktree", "prune"}, {.runner = &runner, .clock = &clock});
    EXPECT_EQ(runner.seen().size(), c.runs) << c.name;
    EXPECT_EQ(clock.slept(), c.slept) << c.name;
    if (c.failure) {
      ASSERT_FALSE(ran) << c.name;
      EXPECT_EQ(ran.error().message, *c.failure) << c.name;
    } else {
      EXPECT_TRUE(ran) << c.name << ": " << ran.error().message;
    }
  }
}

TEST(RunGit, RunsHardenedGitWithTheDirectoryAndShowsArgumentsQuoted) {
  halyn_testing::ManualClock clock;
  FakeProcessRunner runner(clock);
  runner.script({.status = {.code = 1}, .standard_error = "  boom \n"});
  auto ran = halyn_multi::run_git("/r", {"a\"b", "\n"}, {.runner = &runner, .clock = &clock});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, R"(git ["a\"b", "\n"] failed: boom)");
  ASSERT_EQ(runner.seen().size(), 1u);
  const auto seen = runner.seen().front();
  EXPECT_EQ(seen.argv, (std::vector<std::string>{"git", "-c", "core.fsmonitor=false", "-c",
                                                 "core.hooksPath=/dev/null", "-C", "/r", "a\"b", "\n"}));
  EXPECT_EQ(seen.environment.at("GIT_NO_REPLACE_OBJECTS"), "1");
}

TEST(ProvisionAsync, ProvisionsAndReleasesOnTheBlockingPool) {
  GitRepo git;
  auto config = git.worktrees_under("ws");
  fs::path path = halyn_core::block_on([config]() -> boost::asio::awaitable<fs::path> {
    auto made = co_await halyn_multi::provision_async(config, "w1");
    if (!made) throw std::runtime_error(made.error().message);
    fs::path path = made->path();
    EXPECT_TRUE(fs::exists(path / "README"));
    co_await halyn_multi::release_async(std::move(*made));
    co_return path;
  }());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(git.lists_worktree(path));
}

}  // namespace workspace_test
