#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/eventlog/journal_writer.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "journal_testing.hpp"

namespace halyn_eventlog {
namespace {

using namespace testing;
using halyn_testing::ReportingChild;

constexpr const char* kJournalVariable = "HALYN_EVENTLOG_KILL_JOURNAL";
constexpr const char* kRunVariable = "HALYN_EVENTLOG_KILL_RUN";
// The descriptor on which the child reports each acknowledged critical row.
constexpr int kReportFd = 100;

// Asynchronous rows between two critical ones: few, or a burst that queues
// up behind one write and is written with it.
int async_rows_per_critical(int run) { return run % 2 == 0 ? 3 : 500; }

bool is_critical(int run, int i) {
  const int per_critical = async_rows_per_critical(run);
  return i % (per_critical + 1) == per_critical;
}

// Row i of run `run`: asynchronous rows, with every so many one critical.
std::string row(int run, int i) {
  const bool critical = is_critical(run, i);
  return fmt::format(R"({{"run":{},"row":{},"critical":{}}})", run, i, critical);
}

// Runs as the killed child only: the test binary re-run with the journal in
// its environment. Appends until killed and reports the index of each
// acknowledged critical row.
TEST(JournalKillChild, AppendsUntilKilled) {
  const char* journal = std::getenv(kJournalVariable);
  if (journal == nullptr) GTEST_SKIP() << "the child of JournalKill";
  const int run = std::atoi(std::getenv(kRunVariable));
  auto writer = JournalWriter::spawn(journal);
  for (int i = 0;; ++i) {
    if (!is_critical(run, i)) {
      writer.append(row(run, i));
      continue;
    }
    if (!writer.append_critical(row(run, i))) ::_exit(3);
    std::int32_t acknowledged = i;
    if (::write(kReportFd, &acknowledged, sizeof acknowledged) != sizeof acknowledged) ::_exit(4);
  }
}

// Starts this test binary again as the child of run `run`.
class KilledWriter {
 public:
  KilledWriter(const std::filesystem::path& journal, int run)
      : rerun_("JournalKillChild.AppendsUntilKilled",
               {fmt::format("{}={}", kJournalVariable, journal.string()), fmt::format("{}={}", kRunVariable, run)},
               kReportFd) {}

  halyn_testing::ReportingChild& child() { return rerun_.child(); }

 private:
  halyn_testing::RerunChild rerun_;
};

TEST(JournalKill, AKilledWriterLosesNoAcknowledgedRowAndTheNextWriterAppendsAfterIt) {
  constexpr int kRuns = 12;
  ScratchDir scratch;
  const auto journal = scratch / "journals/events.jsonl";
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> acks_before_kill(0, 12);
  std::string previous;
  int acknowledged_rows = 0;

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    KilledWriter writer(journal, run);
    ASSERT_TRUE(writer.child().started());
    auto read_ack = [&](std::int32_t& i) { return ::read(writer.child().reports(), &i, sizeof i) == sizeof i; };
    int last_acknowledged = -1;
    std::int32_t i = 0;
    for (int wanted = acks_before_kill(random); wanted > 0 && read_ack(i); --wanted) last_acknowledged = i;
    const int status = writer.child().kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the child ended with status " << status;
    while (read_ack(i)) last_acknowledged = i;
    acknowledged_rows += last_acknowledged + 1;

    const std::string now = std::filesystem::exists(journal) ? read_file(journal) : "";
    ASSERT_TRUE(now.starts_with(previous));
    std::string added = now.substr(previous.size());
    if (!previous.empty() && !previous.ends_with('\n') && !added.empty()) {
      ASSERT_TRUE(added.starts_with('\n')) << "the torn line was not ended";
      added.erase(0, 1);
    }
    // This run's rows, whole and in order from its first, the last perhaps
    // torn; every row up to the last acknowledged one among them.
    const auto lines = lines_of(added);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const bool torn = n + 1 == lines.size() && !added.ends_with('\n');
      if (torn) {
        EXPECT_TRUE(row(run, static_cast<int>(n)).starts_with(lines[n])) << lines[n];
      } else {
        ASSERT_EQ(lines[n], row(run, static_cast<int>(n)));
      }
    }
    const std::size_t whole = added.ends_with('\n') || lines.empty() ? lines.size() : lines.size() - 1;
    EXPECT_GE(static_cast<int>(whole), last_acknowledged + 1);
    previous = now;
  }

  EXPECT_GT(acknowledged_rows, 0);
  auto writer = JournalWriter::spawn(journal);
  ASSERT_TRUE(writer.append_critical("end"));
  const auto lines = lines_of(read_file(journal));
  EXPECT_EQ(lines.back(), "end");
}

}  // namespace
}  // namespace halyn_eventlog
