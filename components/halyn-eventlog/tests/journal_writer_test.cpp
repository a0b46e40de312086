#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/eventlog/journal_writer.hpp"
#include "halyn/eventlog/warnings.hpp"
#include "journal_testing.hpp"

namespace halyn_eventlog {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Point = JournalFailurePoint;

constexpr std::string_view kNoSpace = "No space left on device (os error 28)";

struct Step {
  enum class Op { async_row, critical_row, inject, plant_symlink } op;
  std::string text;
  std::string answer;  // a critical row's: "ok" or the error text
  Point point{};
};

Step async_row(std::string text) { return {Step::Op::async_row, std::move(text)}; }
Step critical(std::string text, std::string answer = "ok") {
  return {Step::Op::critical_row, std::move(text), std::move(answer)};
}
Step inject(Point point) { return {.op = Step::Op::inject, .point = point}; }
// Moves the journal aside and leaves a symbolic link to it in its place.
Step plant_symlink() { return {.op = Step::Op::plant_symlink}; }

struct WriterCase {
  const char* name;
  std::vector<Step> steps;
  // The file once the writer is dropped.
  std::string at_drop;
  // The file as the writer found it before handling the last row.
  std::string before_last_row;
  // Warnings in order: the message, then " name=value" for each field other
  // than the path.
  std::vector<std::string> warnings;
  std::optional<std::string> existing;
  std::chrono::milliseconds retry_interval = 1h;
  std::size_t retry_queue_limit = 100'000;
  bool fail_first_directory_sync = false;
};

std::string rendered(const halyn_core::log::Event& warning) {
  std::string out(warning.message);
  for (const auto& field : warning.fields) {
    if (field.name == "path") continue;
    out += fmt::format(" {}={}", field.name,
                       field.value.is_string() ? field.value.get<std::string>() : field.value.dump());
  }
  return out;
}

std::string with(std::string_view message, std::string_view fields) { return fmt::format("{} {}", message, fields); }

class JournalWriterCases : public ::testing::TestWithParam<WriterCase> {};

TEST_P(JournalWriterCases, RowsReachTheFileInOrder) {
  const WriterCase& c = GetParam();
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "journals");
  const auto journal = scratch / "journals/events.jsonl";
  if (c.existing) write_file(journal, *c.existing);
  halyn_core::FaultInjectionFileSystem faulty(scratch.path());
  if (c.fail_first_directory_sync) {
    faulty.inject({.call = halyn_core::FsCall::sync, .file = scratch / "journals"});
  }
  halyn_core::log::ScopedCapture capture;
  auto injector = std::make_shared<JournalFailureInjector>();
  std::string last_seen;
  {
    JournalWriterOptions options{.file_system = c.fail_first_directory_sync ? &faulty : nullptr,
                                 .retry_interval = c.retry_interval,
                                 .retry_queue_limit = c.retry_queue_limit,
                                 .before_row = [&] { last_seen = read_file(journal); }};
    auto writer = JournalWriter::spawn_with_injectors(journal, injector, std::make_shared<WithheldAcknowledgements>(),
                                                      options);
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Step::Op::async_row: writer.append(step.text); break;
        case Step::Op::critical_row: {
          auto answer = writer.append_critical(step.text);
          EXPECT_EQ(answer ? "ok" : answer.error().message, step.answer) << step.text;
          break;
        }
        case Step::Op::inject: injector->push(step.point); break;
        case Step::Op::plant_symlink:
          std::filesystem::rename(journal, scratch / "journals/moved");
          std::filesystem::create_symlink("moved", journal);
          break;
      }
    }
  }
  EXPECT_EQ(read_file(journal), c.at_drop);
  EXPECT_EQ(last_seen, c.before_last_row);
  std::vector<std::string> warnings;
  for (const auto& warning : capture.sink().events()) {
    EXPECT_EQ(warning.target, kLogTarget);
    EXPECT_EQ(warning.field("path")->get<std::string>(), journal.string());
    warnings.push_back(rendered(warning));
  }
  EXPECT_EQ(warnings, c.warnings);
}

const std::string kAsyncFailedNoSpace = with(kAsyncAppendFailed, fmt::format("error={}", kNoSpace));

INSTANTIATE_TEST_SUITE_P(
    Rows, JournalWriterCases,
    ::testing::Values(
        WriterCase{.name = "a row into a missing file starts at offset 0",
                   .steps = {async_row("a")},
                   .at_drop = "a\n"},
        WriterCase{.name = "a row into an empty file starts at offset 0",
                   .steps = {async_row("a")},
                   .at_drop = "a\n",
                   .existing = ""},
        WriterCase{.name = "a row after a torn line starts on a new line and the torn line stays",
                   .steps = {async_row("a")},
                   .at_drop = "{\"torn\na\n",
                   .before_last_row = "{\"torn",
                   .existing = "{\"torn"},
        WriterCase{.name = "no space parks the row and the rows after it within the interval; drop writes them",
                   .steps = {inject(Point::async_write), async_row("a"), async_row("b"), async_row("c")},
                   .at_drop = "a\nb\nc\n",
                   .warnings = {kAsyncFailedNoSpace}},
        WriterCase{.name = "once the interval passed the next row writes the parked rows first",
                   .steps = {inject(Point::async_write), async_row("a"), async_row("b"), async_row("c")},
                   .at_drop = "a\nb\nc\n",
                   .before_last_row = "a\nb\n",
                   .warnings = {kAsyncFailedNoSpace},
                   .retry_interval = 0ms},
        WriterCase{.name = "a failed retry warns again and the order holds",
                   .steps = {inject(Point::async_write), async_row("a"), inject(Point::async_write), async_row("b"),
                             async_row("c")},
                   .at_drop = "a\nb\nc\n",
                   .before_last_row = "",
                   .warnings = {kAsyncFailedNoSpace, kAsyncFailedNoSpace},
                   .retry_interval = 0ms},
        WriterCase{.name = "a critical row writes the parked rows first, then itself",
                   .steps = {inject(Point::async_write), async_row("a"), async_row("b"), critical("c")},
                   .at_drop = "a\nb\nc\n",
                   .warnings = {kAsyncFailedNoSpace}},
        WriterCase{.name = "a failed retry makes the critical row pending until it is sent again",
                   .steps = {inject(Point::async_write), async_row("a"), inject(Point::async_write),
                             critical("c", fmt::format("prior asynchronous journal row is not durable: {}", kNoSpace)),
                             critical("d", "another critical journal row is awaiting durability"), async_row("e"),
                             critical("c")},
                   .at_drop = "a\nc\ne\n",
                   .warnings = {kAsyncFailedNoSpace}},
        WriterCase{.name = "a failed sync leaves the row written once; resending only syncs it",
                   .steps = {inject(Point::critical_sync), critical("a", "injected journal fsync failure"),
                             critical("b", "another critical journal row is awaiting durability"), async_row("c"),
                             critical("a")},
                   .at_drop = "a\nc\n",
                   .before_last_row = "a\n"},
        WriterCase{.name = "a failed critical write leaves nothing; resending writes it",
                   .steps = {inject(Point::critical_write), critical("a", std::string(kNoSpace)), critical("a")},
                   .at_drop = "a\n"},
        WriterCase{.name = "a failed flush is answered and the resend succeeds",
                   .steps = {inject(Point::critical_flush), critical("a", "injected journal flush failure"),
                             critical("a")},
                   .at_drop = "a\n",
                   .before_last_row = "a\n"},
        WriterCase{.name = "a failing directory sync on the first row",
                   .steps = {critical("a", "cannot open journal file"), critical("a")},
                   .at_drop = "a\n",
                   .fail_first_directory_sync = true},
        WriterCase{.name = "a symbolic link planted as the journal fails revalidation",
                   .steps = {critical("a"), plant_symlink(),
                             critical("b", "private file path changed during descriptor validation")},
                   .at_drop = "a\n",
                   .before_last_row = "a\n"},
        WriterCase{.name = "rows beyond the retry queue's bound are dropped and counted",
                   .steps = {inject(Point::async_write), async_row("1"), async_row("2"), async_row("3"),
                             async_row("4"), async_row("5"), async_row("6")},
                   .at_drop = "1\n2\n3\n",
                   .warnings = {kAsyncFailedNoSpace, with(kRetryQueueFull, "dropped=1"),
                                with(kRetryQueueFull, "dropped=3")},
                   .retry_queue_limit = 3},
        WriterCase{.name = "rows that still fail at shutdown are lost and counted",
                   .steps = {inject(Point::async_write), inject(Point::async_write), async_row("a"), async_row("b")},
                   .at_drop = "b\n",
                   .warnings = {kAsyncFailedNoSpace,
                                with(kRowsLostAtShutdown, fmt::format("error={} rows=1", kNoSpace))}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(JournalWriter, ErrorsKeepTheirKind) {
  ScratchDir scratch;
  auto injector = std::make_shared<JournalFailureInjector>();
  auto writer = JournalWriter::spawn_with_injectors(scratch / "events.jsonl", injector,
                                                    std::make_shared<WithheldAcknowledgements>());
  injector->push(Point::critical_write);
  auto no_space = writer.append_critical("a");
  ASSERT_FALSE(no_space);
  EXPECT_EQ(no_space.error().io_kind, IoKind::os);
  EXPECT_EQ(no_space.error().os_code, 28);
  auto refused = writer.append_critical("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_kind, IoKind::would_block);
  EXPECT_EQ(refused.error().kind, JournalErrc::critical_row_pending);
  injector->push(Point::critical_sync);
  auto sync_failed = writer.append_critical("a");
  ASSERT_FALSE(sync_failed);
  EXPECT_EQ(sync_failed.error().io_kind, IoKind::other);
  EXPECT_TRUE(writer.append_critical("a"));
}

TEST(JournalWriter, AWithheldAnswerLeavesTheRowDurableAndTheSubmitterToldTheWriterWentAway) {
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  auto injector = std::make_shared<JournalFailureInjector>();
  auto withheld = std::make_shared<WithheldAcknowledgements>();
  std::optional<JournalResult<void>> answer;
  std::shared_ptr<AsyncAcknowledgementEntry> entry;
  {
    std::optional<JournalWriter> writer = JournalWriter::spawn_with_injectors(journal, injector, withheld);
    injector->push(Point::acknowledgement);
    std::thread submitter([&] { answer = writer->append_critical("a"); });
    ASSERT_TRUE(eventually([&] { return withheld->size() == 1; }));
    EXPECT_EQ(read_file(journal), "a\n");
    injector->push(Point::acknowledgement);
    auto submitted = writer->submit_critical("b", 1h);
    ASSERT_TRUE(submitted);
    entry = *submitted;
    ASSERT_TRUE(eventually([&] { return withheld->size() == 2; }));
    EXPECT_EQ(entry->outcome().state, AcknowledgementState::pending);
    EXPECT_EQ(read_file(journal), "a\nb\n");
    // Only the drop releases the withheld answers.
    writer.reset();
    submitter.join();
  }
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "journal writer went away before acknowledging the row");
  EXPECT_EQ(entry->outcome().state, AcknowledgementState::closed);
  EXPECT_EQ(withheld->size(), 0u);
}

TEST(JournalWriter, TheAppenderNeverWaitsForTheDisk) {
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  constexpr int kRows = 10'000;
  WriterGate gate;
  {
    auto writer = JournalWriter::spawn(journal, {.before_row = gate.hook()});
    for (int n = 0; n < kRows; ++n) writer.append(std::to_string(n));
    gate.wait_for_writer();
    EXPECT_FALSE(std::filesystem::exists(journal));
    gate.open();
  }
  auto lines = lines_of(read_file(journal));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows));
  for (int n = 0; n < kRows; ++n) ASSERT_EQ(lines[n], std::to_string(n));
}

// Without a hook between rows, the rows queued behind a write go out in one
// write: whatever the batches, and whether a batch fails and is retried, the
// file holds every row once, in the order appended.
struct BurstCase {
  const char* name;
  std::vector<Point> injected;
  std::chrono::milliseconds retry_interval;
  // Every this many rows one is critical; 0 for none.
  int critical_every;
};

class JournalWriterBursts : public ::testing::TestWithParam<BurstCase> {};

TEST_P(JournalWriterBursts, EveryRowReadsBackOnceInOrder) {
  const auto& c = GetParam();
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  constexpr int kRows = 20'000;
  halyn_core::log::ScopedCapture capture;
  auto injector = std::make_shared<JournalFailureInjector>();
  for (auto point : c.injected) injector->push(point);
  {
    auto writer = JournalWriter::spawn_with_injectors(journal, injector, std::make_shared<WithheldAcknowledgements>(),
                                                      {.retry_interval = c.retry_interval});
    for (int n = 0; n < kRows; ++n) {
      if (c.critical_every > 0 && n % c.critical_every == c.critical_every - 1) {
        ASSERT_TRUE(writer.append_critical(std::to_string(n)));
      } else {
        writer.append(std::to_string(n));
      }
    }
  }
  auto lines = lines_of(read_file(journal));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows));
  for (int n = 0; n < kRows; ++n) ASSERT_EQ(lines[n], std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, JournalWriterBursts,
    ::testing::Values(BurstCase{"healthy", {}, 1h, 0}, BurstCase{"healthy_with_critical_rows", {}, 1h, 997},
                      BurstCase{"a_failed_write_parked_until_the_drop", {Point::async_write}, 1h, 0},
                      BurstCase{"a_failed_write_retried_at_once", {Point::async_write}, 0ms, 0},
                      BurstCase{"a_failed_write_then_critical_rows", {Point::async_write}, 1h, 997}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JournalWriter, ADisabledOrMovedFromWriterDropsRowsAndAnswersThatItWentAway) {
  ScratchDir scratch;
  auto writer = JournalWriter::spawn(scratch / "events.jsonl");
  JournalWriter moved = std::move(writer);
  EXPECT_FALSE(writer.enabled());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  writer.append("a");
  auto answer = writer.append_critical("b");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, JournalErrc::writer_gone);
  EXPECT_EQ(writer.submit_critical("c", 1s).error().kind, JournalErrc::writer_gone);
  EXPECT_TRUE(moved.enabled());
}

}  // namespace
}  // namespace halyn_eventlog
