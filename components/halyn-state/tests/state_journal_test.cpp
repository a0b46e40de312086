#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/state/state_store.hpp"
#include "state_journal.hpp"
#include "state_testing.hpp"

namespace halyn_state {
namespace {

using testing::Json;
using testing::journal_lines;
using testing::JournalDir;
using testing::must_set;
using testing::parse;
using halyn_testing::read_file;

constexpr std::string_view kRefusal =
    "StateStore journal is durability-unknown; refusing mutation until parent sync succeeds: ";

StateTransition read_line(const std::string& line) {
  auto record = halyn_core::json::read<StateTransition>(line);
  EXPECT_TRUE(record.has_value()) << line;
  return record ? *record : StateTransition{};
}

// A store journaling to an empty file, with an injector at hand.
class JournaledStore : public ::testing::Test {
 protected:
  JournalDir files;
  std::shared_ptr<RestoreFailureInjector> injector = std::make_shared<RestoreFailureInjector>();
  StateStore store{JournalOptions{.path = files.journal, .restore_failure_injector = injector}};
};

TEST_F(JournaledStore, AWriteAppendsItsRecord) {
  StateTransition record = must_set(store, "k", 1, "a1");
  EXPECT_EQ(journal_lines(files.journal), std::vector<std::string>{halyn_core::json::write(record)});
}

TEST_F(JournaledStore, ABatchOfOneIsAPlainLineAndOfTwoABatchLine) {
  auto one = store.set_batch({{"a", 1}}, "b1");
  auto two = store.set_batch({{"b", 2}, {"c", 3}}, "b2");
  auto none = store.set_batch({}, "b3");
  ASSERT_TRUE(one && two && none);
  const std::vector<std::string> lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], halyn_core::json::write(one->front()));
  EXPECT_EQ(lines[1], R"({"batch":[)" + halyn_core::json::write((*two)[0]) + "," +
                          halyn_core::json::write((*two)[1]) + "]}");
}

TEST_F(JournaledStore, AWriteBatchJournalsTheLinesOfTheRecordsItKept) {
  ASSERT_TRUE(store.write_batch({{"a", 1}}, "b1"));
  ASSERT_TRUE(store.write_batch({{"b", 2}, {"c", 3}}, "b2"));
  ASSERT_TRUE(store.write_batch({}, "b3"));
  const std::vector<StateTransition> kept = store.transitions_since(0);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(journal_lines(files.journal),
            (std::vector<std::string>{halyn_core::json::write(kept[0]),
                                      R"({"batch":[)" + halyn_core::json::write(kept[1]) + "," +
                                          halyn_core::json::write(kept[2]) + "]}"}));
}

TEST_F(JournaledStore, TheRewriteWritesKeysInByteOrder) {
  ASSERT_TRUE(store.restore({{"b", 2}, {"a", 1}}, 0).has_value());
  const std::vector<std::string> lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(read_line(lines[0]).key, "a");
  EXPECT_EQ(read_line(lines[1]).key, "b");
}

TEST_F(JournaledStore, SnapshotLinesCarryTheKeysLastRemainingRecord) {
  StateTransition a = must_set(store, "a", 1, "w1");
  must_set(store, "a", 2, "w2");
  const std::size_t mark = store.transition_count();
  must_set(store, "b", 3, "w3");

  ASSERT_TRUE(store.restore({{"a", 2}, {"c", 4}}, mark).has_value());
  const std::vector<std::string> lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), 2u);
  StateTransition line_a = read_line(lines[0]);
  StateTransition line_c = read_line(lines[1]);
  EXPECT_EQ(line_a.action_id, "w2");
  EXPECT_EQ(line_a.old_value, std::nullopt);
  EXPECT_EQ(line_a.new_value, Json(2));
  EXPECT_EQ(line_a.version, 2u);
  EXPECT_GE(line_a.timestamp, a.timestamp);
  EXPECT_EQ(line_c.key, "c");
  EXPECT_EQ(line_c.action_id, "restore");
  EXPECT_EQ(line_c.version, std::nullopt);
  EXPECT_EQ(lines[1].find("ttl_secs"), std::string::npos);

  // Later writes follow the snapshot.
  StateTransition d = must_set(store, "d", 5);
  EXPECT_EQ(journal_lines(files.journal).back(), halyn_core::json::write(d));
}

TEST_F(JournaledStore, TheRewriteKeepsThePermissionBits) {
  ::chmod(files.journal.c_str(), 0640);
  ASSERT_TRUE(store.restore({{"a", 1}}, 0).has_value());
  EXPECT_EQ(halyn_testing::mode_of(files.journal), 0640u);
  EXPECT_EQ(files.dir.entries(), std::vector<std::string>{"state.jsonl"});
}

TEST_F(JournaledStore, FailureBeforePublicationChangesNothing) {
  must_set(store, "a", 1);
  const StateMap before_b = store.snapshot();
  must_set(store, "b", 2);
  const std::string journal = read_file(files.journal);

  injector->push(RestoreFailurePoint::before_publication);
  auto failed = store.restore(before_b, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RestoreErrc::injected_before_publication);
  EXPECT_EQ(failed.error().message, "injected restore failure before publication");
  EXPECT_EQ(read_file(files.journal), journal);
  EXPECT_EQ(files.dir.entries(), std::vector<std::string>{"state.jsonl"});
  EXPECT_TRUE(store.exists("b"));
  EXPECT_EQ(store.transition_count(), 2u);

  auto retried = store.restore(before_b, 1);
  ASSERT_TRUE(retried.has_value());
  EXPECT_TRUE(retried->durable());
  EXPECT_FALSE(store.exists("b"));
  EXPECT_EQ(journal_lines(files.journal).size(), 1u);
}

TEST_F(JournaledStore, ARollBackFailingBeforePublicationChangesNothing) {
  must_set(store, "a", 1);
  must_set(store, "tenant:t:x", 1);
  const std::size_t mark = store.transition_count();
  must_set(store, "a", 2);
  must_set(store, "tenant:t:x", 2);
  must_set(store, "b", 3);
  const StateMap state = store.snapshot();
  const std::vector<StateTransition> records = store.transitions_since(0);
  const std::string journal = read_file(files.journal);
  auto lines_of = [](const std::vector<StateTransition>& list) {
    std::vector<std::string> lines;
    for (const StateTransition& record : list) lines.push_back(halyn_core::json::write(record));
    return lines;
  };

  for (const std::optional<std::string>& tenant : {std::optional<std::string>(), std::optional<std::string>("t")}) {
    injector->push(RestoreFailurePoint::before_publication);
    StateMap left{{"untouched", 1}};
    auto failed = tenant ? store.roll_back_scoped(tenant, mark, &left) : store.roll_back(mark, &left);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, RestoreErrc::injected_before_publication);
    EXPECT_EQ(store.snapshot(), state);
    EXPECT_EQ(lines_of(store.transitions_since(0)), lines_of(records));
    EXPECT_EQ(left, (StateMap{{"untouched", 1}}));
    EXPECT_EQ(read_file(files.journal), journal);
    EXPECT_EQ(files.dir.entries(), std::vector<std::string>{"state.jsonl"});
  }

  StateMap left;
  ASSERT_TRUE(store.roll_back_scoped("t", mark, &left).has_value());
  EXPECT_EQ(left, (StateMap{{"tenant:t:x", 1}}));
  EXPECT_EQ(store.snapshot(), (StateMap{{"a", 2}, {"b", 3}, {"tenant:t:x", 1}}));
  const auto lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse(lines[2])["key"], "tenant:t:x");
  EXPECT_EQ(parse(lines[2])["new_value"], 1);
}

TEST_F(JournaledStore, AFailedDirectorySyncLeavesDurabilityUnknownUntilTheNextWrite) {
  injector->push(RestoreFailurePoint::parent_directory_sync);
  auto outcome = store.restore({{"a", 1}}, 0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->durability_unknown, "injected restore parent directory sync failure");
  EXPECT_EQ(store.get("a"), Json(1));

  must_set(store, "b", 2);
  // The mark is gone: a queued failure is no longer consulted by writes.
  injector->push(RestoreFailurePoint::parent_directory_sync);
  must_set(store, "c", 3);
  EXPECT_EQ(journal_lines(files.journal).size(), 3u);
}

TEST_F(JournaledStore, AWriteIsRefusedWhileTheDirectoryStillCannotBeSynced) {
  injector->push(RestoreFailurePoint::parent_directory_sync);
  injector->push(RestoreFailurePoint::parent_directory_sync);
  ASSERT_FALSE(store.restore({{"a", 1}}, 0)->durable());
  const std::string journal = read_file(files.journal);

  auto refused = store.set("a", 2, "w");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StateErrc::mutation_refused);
  EXPECT_EQ(refused.error().message, std::string(kRefusal) + "injected restore parent directory sync failure");
  EXPECT_EQ(store.get("a"), Json(1));
  EXPECT_EQ(store.transition_count(), 0u);
  EXPECT_EQ(store.versioned_snapshot().second, VersionMap{});
  EXPECT_EQ(read_file(files.journal), journal);

  EXPECT_EQ(must_set(store, "a", 2).version, 1u);
}

TEST_F(JournaledStore, AnEmptyBatchNeverConsultsTheGate) {
  injector->push(RestoreFailurePoint::parent_directory_sync);
  injector->push(RestoreFailurePoint::parent_directory_sync);
  ASSERT_FALSE(store.restore({}, 0)->durable());
  EXPECT_TRUE(store.set_batch({}, "w").has_value());
  auto refused = store.set_batch({{"a", 1}}, "w");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StateErrc::mutation_refused);
}

TEST(StateJournal, AMissingJournalFailsTheRestoreAndChangesNothing) {
  halyn_testing::ScratchDir dir;
  const auto missing = dir / "absent.jsonl";
  StateStore store{JournalOptions{.path = missing}};
  halyn_core::log::ScopedCapture capture;
  must_set(store, "a", 1);
  auto warnings = capture.sink().find("halyn_state", "StateStore journal writer reopen failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("journal"), missing.string());
  EXPECT_NE(warnings[0].field("error")->get<std::string>().find("os error 2"), std::string::npos);

  auto failed = store.restore({{"b", 2}}, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RestoreErrc::file_system);
  EXPECT_EQ(store.snapshot(), (StateMap{{"a", 1}}));
  EXPECT_EQ(store.transition_count(), 1u);
  EXPECT_TRUE(dir.entries().empty());
}

// The mended fault: a line cut short by a crash must not swallow the next.
TEST(StateJournal, ATornLastLineIsEndedBeforeTheNextRecord) {
  JournalDir files;
  const std::string torn = R"({"key":"k","old_value":null,"new_va)";
  halyn_testing::write_file(files.journal, "{\"whole\":1}\n" + torn);
  StateStore store{JournalOptions{.path = files.journal}};
  StateTransition record = must_set(store, "k", 1);
  must_set(store, "j", 2);
  const std::vector<std::string> lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], torn);
  EXPECT_EQ(lines[2], halyn_core::json::write(record));
  EXPECT_EQ(read_line(lines[3]).key, "j");
}

// A failed append must not swallow the next line either.
TEST(StateJournal, AFailedAppendIsReportedAndTheNextLineStartsWhole) {
  halyn_testing::ScratchDir dir;
  const auto journal = dir / "state.jsonl";
  halyn_testing::write_file(journal, "");
  halyn_core::FaultInjectionFileSystem fs(dir.path());
  StateStore store{JournalOptions{.path = journal, .file_system = &fs}};
  must_set(store, "first", 1);

  fs.inject({.call = halyn_core::FsCall::write});
  halyn_core::log::ScopedCapture capture;
  const std::string large(10000, 'x');
  StateTransition failed = must_set(store, "large", large);
  EXPECT_EQ(failed.version, 1u);
  EXPECT_EQ(capture.sink().find("halyn_state", "StateStore journal append failed").size(), 1u);

  StateTransition next = must_set(store, "next", 2);
  const std::vector<std::string> lines = journal_lines(journal);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], halyn_core::json::write(next));
}

TEST(StateJournal, ADurableRewriteSurvivesACrash) {
  halyn_testing::ScratchDir dir;
  const auto journal = dir / "state.jsonl";
  halyn_testing::write_file(journal, "");
  halyn_core::FaultInjectionFileSystem fs(dir.path());
  StateStore store{JournalOptions{.path = journal, .file_system = &fs}};
  must_set(store, "a", 1);
  must_set(store, "b", 2);
  ASSERT_TRUE(store.restore({{"a", 1}}, 1)->durable());
  const std::string rewritten = read_file(journal);
  must_set(store, "c", 3);

  fs.crash();
  EXPECT_EQ(read_file(journal), rewritten);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"state.jsonl"});
}

TEST(ReplacementTemp, NamesAreExclusiveAndNumbered) {
  halyn_testing::ScratchDir dir;
  const auto journal = dir / "state.jsonl";
  std::atomic<std::uint64_t> counter{0};
  const auto name = [&](std::uint64_t n) { return fmt::format(".state.jsonl.restore.{}.123.{}.tmp", ::getpid(), n); };

  auto first = detail::create_replacement_temp(halyn_core::default_file_system(), journal, 123, counter);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, dir / name(0));
  EXPECT_EQ(halyn_testing::mode_of(first->path), 0600u);

  halyn_testing::write_file(dir / name(1), "");
  auto second = detail::create_replacement_temp(halyn_core::default_file_system(), journal, 123, counter);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->path, dir / name(2));
}

TEST(ReplacementTemp, GivesUpAfterThirtyTwoTakenNames) {
  halyn_testing::ScratchDir dir;
  const auto journal = dir / "state.jsonl";
  for (int n = 0; n < 32; ++n) {
    halyn_testing::write_file(dir / fmt::format(".state.jsonl.restore.{}.7.{}.tmp", ::getpid(), n), "");
  }
  std::atomic<std::uint64_t> counter{0};
  auto failed = detail::create_replacement_temp(halyn_core::default_file_system(), journal, 7, counter);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RestoreErrc::no_unique_replacement_name);
  EXPECT_EQ(failed.error().message, "could not allocate a unique state journal replacement after 32 attempts");
}

TEST(ReplacementTemp, APathWithoutAFileNameIsRefused) {
  std::atomic<std::uint64_t> counter{0};
  auto failed = detail::create_replacement_temp(halyn_core::default_file_system(), "dir/", 1, counter);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RestoreErrc::journal_path_has_no_file_name);
  EXPECT_EQ(failed.error().message, "state journal path has no file name");
}

TEST(RestoreFailureInjector, APointFailsOnlyAtTheHeadOfTheQueue) {
  RestoreFailureInjector injector;
  injector.push(RestoreFailurePoint::parent_directory_sync);
  injector.push(RestoreFailurePoint::before_publication);
  EXPECT_TRUE(injector.check(RestoreFailurePoint::before_publication).has_value());
  EXPECT_FALSE(injector.check(RestoreFailurePoint::parent_directory_sync).has_value());
  EXPECT_TRUE(injector.check(RestoreFailurePoint::parent_directory_sync).has_value());
  EXPECT_FALSE(injector.check(RestoreFailurePoint::before_publication).has_value());
  EXPECT_TRUE(injector.check(RestoreFailurePoint::before_publication).has_value());
}

}  // namespace
}  // namespace halyn_state
