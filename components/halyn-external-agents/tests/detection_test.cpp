#include "halyn/external_agents/detection.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/core/text.hpp"

namespace detection_test {

using namespace halyn_external_agents;
using namespace std::chrono_literals;
using agents_fixtures::executable;
using agents_fixtures::FakeServices;
using agents_fixtures::run;
using agents_fixtures::write_file;
using halyn_core::ScriptedRun;

constexpr const char* kKilled =
    "killed by signal 9 \u2014 binary was killed at exec; on macOS this is usually Gatekeeper quarantine (check "
    "`xattr -l <path>` for com.apple.quarantine)";

std::vector<ExternalAgentSpec> detect_on(FakeServices& services, const std::string& path_var,
                                         const std::filesystem::path& home) {
  return run(detect_with_paths_filtered(path_var, home, {}, services.probes()));
}

// What one search-path entry holds under the name "codex".
enum class Entry { executable, no_exec_bit, directory, dangling_link };

ScriptedRun output(std::string text) { return ScriptedRun{.standard_output = std::move(text)}; }
ScriptedRun exits(int code) { return ScriptedRun{.status = {.code = code}}; }
ScriptedRun killed(int signal) { return ScriptedRun{.status = {.code = -1, .signal = signal}}; }

TEST(Detection, CandidatesAreTriedInOrderUntilOneAnswers) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<ScriptedRun> answers;
    std::size_t runs;
    std::size_t chosen;
    std::optional<std::string> version;
    std::optional<std::string> failure;  // unusable, with this message before " at <path>"
  };
  ScriptedRun hangs = output("codex 1.0");
  hangs.delay = 2100ms;
  ScriptedRun slow = output("codex 1.0");
  slow.delay = 1900ms;
  ScriptedRun refused{.error = halyn_core::make_error(halyn_core::ProcessErrc::program_not_runnable, "x", "y")
                                   .keep_errno(EACCES)};
  const Entry x = Entry::executable;
  const std::vector<Case> cases = {
      {"no +x bit, then a working one", {Entry::no_exec_bit, x}, {output("codex-cli 0.46.0\n")}, 1, 1, "0.46.0", {}},
      {"exit 1, then a directory", {x, Entry::directory}, {exits(1)}, 1, 0, {}, {}},
      {"blank output", {x, x}, {output(" \n\t"), output(" ")}, 2, 0, {}, {}},
      {"no output", {x, x}, {output(""), output("")}, 2, 0, {}, {}},
      {"output not UTF-8", {x, x}, {output("\xff 1.0"), output("")}, 2, 0, {}, {}},
      {"a hang past 2 s", {x, x}, {hangs, exits(1)}, 2, 0, {}, {}},
      {"slow within 2 s", {x, x}, {slow}, 1, 0, "1.0", {}},
      {"a signal other than 9", {x, x}, {killed(SIGTERM), exits(1)}, 2, 0, {}, {}},
      {"output without digits", {x, x}, {output("codex")}, 1, 0, {}, {}},
      {"killed by signal 9", {x}, {killed(SIGKILL)}, 1, 0, {}, kKilled},
      {"cannot execute", {x}, {refused}, 1, 0, {}, "cannot execute: Permission denied"},
      {"the first failure is kept", {Entry::no_exec_bit, Entry::directory}, {}, 0, 0, {},
       "file is not executable (no +x bit)"},
      {"not a regular file", {Entry::directory}, {}, 0, 0, {}, "not a regular file"},
      {"a dangling link", {Entry::dangling_link}, {}, 0, 0, {},
       "dangling symlink \u2014 the target no longer exists (No such file or directory); an app bundle it pointed "
       "into was probably moved or updated"},
      {"a failure, then a fallback", {Entry::no_exec_bit, x}, {exits(2)}, 1, 1, {}, {}},
      {"a failure, then a signal 9, then a fallback", {Entry::directory, x, x}, {killed(SIGKILL), exits(1)}, 2, 2,
       {}, {}},
  };
  for (const Case& c : cases) {
    agents_fixtures::CleanEnvironment clean;
    auto root = agents_fixtures::tree();
    FakeServices services;
    for (const ScriptedRun& answer : c.answers) services.runner.script(answer);
    std::string path_var;
    std::vector<std::filesystem::path> candidates;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const auto file = root.path() / ("d" + std::to_string(i)) / "codex";
      std::filesystem::create_directories(file.parent_path());
      switch (c.entries[i]) {
        case Entry::executable: executable(file); break;
        case Entry::no_exec_bit: write_file(file, "", 0644); break;
        case Entry::directory: std::filesystem::create_directory(file); break;
        case Entry::dangling_link: std::filesystem::create_symlink(root.path() / "gone", file); break;
      }
      candidates.push_back(file);
      path_var += (i ? ":" : "") + file.parent_path().string();
    }
    auto specs = detect_on(services, path_var, root.path());
    ASSERT_EQ(specs.size(), 1u) << c.name;
    const ExternalAgentSpec& spec = specs[0];
    EXPECT_EQ(services.runner.seen().size(), c.runs) << c.name;
    EXPECT_EQ(spec.id, "codex");
    EXPECT_EQ(spec.binary_path, candidates[c.chosen]) << c.name;
    EXPECT_EQ(spec.version, c.version) << c.name;
    EXPECT_EQ(spec.detected_at, services.now());
    if (!c.failure) {
      EXPECT_TRUE(std::holds_alternative<Runnable>(spec.execution)) << c.name;
      EXPECT_EQ(spec.health, std::nullopt) << c.name;
      continue;
    }
    const std::string reason = *c.failure + " at " + candidates[c.chosen].string();
    ASSERT_TRUE(std::holds_alternative<Unusable>(spec.execution)) << c.name;
    EXPECT_EQ(std::get<Unusable>(spec.execution), (Unusable{.reason = reason, .checked_at = services.now()}));
    ASSERT_TRUE(spec.health) << c.name;
    EXPECT_EQ(write_health(*spec.health),
              write_health(ExternalAgentHealth{.id = "codex",
                                               .status = HealthStatus::not_executable,
                                               .details = {{"binary_path", candidates[c.chosen].string()}},
                                               .reason = reason,
                                               .checked_at = services.now()}));
    EXPECT_TRUE(is_not_executable(spec));
  }
}

TEST(Detection, ProbesRunTheToolWithItsVersionArguments) {
  agents_fixtures::CleanEnvironment clean;
  halyn_testing::ScopedEnv silent("MSWEA_SILENT_STARTUP", "1");
  auto root = agents_fixtures::tree();
  FakeServices services;
  const auto real = executable(root.path() / "install" / "mini-swe-agent");
  const auto link = root.path() / "bin" / "mini-swe-agent";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(real, link);
  services.answer("Usage: mini-swe-agent version 1.9.1\n");
  auto specs = detect_on(services, link.parent_path().string(), root.path());
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].id, "mini-swe-agent");
  EXPECT_EQ(specs[0].version, "1.9.1");
  EXPECT_EQ(specs[0].binary_path, link);
  auto seen = services.runner.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The link's name as argument zero; its target is the file executed.
  EXPECT_EQ(seen[0].argv, (std::vector<std::string>{link.string(), "--help"}));
  EXPECT_EQ(seen[0].program, real);
  EXPECT_FALSE(seen[0].environment.contains("MSWEA_SILENT_STARTUP"));
  EXPECT_EQ(seen[0].environment["MSWEA_GLOBAL_CONFIG_DIR"],
            (std::filesystem::temp_directory_path() / "halyn-mini-swe-agent-probe").string());
  EXPECT_EQ(base_command(real).program, real);
}

TEST(Detection, SearchPathCandidates) {
  auto root = agents_fixtures::tree();
  const auto a = executable(root.path() / "a" / "codex");
  const auto b = executable(root.path() / "b" / "codex");
  std::filesystem::create_directories(root.path() / "c");
  std::filesystem::create_directories(root.path() / "d");
  std::filesystem::create_symlink(a, root.path() / "c" / "codex");
  std::filesystem::create_symlink(root.path() / "gone", root.path() / "d" / "codex");
  auto dir = [&](const char* name) { return (root.path() / name).string(); };
  struct Case {
    std::string path_var;
    std::vector<std::string> prefixes;
    std::vector<std::filesystem::path> candidates;
  };
  const std::vector<Case> cases = {
      {dir("a") + "::" + dir("b"), {}, {a, b}},
      {":" + dir("missing") + ":", {}, {}},
      // Links in two entries to one file: the first entry's path.
      {dir("c") + ":" + dir("a"), {}, {root.path() / "c" / "codex"}},
      // A dangling link stays a candidate.
      {dir("d"), {}, {root.path() / "d" / "codex"}},
      {dir("a") + ":" + dir("b"), {dir("b") + "/"}, {a}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_candidates("codex", c.path_var, c.prefixes), c.candidates) << c.path_var;

  // An empty entry is not the working directory.
  const auto here = std::filesystem::current_path() / "halyn-cwd-candidate";
  executable(here);
  EXPECT_EQ(resolve_candidates("halyn-cwd-candidate", "::", {}), std::vector<std::filesystem::path>{});
  std::filesystem::remove(here);
}

TEST(Detection, ScratchPrefixesHideOnlySearchPathCandidates) {
  agents_fixtures::CleanEnvironment clean;
  halyn_testing::ScratchDir scratch("/tmp");
  auto home = agents_fixtures::tree();
  const auto tool = executable(scratch.path() / "codex");
  FakeServices services;
  services.answer("codex-cli 0.46.0");
  EXPECT_TRUE(run(detect_with_paths(scratch.path().string(), home.path(), services.probes())).empty());
  halyn_testing::ScopedEnv pin("HALYN_CODEX_BIN", tool.string());
  auto specs = run(detect_with_paths(scratch.path().string(), home.path(), services.probes()));
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].binary_path, tool);
  EXPECT_EQ(specs[0].version, "0.46.0");
  EXPECT_EQ(services.runner.seen().size(), 1u);
}

// Each scratch prefix hides a tool found along the search path below it; the
// same directory with no prefix excluded gives the tool, so the prefix is
// what hides it. A prefix whose directory this machine lacks skips.
class ScratchPrefix : public ::testing::TestWithParam<const char*> {};

TEST_P(ScratchPrefix, HidesASearchPathToolBelowIt) {
  const std::filesystem::path base = GetParam();
  std::error_code error;
  if (!std::filesystem::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable " << base << " on this machine";
  }
  halyn_testing::ScratchDir scratch(base);  // a scratch prefix under test
  const auto tool = executable(scratch.path() / "codex");
  EXPECT_EQ(resolve_candidates("codex", scratch.path().string(), {}), std::vector<std::filesystem::path>{tool});
  EXPECT_TRUE(resolve_candidates("codex", scratch.path().string(), production_scratch_prefixes()).empty());
}

INSTANTIATE_TEST_SUITE_P(Detection, ScratchPrefix,
                         ::testing::Values("/tmp", "/private/tmp", "/var/tmp", "/dev/shm"));

TEST(Detection, PinningVariables) {
  agents_fixtures::CleanEnvironment clean;
  EXPECT_EQ(pin_env_var("claude-code"), "HALYN_CLAUDE_CODE_BIN");
  EXPECT_EQ(pin_env_var("mini-swe-agent"), "HALYN_MINI_SWE_AGENT_BIN");
  struct Case {
    std::optional<std::string> value;
    std::optional<std::filesystem::path> pinned;
  };
  const std::vector<Case> cases = {
      {" /opt/codex\t", "/opt/codex"}, {"   ", std::nullopt}, {std::nullopt, std::nullopt},
      {"bin/codex", "bin/codex"},      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    halyn_testing::ScopedEnv pin("HALYN_CODEX_BIN", c.value);
    EXPECT_EQ(pinned_binary("codex"), c.pinned) << c.value.value_or("(unset)");
  }
}

TEST(Detection, APinnedPathIsReportedWithItsVariable) {
  agents_fixtures::CleanEnvironment clean;
  auto root = agents_fixtures::tree();
  executable(root.path() / "bin" / "codex");
  struct Case {
    std::string pin;
    std::optional<std::string> reason;  // none: the search path's tool is used
  };
  const std::vector<Case> cases = {
      {"   ", std::nullopt},
      {"/nonexistent", "cannot stat: No such file or directory (pinned by $HALYN_CODEX_BIN) at /nonexistent"},
      {" " + root.path().string() + " ",
       "not a regular file (pinned by $HALYN_CODEX_BIN) at " + root.path().string()},
  };
  for (const Case& c : cases) {
    halyn_testing::ScopedEnv pin("HALYN_CODEX_BIN", c.pin);
    FakeServices services;
    services.answer("codex-cli 0.46.0");
    auto specs = detect_on(services, (root.path() / "bin").string(), root.path());
    ASSERT_EQ(specs.size(), 1u) << c.pin;
    if (!c.reason) {
      EXPECT_EQ(specs[0].binary_path, root.path() / "bin" / "codex");
      continue;
    }
    EXPECT_EQ(services.runner.seen().size(), 0u);
    ASSERT_TRUE(std::holds_alternative<Unusable>(specs[0].execution)) << c.pin;
    EXPECT_EQ(std::get<Unusable>(specs[0].execution).reason, *c.reason);
    ASSERT_TRUE(specs[0].health);
    EXPECT_EQ(specs[0].health->status, HealthStatus::not_executable);
    EXPECT_EQ(specs[0].health->reason, *c.reason);
    EXPECT_EQ(specs[0].health->details["binary_path"], halyn_core::trim_whitespace(c.pin));
  }
}

TEST(Detection, NothingInstalledFindsNothing) {
  agents_fixtures::CleanEnvironment clean;
  auto root = agents_fixtures::tree();
  FakeServices services;
  EXPECT_TRUE(detect_on(services, root.path().string(), root.path()).empty());
  EXPECT_TRUE(detect_on(services, "", root.path()).empty());
}

TEST(Detection, HomeAndTime) {
  agents_fixtures::CleanEnvironment clean;
  EXPECT_EQ(home_dir(), std::nullopt);
  {
    halyn_testing::ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(home_dir(), std::filesystem::path("/profile"));
    halyn_testing::ScopedEnv home("HOME", "");
    EXPECT_EQ(home_dir(), std::filesystem::path(""));
  }
  // Without a home the sign-in probes look under "/", where no tool's files are.
  auto root = agents_fixtures::tree();
  executable(root.path() / "codex");
  FakeServices services;
  halyn_testing::ScopedEnv path("PATH", root.path().string());
  auto specs = run(detect(services.probes()));
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].auth_kind, AuthKind::unauthenticated);

  halyn_testing::ManualWallClock before(halyn_core::WallClock::time_point(-5s));
  EXPECT_EQ(now_secs(before), 0u);
  halyn_testing::ManualWallClock after(halyn_core::WallClock::time_point(1500ms));
  EXPECT_EQ(now_secs(after), 1u);
}

TEST(Detection, IsNotExecutable) {
  ExternalAgentSpec spec;
  EXPECT_FALSE(is_not_executable(spec));
  spec.health = ExternalAgentHealth{.status = HealthStatus::ready};
  EXPECT_FALSE(is_not_executable(spec));
  spec.health->status = HealthStatus::not_executable;
  EXPECT_TRUE(is_not_executable(spec));
  spec.health.reset();
  spec.execution = Unusable{.reason = "r"};
  EXPECT_TRUE(is_not_executable(spec));
}

}  // namespace detection_test
