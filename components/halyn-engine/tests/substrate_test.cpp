#include "halyn/engine/substrate.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_engine::substrate {
namespace {

using halyn_core::block_on;
using halyn_testing::ScratchDir;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// True once no live (non-zombie) process belongs to process group `group`.
bool group_is_gone(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    long parent = 0;
    long process_group = 0;
    if (std::sscanf(stat.c_str() + close + 4, "%ld %ld", &parent, &process_group) != 2) continue;
    if (process_group == group && state != 'Z' && state != 'X') return false;
  }
  return true;
}

class LocalSubstrateTest : public ::testing::Test {
 protected:
  LocalSubstrate substrate;
  ScratchDir scratch;
  std::string at(const std::string& name) const { return (scratch / name).string(); }
};

TEST_F(LocalSubstrateTest, NamesItselfLocal) {
  EXPECT_EQ(substrate.name(), "local");
  EXPECT_TRUE(substrate.is_local());
  EXPECT_EQ(substrate.display_path("/x/../y"), "/x/../y");
}

TEST_F(LocalSubstrateTest, CommandsReportOutputAndStatus) {
  struct Case {
    std::string command;
    std::string out;
    std::string err;
    int exit_code;
  };
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", "out", "err", 3},
      {"printf 'a\\377b'", "a\xef\xbf\xbd" "b", "", 0},
      {"kill -9 $$", "", "", -1},
      {"cat", "", "", 0},  // standard input is empty
  };
  for (const Case& c : cases) {
    auto output = block_on(substrate.run_command(c.command, std::nullopt));
    ASSERT_TRUE(output) << c.command << ": " << output.error().message;
    EXPECT_EQ(output->stdout_text, c.out) << c.command;
    EXPECT_EQ(output->stderr_text, c.err) << c.command;
    EXPECT_EQ(output->exit_code, c.exit_code) << c.command;
  }
}

TEST_F(LocalSubstrateTest, ZeroOrNegativeTimeOutMeansNoBound) {
  for (double timeout : {0.0, -1.0}) {
    auto output = block_on(substrate.run_command("sleep 0.2; echo done", timeout));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_text, "done\n");
  }
}

TEST_F(LocalSubstrateTest, TimedOutCommandIsStoppedWithItsGroup) {
  std::string pid_file = at("pid");
  // The bound leaves a loaded machine time to start the shell and let it
  // write its process id before the time-out stops it.
  auto output = block_on(substrate.run_command("echo $$ > '" + pid_file + "'; sleep 60 & sleep 60", 2.5));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message, "command timed out after 2.5s");
  std::string pid_text = read_file(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the shell did not start within the time-out";
  pid_t group = std::stoi(pid_text);
  // Killed processes leave the table shortly after the signal; the bound is
  // generous so that a loaded machine cannot fail the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!group_is_gone(group) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(group_is_gone(group));
}

TEST(ShortestDecimal, NoForcedFractionNoExponent) {
  EXPECT_EQ(shortest_decimal(30.0), "30");
  EXPECT_EQ(shortest_decimal(2.5), "2.5");
  EXPECT_EQ(shortest_decimal(0.5), "0.5");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
}

TEST_F(LocalSubstrateTest, ReadBytesWindows) {
  write_file(scratch / "f", "0123456789");
  struct Case {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    std::string bytes;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "0123456789"},
      {3, std::nullopt, "3456789"},
      {3, 4, "3456"},
      {8, 100, "89"},
      {2, UINT64_MAX, "23456789"},
      {10, std::nullopt, ""},
      {11, 1, ""},
      {UINT64_MAX, UINT64_MAX, ""},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    auto bytes = block_on(substrate.read_bytes(at("f"), c.offset, c.limit));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes) << c.offset.value_or(0) << "+" << c.limit.value_or(0);
  }
}

TEST_F(LocalSubstrateTest, ReadFailuresNameTheResolvedPath) {
  fs::create_directory(scratch / "dir");
  write_file(scratch / "latin1", "caf\xe9");
  auto missing = block_on(substrate.read_text(at("missing")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "failed to read file '" + at("missing") + "': No such file or directory (os error 2)");
  auto directory = block_on(substrate.read_text(at("dir")));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "failed to read file '" + at("dir") + "': Is a directory (os error 21)");
  auto latin1 = block_on(substrate.read_text(at("latin1")));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message, "failed to read file '" + at("latin1") + "': stream did not contain valid UTF-8");
  auto raw = block_on(substrate.read_bytes(at("latin1"), std::nullopt, std::nullopt));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "caf\xe9");
}

TEST_F(LocalSubstrateTest, WritesCreateParentsAndReplaceContent) {
  ASSERT_TRUE(block_on(substrate.write_text(at("a/b/c.txt"), "one")));
  EXPECT_EQ(read_file(scratch / "a/b/c.txt"), "one");
  ASSERT_TRUE(block_on(substrate.write_bytes(at("a/b/c.txt"), std::string("t\0o", 3))));
  EXPECT_EQ(read_file(scratch / "a/b/c.txt"), std::string("t\0o", 3));
  EXPECT_EQ(fs::directory_iterator(scratch / "a/b")->path().filename(), "c.txt");

  write_file(scratch / "plain", "");
  auto blocked = block_on(substrate.write_text(at("plain/x.txt"), "x"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "failed to create parent dir '" + at("plain") + "': File exists (os error 17)");
}

TEST_F(LocalSubstrateTest, NewFilesFollowTheMaskAndExistingFilesKeepTheirMode) {
  mode_t old_mask = ::umask(027);
  ASSERT_TRUE(block_on(substrate.write_text(at("new"), "x")));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(scratch / "new"), 0640);
  fs::permissions(scratch / "new", fs::perms(0604));
  ASSERT_TRUE(block_on(substrate.write_text(at("new"), "y")));
  EXPECT_EQ(mode_of(scratch / "new"), 0604);
}

TEST_F(LocalSubstrateTest, SymlinkedTargetStaysALink) {
  write_file(scratch / "real", "old");
  fs::permissions(scratch / "real", fs::perms(0640));
  fs::create_symlink("real", scratch / "link");
  ASSERT_TRUE(block_on(substrate.write_text(at("link"), "new")));
  EXPECT_TRUE(fs::is_symlink(scratch / "link"));
  EXPECT_EQ(read_file(scratch / "real"), "new");
  EXPECT_EQ(mode_of(scratch / "real"), 0640);
}

TEST_F(LocalSubstrateTest, ACrashAtAnyStepOfAWriteLeavesTheOldOrTheNewContent) {
  std::size_t steps = 0;
  write_file(scratch / "f", "old");
  {
    halyn_core::FaultInjectionFileSystem files(scratch.path());
    ASSERT_TRUE(block_on(LocalSubstrate(files).write_text(at("f"), "new")));
    steps = files.calls();
  }
  for (std::size_t k = 0; k <= steps; ++k) {
    write_file(scratch / "f", "old");
    halyn_core::FaultInjectionFileSystem files(scratch.path());
    files.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
    auto written = block_on(LocalSubstrate(files).write_text(at("f"), "new"));
    EXPECT_EQ(written.has_value(), k == steps) << k;
    files.crash();
    std::string content = read_file(scratch / "f");
    EXPECT_TRUE(content == "old" || content == "new") << "crash after " << k << " calls: " << content;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"f"}) << k;
  }
}

TEST_F(LocalSubstrateTest, PathStateDescribesTheLinkItself) {
  write_file(scratch / "file", "");
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");
  struct Case {
    std::string name;
    PathState state;
  };
  for (const Case& c : {Case{"file", PathState::exists}, Case{"dangling", PathState::exists},
                        Case{"missing", PathState::missing}, Case{"missing/deeper", PathState::missing}}) {
    auto state = block_on(substrate.path_state(at(c.name)));
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(*state, c.state) << c.name;
  }
}

TEST_F(LocalSubstrateTest, TerminalSlotsAreRefused) {
  constexpr std::string_view kRefusal = "pty not supported by this substrate";
  EXPECT_EQ(block_on(substrate.pty_start("sh", {})).error().message, kRefusal);
  EXPECT_EQ(block_on(substrate.pty_input("s", "x")).error().message, kRefusal);
  EXPECT_EQ(block_on(substrate.pty_read("s")).error().message, kRefusal);
  EXPECT_EQ(block_on(substrate.pty_resize("s", {.columns = 0, .rows = 65535})).error().message, kRefusal);
  EXPECT_EQ(block_on(substrate.pty_kill("")).error().message, kRefusal);
}

// The working directory is process-wide: the cases that change it run in a
// child process of their own.
class LocalSubstrateChildTest : public LocalSubstrateTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LocalSubstrateChildTest, RelativePathsFollowTheCurrentDirectory) {
  fs::create_directories(scratch / "one/notes");
  fs::create_directories(scratch / "two/notes");
  write_file(scratch / "one/notes/a.txt", "first");
  write_file(scratch / "two/notes/a.txt", "second");
  auto child = [&] {
      LocalSubstrate local;
      fs::current_path(scratch / "one");
      bool ok = block_on(local.read_text("notes/a.txt")).value_or("") == "first" &&
                local.display_path("notes/a.txt") == at("one/notes/a.txt");
      fs::current_path(scratch / "two");
      ok = ok && block_on(local.read_text("notes/a.txt")).value_or("") == "second";
      ok = ok && block_on(local.write_text("x/y/z.txt", "made")) && read_file(scratch / "two/x/y/z.txt") == "made";
      std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LocalSubstrateChildTest, UnsearchableDirectoryIsAnInspectFailure) {
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::create_directory(scratch / "locked");
  write_file(scratch / "locked/file", "");
  fs::permissions(scratch / "locked", fs::perms::none);
  auto child = [&] {
      // Root passes every permission check: drop to an unprivileged user.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
      LocalSubstrate local;
      auto state = block_on(local.path_state(at("locked/file")));
      bool ok = !state && state.error().message == "failed to inspect '" + at("locked/file") +
                                                       "': Permission denied (os error 13)";
      std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  fs::permissions(scratch / "locked", fs::perms(0700));
}

TEST_F(LocalSubstrateChildTest, WriteCutShortLeavesTheOldContentWhole) {
  std::string old_content(100, 'o');
  write_file(scratch / "f", old_content);
  auto child = [&] {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {.rlim_cur = 512, .rlim_max = 512};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      LocalSubstrate local;
      auto written = block_on(local.write_text(at("f"), std::string(4096, 'n')));
      std::_Exit(!written && written.error().message.starts_with("failed to write file '" + at("f") + "': ") ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(scratch / "f"), old_content);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace halyn_engine::substrate
