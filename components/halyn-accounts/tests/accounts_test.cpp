// The accounts listing and the settings pane against doubles of swift and
// open (tests/support/fake_macos_tool.py), through the real process layer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/accounts/accounts.hpp"
#include "halyn/accounts/swift_environment.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace accounts_test {

namespace json = halyn_core::json;
using halyn_accounts::AccountInfo;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

// The swift double and a temporary directory of the test's own (where the
// module caches are).
struct Fixture {
  FakeMacosTool swift{"swift"};
  ScratchDir temporary;
  ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
};

// The script is compiled in from its file, byte for byte.
TEST(AccountsScript, IsItsFileByteForByte) {
  const auto file = std::filesystem::path(HALYN_SOURCE_DIR) / "components" / "halyn-accounts" / "src" / "scripts" /
                    "accounts.swift";
  EXPECT_EQ(halyn_accounts::kAccountsScript, halyn_testing::read_file(file));
  EXPECT_TRUE(halyn_accounts::kAccountsScript.starts_with("import Foundation\nimport EventKit\nimport Contacts\n"));
  EXPECT_TRUE(halyn_accounts::kAccountsScript.ends_with("FileHandle.standardOutput.write(data)\n"));
}

std::string listed_or_error() {
  auto listing = halyn_accounts::list();
  if (!listing) return "error: " + listing.error().message;
  return json::write(*listing);
}

TEST(AccountsList, TheScriptRunsWithTheModuleCachesAndItsReplyIsRead) {
  Fixture f;
  f.swift.script(R"([{"log_env":["SWIFT_MODULE_CACHE_PATH","CLANG_MODULE_CACHE_PATH"],"stdout":)"
                 R"("{\"available\":true,\"provider\":\"apple_internet_accounts\",\"accounts\":[)"
                 R"({\"id\":\"A1\",\"provider\":\"icloud\",\"label\":\"iCloud\",\"identifier\":\"A1\",)"
                 R"(\"capabilities\":[\"calendar\",\"contacts\",\"reminders\"],\"authenticated\":true},)"
                 R"({\"id\":\"Work\",\"provider\":\"caldav\",\"label\":\"Work\",\"authenticated\":true}],)"
                 R"(\"reason\":\"Contacts access not granted\"}"}])");
  EXPECT_EQ(listed_or_error(),
            R"({"available":true,"provider":"apple_internet_accounts","accounts":[)"
            R"({"id":"A1","provider":"icloud","label":"iCloud","identifier":"A1",)"
            R"("capabilities":["calendar","contacts","reminders"],"authenticated":true},)"
            R"({"id":"Work","provider":"caldav","label":"Work","identifier":null,"capabilities":[],)"
            R"("authenticated":true}],"reason":"Contacts access not granted"})");
  auto log = f.swift.log();
  ASSERT_EQ(log.size(), 1u);
  auto run = *json::read<json::Json>(log[0]);
  EXPECT_EQ(run["argv"], (json::Json{"-e", std::string(halyn_accounts::kAccountsScript)}));
  EXPECT_EQ(run["stdin"], "");
  EXPECT_EQ(run["env"]["SWIFT_MODULE_CACHE_PATH"], (f.temporary.path() / "halyn-swift-module-cache").string());
  EXPECT_EQ(run["env"]["CLANG_MODULE_CACHE_PATH"], (f.temporary.path() / "halyn-clang-module-cache").string());
}

TEST(AccountsList, FailuresOfTheScriptSayWhatWentWrong) {
  struct Case {
    const char* answer;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"stderr":"  compile error\n","exit":1})",
       "error: accounts backend failed: internet accounts swift failed: compile error"},
      {R"({"stderr":"x","signal":9})", "error: accounts backend failed: internet accounts swift failed: x"},
      {R"({"stdout":"nope"})",
       "error: accounts backend failed: internet accounts json: expected ident at line 1 column 2"},
      {R"({"stdout":"{\"available\":true}"})",
       "error: accounts backend failed: internet accounts json: missing field `accounts` at line 1 column 18"},
      {R"({"stdout":"{\"available\":true,\"accounts\":[{\"id\":\"a\"}]}"})",
       "error: accounts backend failed: internet accounts json: missing field `provider` at line 1 column 40"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.swift.script(fmt::format("[{}]", c.answer));
    EXPECT_EQ(listed_or_error(), c.expected) << c.answer;
  }
}

TEST(AccountsList, AScriptPastItsDeadlineIsStopped) {
  Fixture f;
  ScopedEnv deadline("HALYN_TEST_CHILD_DEADLINE_MS", "300");
  f.swift.script(R"([{"sleep":60}])");
  EXPECT_EQ(listed_or_error(), "error: accounts backend failed: internet accounts swift timed out after 300ms");
  for (const auto& line : f.swift.log()) {
    // The group is killed as the run ends; its members leave a moment later.
    const auto pid = (*json::read<json::Json>(line))["pid"].get<pid_t>();
    EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_core::process_group_is_empty(pid); }));
  }
}

TEST(AccountsList, AModuleCacheThatIsNotThisUsersIsRefused) {
  Fixture f;
  ScratchDir elsewhere(f.swift.dir().path());
  std::filesystem::create_directory_symlink(elsewhere.path(), f.temporary.path() / "halyn-clang-module-cache");
  const std::string planted = (f.temporary.path() / "halyn-clang-module-cache").string();
  EXPECT_EQ(listed_or_error(), fmt::format("error: accounts backend failed: helper cache: {} is not a private "
                                           "directory owned by the current user",
                                           planted));
  EXPECT_TRUE(f.swift.log().empty());
}

TEST(SwiftEnvironment, ACacheDirectoryMustBeThisUsersOwnDirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "mine");
  std::filesystem::create_directory(dir / "theirs");
  std::filesystem::create_directory_symlink(dir / "mine", dir / "link");
  halyn_testing::write_file(dir / "file", "x");
  const bool can_chown = ::chown((dir / "theirs").c_str(), 65534, 65534) == 0;
  struct Case {
    std::string name;
    bool passes;
  };
  std::vector<Case> cases = {{"mine", true}, {"missing", true}, {"link", false}, {"file", false}};
  if (can_chown) cases.push_back({"theirs", false});
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_accounts::swift::check_private_directory(dir / c.name).has_value(), c.passes) << c.name;
  }
}

TEST(AccountsList, WithoutTheInterpreterTheStartFailureNamesIt) {
  if (std::filesystem::exists("/usr/bin/swift")) GTEST_SKIP() << "this system has swift";
  ScratchDir temporary;
  ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  ScopedEnv no_double("HALYN_TEST_SWIFT_TOOL", nullptr);
  EXPECT_EQ(listed_or_error(), "error: accounts backend failed: swift: No such file or directory (os error 2)");
}

TEST(OpenSettings, OpenIsFoundOnThePathAndOnlyItsStartCounts) {
  FakeMacosTool open("open");
  {
    ScopedEnv path("PATH", open.dir().path().string());
    open.script(R"([{"exit":1}])");
    EXPECT_TRUE(halyn_accounts::open_settings().has_value());
    auto log = open.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ((*json::read<json::Json>(log[0]))["argv"], (json::Json{std::string(halyn_accounts::kSettingsPane)}));
  }
  {
    ScopedEnv path("PATH", open.dir().path().string());
    ScopedEnv deadline("HALYN_TEST_CHILD_DEADLINE_MS", "250");
    open.script(R"([{"sleep":60}])");
    auto timed_out = halyn_accounts::open_settings();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "accounts backend failed: open timed out after 250ms");
  }
  ScratchDir empty;
  ScopedEnv path("PATH", empty.path().string());
  auto missing = halyn_accounts::open_settings();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "accounts backend failed: open: No such file or directory (os error 2)");
}

}  // namespace accounts_test
