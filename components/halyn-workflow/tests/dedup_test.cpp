// Dedup stages and their seen-set stores: what counts as one item, the
// written file, pruning, the store's name and directory, failures of the
// file system, and a lock held by another process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/log.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/workflow/dedup.hpp"

namespace dedup_test {

namespace json = halyn_core::json;
using namespace engine_fixture;
using halyn_testing::ScratchDir;
using halyn_workflow::DedupStore;

std::string dedup_stage(const std::string& store, const std::string& more = "", const std::string& extra = "") {
  return stage("s", R"({"type":"dedup","items_from":"items","into":"fresh","store":")" + store + "\"" + more + "}",
               extra);
}

std::string read_text(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? halyn_testing::read_file(path) : "<none>";
}

// An engine whose dedup stores live in a scratch directory, on a manual
// wall clock and, when given, a file system of the test's.
struct DedupEngine {
  explicit DedupEngine(halyn_core::FileSystem* fs = nullptr, std::optional<std::filesystem::path> directory = {})
      : engine(halyn_workflow::WorkflowEngineOptions{
            .infra = halyn_multi::SharedInfra::make(),
            .agent_runner = std::make_shared<halyn_testing::ScriptedAgentRunner>(),
            .dedup_directory = directory ? *directory : scratch.path(),
            .file_system = fs,
            .wall_clock = &clock}) {}

  halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError> run(const std::string& store,
                                                                         const std::string& items,
                                                                         const std::string& more = "",
                                                                         const std::string& extra = "") {
    const auto workflow = workflow_of(workflow_text({dedup_stage(store, more, extra)}));
    return halyn_core::block_on(engine.run_with_state(workflow, state_of(R"({"items":)" + items + "}")));
  }

  ScratchDir scratch;
  halyn_testing::ManualWallClock clock;
  halyn_workflow::WorkflowEngine engine;
};

std::string answer_of(const WorkflowResult& result) { return value_in(result.final_state, "stage.s.answer").dump(); }
std::string stage_error(const WorkflowResult& result) {
  return result.stages.empty() || !result.stages[0].error ? "<none>" : *result.stages[0].error;
}

TEST(DedupStage, PassesOnlyItemsTheStoreHasNotSeen) {
  DedupEngine dedup;
  const std::string items = R"([{"id":1},{"id":1,"x":2}])";
  auto first = result_of(dedup.run("News feed!", items, R"(,"hash_fields":["id"])"));
  EXPECT_EQ(answer_of(first), R"("1/2 item(s) new")");
  EXPECT_EQ(value_in(first.final_state, "fresh").dump(), R"([{"id":1}])");
  EXPECT_EQ(value_in(first.final_state, "stage.s.unseen_count"), Json(1));
  EXPECT_EQ(value_in(first.final_state, "stage.s.total_count"), Json(2));
  EXPECT_EQ(read_text(dedup.scratch / "News_feed_.json"),
            "{\n  \"hashes\": {\n    \"037c9214eef74cc3887f3a4f085b4e17d76280dafd273b0ee160c09c4ba1cfd4\": "
            "\"2026-01-01T00:00:00+00:00\"\n  }\n}");

  auto second = result_of(dedup.run("News feed!", items, R"(,"hash_fields":["id"])"));
  EXPECT_EQ(answer_of(second), R"("0/2 item(s) new")");
  EXPECT_EQ(value_in(second.final_state, "fresh").dump(), "[]");
  EXPECT_EQ(dedup.scratch.entries(), (std::vector<std::string>{"News_feed_.json", "News_feed_.json.lock"}));

  // Items that are not an array, or missing, are no items.
  auto none = result_of(dedup.run("other", R"({"a":1})"));
  EXPECT_EQ(answer_of(none), R"("0/0 item(s) new")");
}

TEST(DedupStage, OneItemIsOneCanonicalContent) {
  const struct {
    std::string items;
    std::string hash_fields;
    std::string fresh;
  } rows[] = {
      {R"([{"a":1,"b":2},{"b":2, "a":1}])", "[]", R"([{"a":1,"b":2}])"},
      {"[1,1.0]", "[]", "[1,1.0]"},
      {R"([3,"x",{"other":1},{"id":null}])", R"(["id"])", "[3]"},
      {R"([{"k":"v"},2,{"k":"v"}])", "[]", R"([{"k":"v"},2])"},
      {R"([{"a.b":1,"a":{"b":2}},{"a.b":1}])", R"(["a.b","a.b"])", R"([{"a":{"b":2},"a.b":1}])"},
  };
  for (const auto& row : rows) {
    DedupEngine dedup;
    auto result = result_of(dedup.run("s", row.items, R"(,"hash_fields":)" + row.hash_fields));
    EXPECT_EQ(value_in(result.final_state, "fresh").dump(), row.fresh) << row.items;
  }
}

// Every stored hash is the SHA-256 of this text: a change of the writer
// would silently make every store forget what it has seen.
TEST(DedupStage, TheHashedTextIsTheWritersCompactForm) {
  const struct {
    std::string value;
    std::string text;
  } rows[] = {
      {"1.0", "1.0"}, {"0.5", "0.5"}, {"1e21", "1e21"}, {"1e16", "1e16"}, {"1e15", "1000000000000000.0"},
      {"1e-6", "1e-6"}, {"\"é\"", "\"é\""}, {R"("\u0001")", R"("\u0001")"}, {R"({"b":[1,{"d":0,"c":0}],"a":"x"})",
      R"({"a":"x","b":[1,{"c":0,"d":0}]})"},
  };
  for (const auto& row : rows) {
    auto value = json::parse(row.value);
    ASSERT_TRUE(value) << row.value;
    EXPECT_EQ(json::write(*value), row.text);
    EXPECT_EQ(halyn_workflow::content_hash(*value, {}), halyn_proto::canonical::sha256_hex(row.text));
  }
}

TEST(DedupStage, ATtlPrunesEntriesOlderThanItsCutoff) {
  DedupEngine dedup;
  result_of(dedup.run("s", "[1]", R"(,"ttl_secs":0)"));
  dedup.clock.advance(std::chrono::seconds(1));
  auto again = result_of(dedup.run("s", "[1]", R"(,"ttl_secs":0)"));
  EXPECT_EQ(answer_of(again), R"("1/1 item(s) new")");
  // The same moment is exactly at the cutoff: kept.
  auto kept = result_of(dedup.run("s", "[1]", R"(,"ttl_secs":0)"));
  EXPECT_EQ(answer_of(kept), R"("0/1 item(s) new")");

  const auto now = halyn_core::DateTime::parse("2026-01-01T00:00:00Z").value();
  std::map<std::string, std::string> hashes{{"old", "1700-01-01T00:00:00+00:00"},
                                            {"bad", "yesterday"},
                                            {"new", "2025-12-31T23:59:30-00:30"}};
  EXPECT_FALSE(halyn_workflow::prune_in_place(hashes, now, halyn_workflow::kMaxDedupTtlSecs));
  EXPECT_EQ(hashes.size(), 3u);
  EXPECT_TRUE(halyn_workflow::prune_in_place(hashes, now, 60));
  EXPECT_EQ(hashes, (std::map<std::string, std::string>{{"bad", "yesterday"}, {"new", "2025-12-31T23:59:30-00:30"}}));
}

TEST(DedupStage, SanitizeMapsAStoreNameToAFileStem) {
  const struct {
    std::string name;
    std::string stem;
  } rows[] = {{"a/b", "a_b"}, {"a.b", "a_b"}, {"", "default"}, {"..", "__"}, {"é", "_"}, {"Az-09_ x", "Az-09__x"}};
  for (const auto& row : rows) EXPECT_EQ(halyn_workflow::sanitize(row.name), row.stem) << row.name;
}

TEST(DedupStage, WithoutAStateRootTheStoreLivesUnderTheWorkingDirectory) {
  halyn_testing::ScopedEnv no_halyn("HALYN_HOME", nullptr);
  halyn_testing::ScopedEnv no_home("HOME", nullptr);
  halyn_testing::ScopedEnv no_profile("USERPROFILE", nullptr);
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(halyn_workflow::default_dedup_dir(), std::filesystem::path(".halyn/workflow-dedup"));
  EXPECT_EQ(capture.sink()
                .find("halyn_workflow::engine",
                      "no HALYN_HOME/HOME/USERPROFILE set; dedup seen-set falls back to cwd-relative "
                      "./.halyn/workflow-dedup")
                .size(),
            1u);

  ScratchDir home;
  halyn_testing::ScopedEnv rooted("HALYN_HOME", home.path().string());
  EXPECT_EQ(halyn_workflow::default_dedup_dir(), home.path() / "workflow-dedup");
}

TEST(DedupStage, AStoreThatCannotBeUsedFailsTheStage) {
  DedupEngine corrupt;
  halyn_testing::write_file(corrupt.scratch / "s.json", "{\"hashes\":");
  auto bad = result_of(corrupt.run("s", "[1]"));
  EXPECT_TRUE(stage_error(bad).starts_with("stage 's' failed: dedup failed: ")) << stage_error(bad);
  EXPECT_EQ(read_text(corrupt.scratch / "s.json"), "{\"hashes\":");

  ScratchDir blocked;
  halyn_testing::write_file(blocked / "file", "x");
  DedupEngine uncreatable(nullptr, blocked / "file" / "stores");
  auto unopened = result_of(uncreatable.run("s", "[1]"));
  EXPECT_TRUE(stage_error(unopened).starts_with("stage 's' failed: dedup store open failed: "))
      << stage_error(unopened);

  DedupEngine overflowing;
  auto too_long = result_of(overflowing.run("s", "[1]", R"(,"ttl_secs":9223372036854776)"));
  EXPECT_EQ(stage_error(too_long),
            "stage 's' failed: dedup ttl_secs 9223372036854776 exceeds the supported maximum of 9223372036854775 "
            "seconds");
  auto longest = result_of(overflowing.run("s", "[1]", R"(,"ttl_secs":9223372036854775)"));
  EXPECT_EQ(answer_of(longest), R"("1/1 item(s) new")");
}

TEST(DedupStage, AFailedWriteKeepsTheOldSeenSetAndNoTemporary) {
  const halyn_core::FsCall failing[] = {halyn_core::FsCall::write, halyn_core::FsCall::rename,
                                        halyn_core::FsCall::sync};
  for (const auto call : failing) {
    ScratchDir root;
    halyn_core::FaultInjectionFileSystem fs(root.path());
    DedupEngine dedup(&fs, root.path());
    result_of(dedup.run("s", "[1]"));
    const std::string old = read_text(root / "s.json");
    // The directory's sync is the last step; the other two fail on the file.
    fs.inject(halyn_core::Fault{.call = call, .file = call == halyn_core::FsCall::sync ? root.path()
                                                                                       : std::filesystem::path()});
    auto failed = result_of(dedup.run("s", "[1,2]"));
    EXPECT_TRUE(stage_error(failed).starts_with("stage 's' failed: dedup failed: ")) << stage_error(failed);
    EXPECT_EQ(read_text(root / "s.json"), old) << static_cast<int>(call);
    EXPECT_EQ(root.entries(), (std::vector<std::string>{"s.json", "s.json.lock"})) << static_cast<int>(call);
    // Nothing was recorded, so the item passes next time.
    EXPECT_EQ(answer_of(result_of(dedup.run("s", "[2]"))), R"("1/1 item(s) new")");
  }
}

TEST(DedupStage, ACrashBeforeTheDirectorySyncLeavesAWholeSeenSet) {
  ScratchDir root;
  halyn_core::FaultInjectionFileSystem fs(root.path());
  DedupEngine dedup(&fs, root.path());
  result_of(dedup.run("s", "[1]"));
  const std::string old = read_text(root / "s.json");
  // Every sync of the directory fails from here: the rename is never made
  // durable.
  fs.inject(halyn_core::Fault{.call = halyn_core::FsCall::sync, .file = root.path(), .sticky = true});
  result_of(dedup.run("s", "[1,2]"));
  fs.crash();
  const std::string left = read_text(root / "s.json");
  EXPECT_FALSE(left.empty());
  EXPECT_TRUE(json::read<halyn_workflow::SeenSet>(left)) << left;
}

// The child holds the store's lock until it is killed.
struct LockHolder {
  explicit LockHolder(std::filesystem::path lock_path)
      : child([path = std::move(lock_path)](int report) {
          auto file = halyn_core::open_lock_file(halyn_core::default_file_system(), path);
          if (!file) ::_exit(2);
          auto lock = halyn_core::FileLock::acquire(halyn_core::default_file_system(), std::move(*file),
                                                    halyn_core::LockMode::exclusive);
          if (!lock) ::_exit(3);
          (void)::write(report, "L", 1);
          for (;;) ::pause();
        }) {
    char signal = 0;
    holding = child.started() && ::read(child.reports(), &signal, 1) == 1 && signal == 'L';
  }
  halyn_testing::ReportingChild child;
  bool holding = false;
};

TEST(DedupStage, AStoreLockedElsewhereTimesTheStageOutWithoutHoldingAThread) {
  DedupEngine dedup;
  auto store = DedupStore::open(halyn_core::default_file_system(), dedup.scratch.path(), "s");
  ASSERT_TRUE(store);
  LockHolder holder(store->lock_path());
  ASSERT_TRUE(holder.holding);

  const auto workflow = workflow_of(workflow_text({dedup_stage("s", "", R"(,"timeout_ms":200)")}));
  // Runs beside the stage on the same runtime while the lock is held.
  auto ticker = []() -> boost::asio::awaitable<int> {
    int ticks = 0;
    for (; ticks < 20; ++ticks) co_await halyn_core::steady_clock_source().sleep_for(std::chrono::milliseconds(1));
    co_return ticks;
  };
  auto [run, ticks] = halyn_core::block_on(halyn_core::when_all(
      dedup.engine.run_with_state(workflow, state_of(R"({"items":[1]})")), ticker()));
  EXPECT_EQ(ticks, 20);
  const WorkflowResult timed_out = result_of(std::move(run));
  EXPECT_EQ(stage_error(timed_out), "stage 's' timed out after 200ms");
  EXPECT_FALSE(std::filesystem::exists(store->path()));

  holder.child.kill_and_reap();
  EXPECT_EQ(answer_of(result_of(dedup.run("s", "[1]"))), R"("1/1 item(s) new")");
}

}  // namespace dedup_test
