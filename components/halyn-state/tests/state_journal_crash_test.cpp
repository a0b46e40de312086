// Writers killed with SIGKILL: at seeded random moments, each run appending
// to the journal the last one left, every acknowledged write is in the
// journal, whole and in order, whatever line a kill cut short before it; and
// in the middle of a restore, whose leftover the next restore removes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/state/state_store.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "state_testing.hpp"

namespace halyn_state {
namespace {

using halyn_testing::ReportingChild;
using testing::journal_lines;
using testing::JournalDir;

[[noreturn]] void write_until_killed(const std::filesystem::path& journal, int run, int report) {
  StateStore store{JournalOptions{.path = journal}};
  for (std::int32_t n = 0;; ++n) {
    if (!store.set("k", n, "run" + std::to_string(run))) ::_exit(3);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(4);
  }
}

TEST(StateJournalCrash, KilledWritersLoseNoAcknowledgedWrite) {
  JournalDir files;
  std::mt19937 random(16);
  constexpr int kRuns = 12;
  std::vector<std::pair<std::string, std::int64_t>> acknowledged;
  for (int run = 0; run < kRuns; ++run) {
    ReportingChild writer([&](int report) { write_until_killed(files.journal, run, report); });
    ASSERT_TRUE(writer.started());
    auto read_ack = [&](std::int32_t& n) { return ::read(writer.reports(), &n, sizeof n) == sizeof n; };
    std::int32_t n = 0;
    for (int wanted = std::uniform_int_distribution(1, 200)(random); wanted > 0 && read_ack(n); --wanted) {
      acknowledged.emplace_back("run" + std::to_string(run), n);
    }
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the writer failed with status " << status;
    while (read_ack(n)) acknowledged.emplace_back("run" + std::to_string(run), n);
  }

  std::vector<std::pair<std::string, std::int64_t>> whole;
  for (const std::string& line : journal_lines(files.journal)) {
    auto record = halyn_core::json::read<StateTransition>(line);
    if (record) whole.emplace_back(record->action_id, record->new_value->get<std::int64_t>());
  }
  // Each run's records follow the previous run's, so the acknowledged ones
  // appear in the journal's order.
  std::size_t next = 0;
  for (const auto& record : whole) {
    if (next < acknowledged.size() && record == acknowledged[next]) ++next;
  }
  EXPECT_EQ(next, acknowledged.size());
}

// A restore rewrites the journal through a replacement beside it. A writer
// stopped at the rename that would publish its replacement reports, waits
// and is killed there, so that its replacement is left behind by
// construction; the next restore of that journal removes it.
class StopsAtTheRename final : public halyn_core::ForwardingFileSystem {
 public:
  explicit StopsAtTheRename(int report) : report_(report) {}
  halyn_core::FsResult<void> rename(int, const std::filesystem::path&, int, const std::filesystem::path&) override {
    const char stopped = 's';
    if (::write(report_, &stopped, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }

 private:
  int report_;
};

[[noreturn]] void restore_until_killed(const std::filesystem::path& journal, int report) {
  StopsAtTheRename files(report);
  StateStore store{JournalOptions{.path = journal, .file_system = &files}};
  if (!store.set("k", 1, "a")) ::_exit(2);
  (void)store.restore({{"k", 0}}, 0);
  ::_exit(3);
}

std::vector<std::string> replacements_of(const std::filesystem::path& journal) {
  std::vector<std::string> found;
  const std::string prefix = "." + journal.filename().string() + ".restore.";
  for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

TEST(StateJournalCrash, AKilledRestoreLeavesNoReplacementOnceTheNextRestoreRan) {
  JournalDir files;
  for (int killed = 1; killed <= 3; ++killed) {
    SCOPED_TRACE(fmt::format("{} killed restores", killed));
    ReportingChild writer([&](int report) { restore_until_killed(files.journal, report); });
    ASSERT_TRUE(writer.started());
    char stopped = 0;
    ASSERT_EQ(::read(writer.reports(), &stopped, 1), 1) << "the writer never reached its rename";
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the writer failed with status " << status;
    ASSERT_EQ(replacements_of(files.journal).size(), 1u);
  }
  {
    // Killed restores of another journal in the same directory are not this
    // journal's to remove.
    const auto other = files.dir / "other.jsonl";
    halyn_testing::write_file(other, "");
    ReportingChild writer([&](int report) { restore_until_killed(other, report); });
    ASSERT_TRUE(writer.started());
    char stopped = 0;
    ASSERT_EQ(::read(writer.reports(), &stopped, 1), 1);
    writer.kill_and_reap();
    ASSERT_EQ(replacements_of(other).size(), 1u);
  }
  StateStore store{JournalOptions{.path = files.journal}};
  ASSERT_TRUE(store.restore({{"after", 1}}, 0));
  EXPECT_EQ(replacements_of(files.journal), std::vector<std::string>{});
  EXPECT_EQ(replacements_of(files.dir / "other.jsonl").size(), 1u);
}

// Only the restore replacements of this journal whose process is gone go:
// those of a living process, of another journal and of other schemes stay.
TEST(StateJournalCrash, ARestoreRemovesOnlyItsJournalsReplacementsOfProcessesThatAreGone) {
  JournalDir files;
  const pid_t gone = halyn_testing::pid_of_a_gone_process();
  ASSERT_GT(gone, 0);
  struct Row {
    std::string name;
    bool stays;
  };
  const Row rows[] = {
      {fmt::format(".state.jsonl.restore.{}.17.0.tmp", gone), false},
      {fmt::format(".state.jsonl.restore.{}.17.0.tmp", ::getppid()), true},
      {fmt::format(".other.jsonl.restore.{}.17.0.tmp", gone), true},
      {fmt::format(".state.jsonl.restore.{}.17.tmp", gone), true},
      {fmt::format(".state.jsonl.restore.{}.17.0.1.tmp", gone), true},
      {fmt::format(".state.jsonl.{}.3.tmp", gone), true},
  };
  for (const auto& row : rows) halyn_testing::write_file(files.dir / row.name, "{}\n");
  StateStore store{JournalOptions{.path = files.journal}};
  ASSERT_TRUE(store.restore({{"k", 1}}, 0));
  for (const auto& row : rows) EXPECT_EQ(std::filesystem::exists(files.dir / row.name), row.stays) << row.name;
}

}  // namespace
}  // namespace halyn_state
