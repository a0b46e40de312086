// A scratch repository made with the real git, for the tests of agent
// workspaces and of the patterns that provision them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyn/core/process.hpp"
#include "halyn/multi/workspace.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace multi_test_support {

// A scratch directory holding a repository with one commit, and git kept
// away from every configuration of the user and the system.
class GitRepo {
 public:
  GitRepo() {
    std::filesystem::create_directories(repo);
    git({"init", "-q"});
    std::ofstream(repo / "README") << "hello\n";
    git({"add", "README"});
    git({"commit", "-q", "-m", "init"});
  }

  // Runs git in the repository; its standard output.
  std::string git(std::vector<std::string> arguments) const {
    halyn_core::ProcessSpec spec;
    spec.argv = {"git", "-C", repo.string()};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->standard_error.bytes : ran.error().message);
    return ran ? ran->standard_output.bytes : "";
  }

  bool lists_worktree(const std::filesystem::path& path) const {
    return git({"worktree", "list", "--porcelain"}).find("worktree " + path.string() + "\n") != std::string::npos;
  }

  halyn_multi::WorkspaceConfig worktrees_under(const std::string& root) const {
    return halyn_multi::WorkspaceConfig{.root = scratch / root, .repo = repo, .mode = halyn_multi::WorkspaceMode::git_worktree};
  }

  halyn_testing::ScratchDir scratch;
  const std::filesystem::path repo = std::filesystem::canonical(scratch.path()) / "repo";

 private:
  halyn_testing::ScopedEnv home_{"HOME", scratch.path().string().c_str()};
  halyn_testing::ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  halyn_testing::ScopedEnv author_{"GIT_AUTHOR_NAME", "Test"};
  halyn_testing::ScopedEnv author_email_{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
  halyn_testing::ScopedEnv committer_{"GIT_COMMITTER_NAME", "Test"};
  halyn_testing::ScopedEnv committer_email_{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
};

}  // namespace multi_test_support
