// Writers killed with SIGKILL at seeded random moments, each run appending to
// the journal the last one left: every acknowledged write is in the journal,
// whole and in order, whatever line a kill cut short before it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace halyn_state
