#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/core/private_files.hpp"

namespace halyn_core {
namespace {

using halyn_testing::open_journal;
using halyn_testing::Opener;
using halyn_testing::read_file;
using halyn_testing::ReportingChild;
using halyn_testing::ScratchDir;

std::string row(int run, int n) { return fmt::format("{{\"run\":{},\"n\":{}}}", run, n); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

constexpr int kRows = 3;

// Opens the journal and appends rows 0, 1, ... synced until one fails;
// answers how many were acknowledged.
int append_synced_rows(FileSystem& fs, Opener opener, const std::filesystem::path& journal) {
  auto fd = open_journal(fs, opener, journal);
  if (!fd) return 0;
  for (int n = 0; n < kRows; ++n) {
    if (!append_jsonl_row(fs, fd->get(), row(0, n), RowDurability::synced)) return n;
  }
  return kRows;
}

TEST(JsonlCrash, EveryRowAcknowledgedAsSyncedSurvivesACrashAtAnyStep) {
  for (auto opener : {Opener::plain, Opener::owner_private}) {
    for (auto unsynced : {UnsyncedBytes::dropped, UnsyncedBytes::torn}) {
      std::size_t steps = 0;
      int torn_lines = 0;
      {
        ScratchDir scratch;
        std::filesystem::create_directory(scratch / "journals");
        FaultInjectionFileSystem fs(scratch.path());
        ASSERT_EQ(append_synced_rows(fs, opener, scratch / "journals/events.jsonl"), kRows);
        steps = fs.calls();
      }
      for (std::size_t k = 0; k <= steps; ++k) {
        SCOPED_TRACE(fmt::format("opener {}, unsynced {}, crash after {} calls", static_cast<int>(opener),
                                 static_cast<int>(unsynced), k));
        ScratchDir scratch;
        std::filesystem::create_directory(scratch / "journals");
        auto journal = scratch / "journals/events.jsonl";
        FaultInjectionFileSystem fs(scratch.path());
        fs.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
        int acknowledged = append_synced_rows(fs, opener, journal);
        fs.crash(unsynced);

        // The file reads again and takes the next row on a line of its own.
        auto fd = open_journal(fs, opener, journal);
        ASSERT_TRUE(fd) << fd.error().display();
        ASSERT_TRUE(append_jsonl_row(fs, fd->get(), "end", RowDurability::synced));
        auto lines = lines_of(read_file(journal));
        ASSERT_GE(lines.size(), static_cast<size_t>(acknowledged) + 1);
        for (int n = 0; n < acknowledged; ++n) EXPECT_EQ(lines[n], row(0, n));
        EXPECT_EQ(lines.back(), "end");
        // At most the start of the row in flight, nothing else.
        size_t extra = lines.size() - acknowledged - 1;
        ASSERT_LE(extra, 1u);
        if (extra == 1) {
          const std::string& torn = lines[acknowledged];
          EXPECT_TRUE(!torn.empty() && row(0, acknowledged).starts_with(torn)) << torn;
          EXPECT_EQ(unsynced, UnsyncedBytes::torn);
          ++torn_lines;
        }
      }
      if (unsynced == UnsyncedBytes::torn) {
        EXPECT_GT(torn_lines, 0);
      }
    }
  }
}

// A writer in a child process appends synced rows of run `run` and reports
// the number of each acknowledged row on `report`; it never exits by itself.
[[noreturn]] void write_rows_until_killed(const std::filesystem::path& journal, int run, int rows, int report) {
  FileSystem& fs = default_file_system();
  auto fd = open_jsonl_for_append(fs, journal);
  if (!fd) ::_exit(2);
  for (int n = 0; n < rows; ++n) {
    if (!append_jsonl_row(fs, fd->get(), row(run, n), RowDurability::synced)) ::_exit(3);
    std::int32_t acknowledged = n;
    if (::write(report, &acknowledged, sizeof acknowledged) != sizeof acknowledged) ::_exit(4);
  }
  for (;;) ::pause();
}

TEST(JsonlCrash, EveryAcknowledgedRowSurvivesKillingTheWriter) {
  constexpr int kRuns = 300;
  constexpr int kRowsPerRun = 20;
  ScratchDir scratch;
  auto journal = scratch / "events.jsonl";
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> acks_before_kill(0, 4);
  std::vector<std::string> acknowledged;

  for (int run = 0; run < kRuns; ++run) {
    ReportingChild writer([&](int report) { write_rows_until_killed(journal, run, kRowsPerRun, report); });
    ASSERT_TRUE(writer.started());
    auto read_ack = [&](std::int32_t& n) { return ::read(writer.reports(), &n, sizeof n) == sizeof n; };

    std::int32_t n = 0;
    for (int wanted = acks_before_kill(random); wanted > 0 && read_ack(n); --wanted) {
      acknowledged.push_back(row(run, n));
    }
    int status = writer.kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the writer failed with status " << status;
    while (read_ack(n)) acknowledged.push_back(row(run, n));
  }

  // Every line is a row written, in the order written, or the start of one.
  std::map<std::string, int> order;
  for (int run = 0; run < kRuns; ++run) {
    for (int n = 0; n < kRowsPerRun; ++n) order.emplace(row(run, n), run * kRowsPerRun + n);
  }
  std::set<std::string> present;
  int last = -1;
  for (const auto& line : lines_of(read_file(journal))) {
    if (auto found = order.find(line); found != order.end()) {
      EXPECT_GT(found->second, last) << line;
      last = found->second;
      present.insert(line);
    } else {
      EXPECT_TRUE(std::any_of(order.begin(), order.end(), [&](const auto& r) { return r.first.starts_with(line); }))
          << "invented line: " << line;
    }
  }
  for (const auto& line : acknowledged) EXPECT_TRUE(present.contains(line)) << "lost: " << line;
}

}  // namespace
}  // namespace halyn_core
