#include "halyn/registry/managed_agents/checks.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stand_in_dir.hpp"

namespace agent_checks_test {

namespace fs = std::filesystem;
using namespace halyn_registry::managed_agents;
using halyn_testing::mode_of;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

constexpr std::string_view kScratchReason =
    "command lives under a world-writable scratch directory (/tmp, /private/tmp, /var/tmp, /dev/shm)";

// A tree outside the scratch prefixes: a tool with an execute bit, one
// without, a link to the first and a directory.
class CommandTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_.path() / "tool", "#!/bin/sh\n");
    fs::permissions(root_.path() / "tool", fs::perms(0755));
    write_file(root_.path() / "plain", "data\n");
    fs::permissions(root_.path() / "plain", fs::perms(0644));
    fs::create_symlink(root_.path() / "tool", root_.path() / "link");
    fs::create_directory(root_.path() / "dir");
  }
  std::string at(std::string_view name) const { return (root_.path() / name).string(); }

  ScratchDir root_{halyn_testing::stand_in_root()};
};

// The reason of the error, or empty for success.
std::string reason_of(const halyn_core::Result<void, SupervisorError>& result, std::string_view command) {
  if (result) return "";
  const std::string prefix = "invalid agent command: ";
  const std::string suffix = " ('" + std::string(command) + "')";
  const std::string& text = result.error().message;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return "unexpected text: " + text;
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

TEST_F(CommandTree, CommandChecksRunInOrderAndStopAtTheFirstBrokenRule) {
  const struct {
    std::string command;
    std::string_view reason;
  } cases[] = {
      {"", "command is empty"},
      {"bin/tool", "command must be an absolute path; PATH lookup is not allowed"},
      {"/usr/../bin/tool", "command path must not contain `..` segments"},
      {"/usr/bin/..", "command path must not contain `..` segments"},
      {"/usr/bin/..tool", "command file does not exist or is not readable"},
      {"/tmp/tool", kScratchReason},
      {"/private/tmp/x/tool", kScratchReason},
      {"/var/tmp/tool", kScratchReason},
      {"/dev/shm/tool", kScratchReason},
      {"/tmp", "command path is not a regular file"},
      {"/TMP/tool", "command file does not exist or is not readable"},
      {"/private/var/tmp/tool", "command file does not exist or is not readable"},
      {at("tool"), ""},
      {at("link"), ""},
      {at("plain"), "command file has no execute bit set"},
      {at("dir"), "command path is not a regular file"},
      {at("missing"), "command file does not exist or is not readable"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(validate_command(c.command), c.command), c.reason) << c.command;
}

TEST(AgentId, FollowsThePeerNameRule) {
  EXPECT_TRUE(validate_id("a_b-c"));
  const auto refused = validate_id("ab/c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SupervisorErrc::invalid_id);
  EXPECT_TRUE(refused.error().message.ends_with(": \"ab/c\""));
}

TEST_F(CommandTree, InterpreterSearchEndsAtTheFirstCandidateThatExists) {
  fs::create_directories(root_.path() / "a");
  fs::create_directories(root_.path() / "b");
  write_file(root_.path() / "a" / "py", "");
  fs::permissions(root_.path() / "a" / "py", fs::perms(0644));
  write_file(root_.path() / "b" / "py", "");
  fs::permissions(root_.path() / "b" / "py", fs::perms(0755));
  const std::string a = at("a");
  const std::string b = at("b");
  const struct {
    std::optional<std::string> path;
    std::string name;
    // The resolved path, or the error's text.
    std::string result;
    bool ok;
  } cases[] = {
      {b, "", "invalid agent command: interpreter name is empty ('')", false},
      {b, "bin/py",
       "invalid agent command: interpreter name must be a bare program name, not a path; pass paths via `command` "
       "('bin/py')",
       false},
      {b, "a\\py",
       "invalid agent command: interpreter name must be a bare program name, not a path; pass paths via `command` "
       "('a\\py')",
       false},
      {b, ".", "invalid agent command: interpreter name must not contain `..` segments ('.')", false},
      {b, "py..thon", "invalid agent command: interpreter name must not contain `..` segments ('py..thon')", false},
      {std::nullopt, "py", "invalid agent command: no $PATH set; cannot resolve interpreter ('py')", false},
      {"", "py", "invalid agent command: interpreter not found on $PATH ('py')", false},
      {"::" + b + ":", "py", b + "/py", true},
      {a + ":" + b, "py",
       "invalid agent command: command file has no execute bit set ('" + a + "/py')", false},
      {at("missing") + ":" + b, "py", b + "/py", true},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    const auto resolved = resolve_interpreter(c.name);
    ASSERT_EQ(resolved.has_value(), c.ok) << c.name << " " << c.path.value_or("(unset)");
    EXPECT_EQ(c.ok ? *resolved : resolved.error().message, c.result);
  }
}

TEST_F(CommandTree, RelativeEntryGivesARelativeCandidateThatFailsTheCheck) {
  const fs::path previous = fs::current_path();
  fs::current_path(root_.path());
  fs::create_directories("rel");
  write_file("rel/py", "");
  fs::permissions("rel/py", fs::perms(0755));
  const auto resolved = [] {
    ScopedEnv path("PATH", "rel");
    return resolve_interpreter("py");
  }();
  fs::current_path(previous);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message,
            "invalid agent command: command must be an absolute path; PATH lookup is not allowed ('rel/py')");
}

TEST(PrivateFile, RepairSetsOwnerOnlyModeAndRefusesWhatIsNotARegularFile) {
  ScratchDir dir;
  EXPECT_TRUE(repair_private_file(dir.path() / "missing"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  write_file(dir.path() / "file", "{}");
  fs::permissions(dir.path() / "file", fs::perms(0644));
  EXPECT_TRUE(repair_private_file(dir.path() / "file"));
  EXPECT_EQ(mode_of(dir.path() / "file") & 0777, 0600U);

  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_directory(dir.path() / "dir");
  for (const char* name : {"link", "dir"}) {
    const auto refused = repair_private_file(dir.path() / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message,
              "supervisor I/O error: private manifest is not a regular file: " + (dir.path() / name).string());
  }
}

TEST(PrivateDirectory, CreatesTheChainAndSetsTheModeOfWhatALinkNames) {
  ScratchDir dir;
  EXPECT_TRUE(ensure_private_directory(dir.path() / "a" / "b"));
  EXPECT_EQ(mode_of(dir.path() / "a" / "b") & 0777, 0700U);

  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "open", fs::perms(0755));
  EXPECT_TRUE(ensure_private_directory(dir.path() / "open"));
  EXPECT_EQ(mode_of(dir.path() / "open") & 0777, 0700U);

  fs::create_directory(dir.path() / "target");
  fs::permissions(dir.path() / "target", fs::perms(0755));
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "via");
  EXPECT_TRUE(ensure_private_directory(dir.path() / "via"));
  EXPECT_EQ(mode_of(dir.path() / "target") & 0777, 0700U);

  write_file(dir.path() / "file", "");
  const auto refused = ensure_private_directory(dir.path() / "file" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SupervisorErrc::io);
}

}  // namespace agent_checks_test
