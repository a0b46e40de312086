// find_program and configured_program against a scratch PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace program_search_test {

namespace fs = std::filesystem;

void write_program(const fs::path& path, fs::perms permissions) {
  fs::create_directories(path.parent_path());
  halyn_testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, permissions);
}

TEST(FindProgram, SearchesPathAsExecvpDoes) {
  halyn_testing::ScratchDir scratch;
  const fs::path empty = scratch.path() / "empty";
  const fs::path plain = scratch.path() / "plain";
  const fs::path dirs = scratch.path() / "dirs";
  const fs::path bin = scratch.path() / "bin";
  fs::create_directories(empty);
  write_program(plain / "tool", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dirs / "tool");
  write_program(bin / "tool", fs::perms::owner_all);
  fs::create_symlink(bin / "tool", empty.parent_path() / "linked_tool");

  struct Case {
    const char* name;
    std::string program;
    std::optional<std::string> path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"found in a later entry", "tool", empty.string() + ":" + bin.string(), bin / "tool"},
      {"the first entry that holds it wins", "tool", bin.string() + ":" + bin.string(), bin / "tool"},
      {"a file without the execute permission is passed over", "tool", plain.string() + ":" + bin.string(),
       bin / "tool"},
      {"a file without the execute permission alone", "tool", plain.string(), std::nullopt},
      {"a directory of that name is passed over", "tool", dirs.string() + ":" + bin.string(), bin / "tool"},
      {"a directory of that name alone", "tool", dirs.string(), std::nullopt},
      {"empty entries and missing directories", "tool", "::" + (scratch.path() / "none").string() + ":" + bin.string(),
       bin / "tool"},
      {"not on PATH", "tool", empty.string(), std::nullopt},
      {"an empty PATH is the working directory only", "tool", "", std::nullopt},
      {"a name with a slash is not searched", "bin/tool", bin.string(), std::nullopt},
      {"an absolute name names the file itself", (bin / "tool").string(), empty.string(), bin / "tool"},
      {"through a link", (scratch.path() / "linked_tool").string(), std::nullopt, scratch.path() / "linked_tool"},
      {"an absolute name need not be executable", (plain / "tool").string(), std::nullopt, plain / "tool"},
      {"an absolute directory is no program", (dirs / "tool").string(), std::nullopt, std::nullopt},
      {"an empty name", "", bin.string(), std::nullopt},
  };
  for (const Case& c : cases) {
    halyn_testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(halyn_core::find_program(c.program), c.found) << c.name;
  }
}

// Three PATH entries that hold "tool": as a file without the execute
// permission, as a directory, and as a program.
struct ToolEntries {
  halyn_testing::ScratchDir scratch;
  fs::path plain = scratch.path() / "plain";
  fs::path dirs = scratch.path() / "dirs";
  fs::path bin = scratch.path() / "bin";

  ToolEntries() {
    write_program(plain / "tool", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dirs / "tool");
    write_program(bin / "tool", fs::perms::owner_all);
  }
};

TEST(FindProgram, AnyRegularFileStopsAtAFileWithoutTheExecutePermission) {
  const ToolEntries entries;
  const fs::path& plain = entries.plain;
  const fs::path& dirs = entries.dirs;
  const fs::path& bin = entries.bin;
  struct Case {
    const char* name;
    std::string path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"the file without the execute permission counts", plain.string() + ":" + bin.string(), plain / "tool"},
      {"a directory is still passed over", dirs.string() + ":" + bin.string(), bin / "tool"},
      {"an empty entry is the working directory", ":" + bin.string(), bin / "tool"},
  };
  for (const Case& c : cases) {
    halyn_testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(halyn_core::find_program("tool", halyn_core::ProgramFile::any_regular_file), c.found) << c.name;
  }
}

TEST(FindProgram, AnUnsetPathSearchesTheSystemDirectories) {
  halyn_testing::ScopedEnv path("PATH", nullptr);
  EXPECT_EQ(halyn_core::find_program("sh"), fs::path("/bin/sh"));
}

TEST(ConfiguredProgram, TheSettingWhenSetAndNotEmpty) {
  const struct {
    std::optional<std::string> value;
    std::string program;
  } cases[] = {{std::nullopt, "tool"}, {"", "tool"}, {"/opt/tool/bin/tool", "/opt/tool/bin/tool"}, {"my tool", "my tool"}};
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv setting("HALYN_TEST_TOOL_BIN", c.value);
    EXPECT_EQ(halyn_core::configured_program("HALYN_TEST_TOOL_BIN", "tool"), c.program);
  }
}

TEST(FindProgram, ThroughAFileSystemTheFirstCandidateThatExistsEndsTheSearch) {
  const ToolEntries entries;
  const fs::path& plain = entries.plain;
  const fs::path& dirs = entries.dirs;
  const fs::path& bin = entries.bin;
  const std::string missing = (entries.scratch.path() / "missing").string();
  struct Case {
    const char* name;
    std::string path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"a missing entry is passed over", missing + ":" + bin.string(), bin / "tool"},
      {"a file without the execute permission ends it", plain.string() + ":" + bin.string(), plain / "tool"},
      {"a directory ends it", dirs.string() + ":" + bin.string(), dirs / "tool"},
      {"empty entries are skipped", "::" + bin.string() + ":", bin / "tool"},
      {"a relative entry gives a relative candidate", "plain", fs::path("plain") / "tool"},
      {"an empty search path", "", std::nullopt},
      {"nowhere", missing, std::nullopt},
  };
  const fs::path previous = fs::current_path();
  fs::current_path(entries.scratch.path());
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_core::find_program(halyn_core::default_file_system(), "tool", c.path), c.found) << c.name;
  }
  fs::current_path(previous);
}

TEST(CheckingBuild, ToolDoubleAndChildDeadlineOnlyInACheckingBuild) {
#if defined(HALYN_CHECKING_BUILD)
  constexpr bool kChecking = true;
#else
  constexpr bool kChecking = false;
#endif
  using std::chrono::milliseconds;
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> tool;
  } tools[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {"/opt/fake tool", "/opt/fake tool"}};
  for (const auto& c : tools) {
    halyn_testing::ScopedEnv setting("HALYN_TEST_HELPER_TOOL", c.value);
    EXPECT_EQ(halyn_core::checking_tool_double("HALYN_TEST_HELPER_TOOL"), kChecking ? c.tool : std::nullopt)
        << c.value.value_or("<unset>");
  }
  const struct {
    std::optional<std::string> value;
    milliseconds checking;
  } deadlines[] = {
      {std::nullopt, milliseconds(5000)},
      {"", milliseconds(5000)},
      {"250", milliseconds(250)},
      {"0", milliseconds(0)},
      {"9000", milliseconds(5000)},  // never longer than the nominal one
      {"18446744073709551615", milliseconds(5000)},
      {"18446744073709551616", milliseconds(5000)},  // past 64 bits: not a number here
      {"-1", milliseconds(5000)},
      {" 250", milliseconds(5000)},
      {"250ms", milliseconds(5000)},
  };
  for (const auto& c : deadlines) {
    halyn_testing::ScopedEnv setting("HALYN_TEST_CHILD_DEADLINE_MS", c.value);
    EXPECT_EQ(halyn_core::child_deadline(milliseconds(5000)), kChecking ? c.checking : milliseconds(5000))
        << c.value.value_or("<unset>");
  }
}

}  // namespace program_search_test
