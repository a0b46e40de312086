// The work-contexts file: reading with every check, clearing the default,
// and replacing the file atomically (on the fault-injecting file system for
// the failures and the crash).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "halyn/auth/work_contexts.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace work_contexts_test {

using halyn_context::WorkContext;
using halyn_testing::ScopedEnv;
using namespace halyn_auth::work_contexts;

const WorkContext kDefault{"https://api.example.com", "acct-1", "org-1"};

const std::string kWithDefault =
    "{\n  \"schema\": 1,\n  \"default\": {\n    \"api_base\": \"https://api.example.com\",\n"
    "    \"account_id\": \"acct-1\",\n    \"organization_id\": \"org-1\"\n  }\n}\n";
const std::string kCleared = "{\n  \"schema\": 1\n}\n";

struct Home {
  halyn_testing::ScratchDir dir;
  ScopedEnv halyn_home{"HALYN_HOME", dir.path().string()};
  std::filesystem::path file() const { return dir.path() / "work-contexts.json"; }
  void write(const std::string& text) const { halyn_testing::write_file(file(), text); }
  std::string text() const { return halyn_testing::read_file(file()); }
};

bool equal_to(const WorkContext& given, const WorkContext& stored) { return stored == given; }
ContextPredicate equals(WorkContext given) {
  return [given = std::move(given)](const WorkContext& stored) { return equal_to(given, stored); };
}

std::string outcome(const WorkContextsResult<WorkContextsFile>& read) {
  if (!read) return read.error().message;
  return read->default_context ? "default " + *read->default_context->organization_id : "no default";
}

TEST(WorkContextsFile, ReadingChecksEachStepInOrder) {
  Home home;
  const std::string path = home.file().string();
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {kWithDefault, "default org-1"},
      {kCleared, "no default"},
      {R"({"schema":1,"default":null})", "no default"},
      {R"([1])", "no default"},
      {R"([1,{"api_base":"https://api.example.com","account_id":"a","organization_id":"o"}])", "default o"},
      {R"({"schema":2})", path + " has schema 2, this HALYN understands 1"},
      {R"({"schema":-1})", path + " is not a valid work-context file: "},
      {R"({"schema":1.5})", path + " is not a valid work-context file: "},
      {R"({"schema":4294967296})", path + " is not a valid work-context file: "},
      {R"({"schema":1,"extra":true})", path + " is not a valid work-context file: "},
      {R"({"schema":1,"default":null,"default":null})", path + " is not a valid work-context file: "},
      {R"({})", path + " is not a valid work-context file: "},
      {"", path + " is not a valid work-context file: "},
      {R"({"schema":2,"default":{"api_base":"bad","account_id":"a"}})", path + " has schema 2, this HALYN understands 1"},
      {R"({"schema":1,"default":{"api_base":"https://api.example.com","account_id":"a"}})",
       path + " names a default with no organization; a default org must name one"},
      {R"({"schema":1,"default":{"api_base":"https://api.example.com/","account_id":"a","organization_id":"o"}})",
       path + " names an invalid default context: credential context requires a canonical authority and account"},
      {R"({"schema":1,"default":{"api_base":"https://api.example.com","account_id":"a","organization_id":"o/p"}})",
       path + " names an invalid default context: credential context requires a canonical organization id"},
  };
  for (const Case& c : cases) {
    home.write(c.text);
    std::string got = outcome(read_file());
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.text << "\n" << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(WorkContextsFile, AMissingFileHasNoDefaultAndClearingCreatesNone) {
  Home home;
  EXPECT_EQ(outcome(read_file()), "no default");
  EXPECT_EQ(forget_default_if(equals(kDefault)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home.file()));
}

TEST(WorkContextsFile, WithoutAStateRootReadingFailsAndClearingDoesNothing) {
  ScopedEnv halyn_home("HALYN_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  EXPECT_EQ(outcome(read_file()), "HALYN state root is unavailable (no HALYN_HOME and no home directory)");
  EXPECT_EQ(work_contexts_path().error().message,
            "HALYN state root is unavailable (no HALYN_HOME and no home directory)");
  EXPECT_EQ(forget_default_if(equals(kDefault)), std::nullopt);
}

TEST(WorkContextsFile, ClearingAnEqualDefaultLeavesOnlyTheSchemaWithMode0600) {
  Home home;
  home.write(kWithDefault);
  ::chmod(home.file().c_str(), 0644);
  EXPECT_EQ(forget_default_if(equals(kDefault)), kDefault);
  EXPECT_EQ(home.text(), kCleared);
  EXPECT_EQ(halyn_testing::mode_of(home.file()), 0600u);
  EXPECT_EQ(home.dir.entries(), std::vector<std::string>{"work-contexts.json"});
  EXPECT_EQ(forget_default_if(equals(kDefault)), std::nullopt);  // nothing left to clear
}

TEST(WorkContextsFile, ADefaultThatDiffersInAnyByteIsKeptAndTheFileUntouched) {
  const WorkContext others[] = {
      {"https://api.example.com/", "acct-1", "org-1"},
      {"https://API.example.com", "acct-1", "org-1"},
      {"https://api.example.com", "ACCT-1", "org-1"},
      {"https://api.example.com", "acct-1", "org-1 "},
      {"https://api.example.com", "acct-1", std::nullopt},
  };
  for (const WorkContext& other : others) {
    Home home;
    home.write(kWithDefault);
    struct stat before {};
    ::stat(home.file().c_str(), &before);
    EXPECT_EQ(forget_default_if(equals(other)), std::nullopt) << other.api_base;
    struct stat after {};
    ::stat(home.file().c_str(), &after);
    EXPECT_EQ(home.text(), kWithDefault);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
}

TEST(WorkContextsFile, AnInvalidFileIsReportedAndKept) {
  Home home;
  home.write(R"({"schema":2})");
  auto cleared = forget_default_if(equals(kDefault));
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().kind, WorkContextsErrc::unsupported_schema);
  EXPECT_EQ(home.text(), R"({"schema":2})");
}

TEST(WorkContextsFile, AFailedRenameReportsTheReplacementAndLeavesNoTemporaryFile) {
  Home home;
  home.write(kWithDefault);
  halyn_core::FaultInjectionFileSystem fs(home.dir.path());
  fs.inject({.call = halyn_core::FsCall::rename, .error = EXDEV});
  auto cleared = forget_default_if(equals(kDefault), fs);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "replace " + home.file().string() + ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(cleared.error().os_errno(), EXDEV);
  EXPECT_EQ(home.text(), kWithDefault);
  EXPECT_EQ(home.dir.entries(), std::vector<std::string>{"work-contexts.json"});
}

TEST(WorkContextsFile, AFailedTemporaryWriteNamesTheTemporaryFile) {
  Home home;
  halyn_core::FaultInjectionFileSystem fs(home.dir.path());
  fs.inject({.call = halyn_core::FsCall::write, .error = ENOSPC});
  auto written = write_file(WorkContextsFile{.default_context = kDefault}, fs);
  ASSERT_FALSE(written);
  const std::string prefix = "write " + (home.dir.path() / ".work-contexts.json.").string();
  EXPECT_TRUE(written.error().message.starts_with(prefix)) << written.error().message;
  EXPECT_TRUE(written.error().message.ends_with(".tmp: No space left on device (os error 28)")) << written.error().message;
  EXPECT_TRUE(home.dir.entries().empty());
}

TEST(WorkContextsFile, AClearedDefaultSurvivesACrash) {
  Home home;
  home.write(kWithDefault);
  halyn_core::FaultInjectionFileSystem fs(home.dir.path());
  EXPECT_EQ(forget_default_if(equals(kDefault), fs), kDefault);
  fs.crash();
  EXPECT_EQ(home.text(), kCleared);
}

TEST(WorkContextsFile, WritingCreatesTheStateRootAndReadsBack) {
  halyn_testing::ScratchDir dir;
  ScopedEnv halyn_home("HALYN_HOME", (dir.path() / "a" / "b").string());
  WorkContextsFile file{.default_context = kDefault};
  ASSERT_TRUE(write_file(file));
  EXPECT_EQ(halyn_testing::read_file(dir.path() / "a" / "b" / "work-contexts.json"), kWithDefault);
  EXPECT_EQ(read_file(), file);
}

TEST(WorkContextsFile, ALinkAtThePathIsReplacedAndItsTargetUntouched) {
  Home home;
  auto target = home.dir.path() / "elsewhere.json";
  halyn_testing::write_file(target, kWithDefault);
  std::filesystem::create_symlink(target, home.file());
  EXPECT_EQ(forget_default_if(equals(kDefault)), kDefault);
  EXPECT_FALSE(std::filesystem::is_symlink(home.file()));
  EXPECT_EQ(home.text(), kCleared);
  EXPECT_EQ(halyn_testing::read_file(target), kWithDefault);
}

TEST(WorkContextsFile, ForgettingAfterRunsOnTheBlockingPool) {
  Home home;
  home.write(kWithDefault);
  auto cleared = halyn_core::block_on(forget_default_after(equals(kDefault)));
  EXPECT_EQ(cleared, kDefault);
  EXPECT_EQ(home.text(), kCleared);
}

}  // namespace work_contexts_test
