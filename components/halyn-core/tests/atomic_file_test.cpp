#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/core/atomic_file.hpp"
#include "halyn/core/fault_injection_file_system.hpp"

namespace halyn_core {
namespace {

using halyn_testing::mode_of;
using halyn_testing::read_file;
using halyn_testing::ReportingChild;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

using Names = std::vector<std::string>;

TEST(AtomicWrite, ReplacesContentAndLeavesNoTempFile) {
  ScratchDir scratch;
  auto target = scratch / "state.json";
  ASSERT_TRUE(write_file_atomically(default_file_system(), target, "{\"v\":1}", 0600));
  EXPECT_EQ(read_file(target), "{\"v\":1}");
  EXPECT_EQ(mode_of(target), 0600);

  ASSERT_TRUE(write_file_atomically(default_file_system(), target, "{\"v\":2}", 0600));
  EXPECT_EQ(read_file(target), "{\"v\":2}");
  EXPECT_EQ(scratch.entries(), Names{"state.json"});
}

TEST(AtomicWrite, ExactPermissionsIgnoreTheCreationMask) {
  ScratchDir scratch;
  auto target = scratch / "shared.txt";
  mode_t old_mask = ::umask(022);
  auto written = write_file_atomically(default_file_system(), target, "x",
                                       AtomicWriteOptions{.permissions = 0664, .exact_permissions = true});
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(mode_of(target), 0664);
}

TEST(AtomicWrite, AFailedWriteLeavesTheTargetAndNoTempFile) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "occupied");
  write_file(scratch / "occupied/child", "");
  auto over_directory = write_file_atomically(default_file_system(), scratch / "occupied", "data");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error().kind, FsErrc::os);
  EXPECT_EQ(scratch.entries(), Names{"occupied"});

  auto no_parent = write_file_atomically(default_file_system(), scratch / "missing/state.json", "data");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().os_code, ENOENT);
  EXPECT_EQ(scratch.entries(), Names{"occupied"});

  auto no_name = write_file_atomically(default_file_system(), scratch.path() / "", "data");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().kind, FsErrc::target_no_name);
}

TEST(AtomicWrite, ACrashAtAnyStepLeavesTheOldOrTheNewContentAndNoTempFile) {
  for (std::optional<std::string> before : {std::optional<std::string>("old"), std::optional<std::string>()}) {
    ScratchDir scratch;
    auto target = scratch / "state.json";
    auto reset = [&] {
      std::filesystem::remove(target);
      if (before) write_file(target, *before);
    };
    reset();
    std::size_t steps = 0;
    {
      FaultInjectionFileSystem fs(scratch.path());
      ASSERT_TRUE(write_file_atomically(fs, target, "new"));
      steps = fs.calls();
    }
    for (std::size_t k = 0; k <= steps; ++k) {
      reset();
      FaultInjectionFileSystem fs(scratch.path());
      fs.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
      auto written = write_file_atomically(fs, target, "new");
      EXPECT_EQ(written.has_value(), k == steps);
      fs.crash();
      // The rename is durable only once the directory sync, the last step, is done.
      bool done = k == steps;
      if (done || before) {
        EXPECT_EQ(read_file(target), done ? "new" : *before) << "crash after " << k << " calls";
        EXPECT_EQ(scratch.entries(), Names{"state.json"}) << "crash after " << k << " calls";
      } else {
        EXPECT_EQ(scratch.entries(), Names{}) << "crash after " << k << " calls";
      }
    }
  }
}

TEST(AtomicWrite, AnInjectedFailureIsReportedWithItsStepAndLeavesThePreviousContent) {
  struct Case {
    FsCall call;
    FsStep step;
  };
  const Case cases[] = {
      {FsCall::open, FsStep::write_temporary},
      {FsCall::write, FsStep::write_temporary},
      {FsCall::sync, FsStep::write_temporary},
      {FsCall::rename, FsStep::rename},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    auto target = scratch / "state.json";
    write_file(target, "old");
    FaultInjectionFileSystem fs(scratch.path());
    fs.inject({.call = c.call, .error = ENOSPC});
    auto written = write_file_atomically(fs, target, "new content");
    ASSERT_FALSE(written) << static_cast<int>(c.call);
    EXPECT_EQ(written.error().kind, FsErrc::os);
    EXPECT_EQ(written.error().os_code, ENOSPC);
    EXPECT_EQ(written.error().step, c.step);
    if (c.step == FsStep::write_temporary) {
      EXPECT_EQ(written.error().temporary.parent_path(), scratch.path());
      EXPECT_TRUE(written.error().temporary.filename().string().starts_with(".state.json."));
    } else {
      EXPECT_TRUE(written.error().temporary.empty());
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(scratch.entries(), Names{"state.json"});
  }
}

TEST(AtomicWrite, AFailedDirectorySyncIsReportedAfterTheNewContentIsInPlace) {
  ScratchDir scratch;
  auto target = scratch / "state.json";
  FaultInjectionFileSystem fs(scratch.path());
  fs.inject({.call = FsCall::sync, .nth = 2, .error = EIO});
  auto written = write_file_atomically(fs, target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().step, FsStep::sync_directory);
  EXPECT_EQ(read_file(target), "new");
}

TEST(AtomicWrite, AWriteThatIsNotDurableSyncsNothingAndStillReplacesTheTarget) {
  ScratchDir scratch;
  auto target = scratch / "state.json";
  write_file(target, "old");
  FaultInjectionFileSystem fs(scratch.path());
  fs.inject({.call = FsCall::sync, .error = EIO, .sticky = true});
  ASSERT_TRUE(write_file_atomically(fs, target, "new", AtomicWriteOptions{.durable = false}));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(scratch.entries(), Names{"state.json"});
}

TEST(AtomicWrite, ALinkAtTheTargetIsReplacedAndItsTargetUntouched) {
  ScratchDir scratch;
  auto outside = scratch / "outside";
  write_file(outside, "keep");
  std::filesystem::create_symlink(outside, scratch / "state.json");
  ASSERT_TRUE(write_file_atomically(default_file_system(), scratch / "state.json", "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(scratch / "state.json"));
  EXPECT_EQ(read_file(scratch / "state.json"), "new");
  EXPECT_EQ(read_file(outside), "keep");
}

TEST(AtomicWrite, TheNextWriteRemovesTempsOfItsTargetLeftByDeadWriters) {
  ScratchDir scratch;
  const pid_t dead = halyn_testing::pid_of_a_gone_process();
  ASSERT_GT(dead, 0);
  pid_t live = ::getpid();

  for (const auto& name : {fmt::format(".state.json.{}.7.tmp", dead), fmt::format(".state.json.{}.8.tmp", dead)}) {
    write_file(scratch / name, "torn");
  }
  Names kept = {
      fmt::format(".state.json.{}.7.tmp", live),
      fmt::format(".other.json.{}.7.tmp", dead),
      fmt::format("state.json.{}.7.tmp", dead),
      fmt::format(".state.json.{}.x.tmp", dead),
      fmt::format(".state.json.{}.7.tmp.bak", dead),
      fmt::format(".state.json.{}.tmp", dead),
      ".state.json.0.7.tmp",
      ".state.json.99999999999999999999.7.tmp",
  };
  for (const auto& name : kept) write_file(scratch / name, "not ours to remove");
  auto directory = fmt::format(".state.json.{}.9.tmp", dead);
  std::filesystem::create_directory(scratch / directory);
  kept.push_back(directory);

  ASSERT_TRUE(write_file_atomically(default_file_system(), scratch / "state.json", "new"));
  kept.push_back("state.json");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(scratch.entries(), kept);
}

// Schemes of other writers: hexadecimal fields, leads longer than one
// character, no suffix. Only exact names of processes that are gone go.
TEST(StaleTemporaries, EachSchemeRemovesExactlyItsOwnNamesOfProcessesThatAreGone) {
  const pid_t dead = halyn_testing::pid_of_a_gone_process();
  ASSERT_GT(dead, 0);
  const pid_t live = ::getpid();
  using Digits = TemporaryNames::Digits;
  struct Case {
    std::string name;
    TemporaryNames names;
    Names removed;
    Names kept;
  };
  const std::vector<Case> cases = {
      {"no suffix",
       {.prefix = ".incoming-", .fields = {{"-", Digits::lower_hex}}, .suffix = ""},
       {fmt::format(".incoming-{}-0af9", dead)},
       {fmt::format(".incoming-{}-0af9", live), fmt::format(".incoming-{}-0AF9", dead),
        fmt::format(".incoming-{}-", dead), fmt::format(".incoming-{}", dead), fmt::format(".incoming-{}-0af9.x", dead),
        fmt::format("incoming-{}-0af9", dead), ".incoming-x-0af9"}},
      {"a lead that is a word",
       {.prefix = ".", .fields = {{".", Digits::lower_hex}, {".json-", Digits::lower_hex}}, .suffix = ".tmp"},
       {fmt::format(".{}.ab12.json-77.tmp", dead)},
       {fmt::format(".{}.ab12.json-77.tmp", live), fmt::format(".{}.ab12.json-77", dead),
        fmt::format(".{}.ab12.jsn-77.tmp", dead), fmt::format(".{}.ab12.json-.tmp", dead),
        fmt::format(".{}..json-77.tmp", dead), fmt::format("{}.ab12.json-77.tmp", dead)}},
      {"the atomic writes of any target",
       atomic_write_temporaries(),
       {fmt::format(".a.json.{}.3.tmp", dead), fmt::format(".v1.2.{}.0.tmp", dead)},
       {fmt::format(".a.json.{}.3.tmp", live), fmt::format(".{}.3.tmp", dead), fmt::format("..{}.3.tmp", dead),
        fmt::format(".a.json.{}.tmp", dead), fmt::format(".a.json.{}.3.tmp.x", dead), "a.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    for (const auto& name : c.removed) write_file(scratch / name, "left behind");
    for (const auto& name : c.kept) write_file(scratch / name, "not ours to remove");
    remove_stale_temporaries(default_file_system(), scratch.path(), c.names);
    Names kept = c.kept;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(scratch.entries(), kept);
  }
}

TEST(AtomicWrite, TempsOfKilledWritersAreGoneAfterTheNextWrite) {
  ScratchDir scratch;
  auto target = scratch / "state.json";
  const std::string contents(64 * 1024, 'x');
  for (int run = 0; run < 40; ++run) {
    ReportingChild writer([&](int report) {
      for (;;) {
        if (!write_file_atomically(default_file_system(), target, contents)) ::_exit(2);
        if (::write(report, "w", 1) != 1) ::_exit(3);
      }
    });
    ASSERT_TRUE(writer.started());
    char done = 0;
    for (int writes = run % 3; writes > 0 && ::read(writer.reports(), &done, 1) == 1; --writes) {
    }
    ASSERT_NE(writer.kill_and_reap(), -1);
  }
  ASSERT_TRUE(write_file_atomically(default_file_system(), target, "last"));
  EXPECT_EQ(scratch.entries(), Names{"state.json"});
  EXPECT_EQ(read_file(target), "last");
}

}  // namespace
}  // namespace halyn_core
