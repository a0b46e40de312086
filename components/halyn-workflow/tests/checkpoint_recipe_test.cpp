// The checkpoint store over a scratch directory (names, order, skips, a
// FIFO that must not block) and the automation recipe's reading and
// expansion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/workflow/checkpoint.hpp"
#include "halyn/workflow/recipe.hpp"
#include "halyn/workflow/verify.hpp"
#include "workflow_fixtures.hpp"

namespace checkpoint_recipe_test {

namespace json = halyn_core::json;
using halyn_testing::ScratchDir;
using halyn_workflow::AutomationSpec;
using halyn_workflow::CheckpointStore;

std::string checkpoint(const std::string& run_id, const std::string& prompt) {
  return R"({"run_id":")" + run_id + R"(","workflow":)" + workflow_fixtures::empty_workflow("w") +
         R"(,"paused_stage_id":"gate","prompt":")" + prompt +
         R"(","fields":[],"output_key":"answer","wf_state":{},"stage_results":[],"completed_stage_ids":[],)"
         R"("iterations":1,"created_at":"2025-03-01T08:00:00Z"})";
}

TEST(CheckpointStore, ListsJsonNamesInByteOrderAndSkipsWhatDoesNotRead) {
  ScratchDir runs;
  halyn_testing::write_file(runs / "b.json", checkpoint("b", "second"));
  halyn_testing::write_file(runs / "a.json", checkpoint("a", "first"));
  halyn_testing::write_file(runs / "a.b.json", checkpoint("inner", "named apart"));
  halyn_testing::write_file(runs / "c.txt", "x");
  halyn_testing::write_file(runs / "D.JSON", "x");
  halyn_testing::write_file(runs / "notes.json.bak", "x");
  halyn_testing::write_file(runs / "c.json", "{\"run_id\":");
  std::filesystem::create_directory(runs / "x.json");
  ASSERT_EQ(::mkfifo((runs / "f.json").c_str(), 0600), 0);

  const CheckpointStore store(halyn_core::default_file_system(), runs.path());
  EXPECT_EQ(store.list().value(), (std::vector<std::string>{"a", "a.b", "b", "c", "f", "x"}));

  halyn_core::log::ScopedCapture capture;
  auto summaries = store.list_summaries();
  ASSERT_TRUE(summaries);
  EXPECT_EQ(json::write(*summaries),
            R"([{"run_id":"a","paused_stage_id":"gate","prompt":"first","created_at":"2025-03-01T08:00:00Z"},)"
            R"({"run_id":"inner","paused_stage_id":"gate","prompt":"named apart","created_at":"2025-03-01T08:00:00Z"},)"
            R"({"run_id":"b","paused_stage_id":"gate","prompt":"second","created_at":"2025-03-01T08:00:00Z"}])");
  const auto warnings =
      capture.sink().find("halyn_workflow::checkpoint", "skipping unreadable/corrupt checkpoint in list_summaries");
  std::vector<std::string> skipped;
  for (const auto& warning : warnings) {
    ASSERT_EQ(warning.fields.size(), 2u);
    skipped.push_back(warning.fields[0].value.get<std::string>());
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{"c", "f", "x"}));
  EXPECT_EQ(warnings[1].fields[1].value, "not a regular file");

  EXPECT_FALSE(store.load("missing").value());
  EXPECT_EQ(store.load("a").value()->prompt, "first");
  auto bad = store.load("c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, halyn_workflow::CheckpointErrc::invalid_data);

  auto absent = CheckpointStore(halyn_core::default_file_system(), runs / "none").list();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().failure_class(), halyn_core::FailureClass::not_found);
}

const std::string kPoll = R"({"id":"p","source":"s","actions":[]})";
const std::string kWorker = R"({"pattern":"vote","task":"t","agents":[)" + workflow_fixtures::kAgentSpec + "]}";
const std::string kMinimal = R"({"id":"auto","name":"Auto","poll":)" + kPoll + R"(,"dedup_store":"seen","worker":)" +
                             kWorker + R"(,"extra":[1]})";

TEST(AutomationRecipe, BuildsThreeOrFourStagesJoinedUnconditionally) {
  auto spec = json::read<AutomationSpec>(kMinimal);
  ASSERT_TRUE(spec) << spec.error().message;
  const halyn_workflow::Workflow built = spec->build();
  const std::string text = json::write(built);
  EXPECT_EQ(json::write(spec->build()), text);
  const json::Json document = json::Json::parse(text);
  EXPECT_EQ(document["start"], "poll");
  EXPECT_FALSE(document.contains("goal"));
  EXPECT_EQ(document["max_iterations"], 100);
  ASSERT_EQ(document["stages"].size(), 3u);
  EXPECT_EQ(document["stages"][0]["name"], "Poll source");
  EXPECT_EQ(document["stages"][1]["step"].dump(),
            R"({"into":"unseen_items","items_from":"items","store":"seen","ttl_secs":7776000,"type":"dedup"})");
  EXPECT_EQ(document["stages"][2]["step"]["max_concurrent"], 0);
  EXPECT_EQ(document["stages"][2]["step"]["items_from"], "unseen_items");
  EXPECT_EQ(document["edges"].dump(),
            R"([{"conditions":[],"from":"poll","label":"polled","to":"dedup"},)"
            R"({"conditions":[],"from":"dedup","label":"deduped","to":"process"}])");
  for (const auto& stage : document["stages"]) {
    EXPECT_FALSE(stage.contains("compensation"));
    EXPECT_FALSE(stage.contains("timeout_ms"));
    EXPECT_EQ(stage["metadata"], json::Json::object());
  }
  EXPECT_TRUE(halyn_workflow::verify_workflow(built).valid);

  const std::string head = R"({"id":"auto","name":"Auto","poll":)" + kPoll + R"(,"dedup_store":"seen","worker":)" + kWorker;
  const struct {
    std::string more;
    std::size_t stages;
    std::string ttl;
  } rows[] = {
      {R"(,"dedup_ttl_secs":null)", 3, "<none>"},
      {R"(,"dedup_ttl_secs":3600)", 3, "3600"},
      {R"(,"deliver":)" + kPoll, 4, "7776000"},
      {R"(,"deliver":null)", 3, "7776000"},
  };
  for (const auto& row : rows) {
    auto read = json::read<AutomationSpec>(head + row.more + "}");
    ASSERT_TRUE(read) << read.error().message;
    const json::Json written = json::to_value(read->build());
    EXPECT_EQ(written["stages"].size(), row.stages) << row.more;
    const json::Json& dedup = written["stages"][1]["step"];
    EXPECT_EQ(dedup.contains("ttl_secs") ? dedup["ttl_secs"].dump() : "<none>", row.ttl) << row.more;
    if (row.stages == 4) EXPECT_EQ(written["edges"][2]["label"], "processed");
  }
}

TEST(AutomationRecipe, ReadingRefusesWhatIsNotARecipe) {
  const struct {
    std::string text;
    std::string starts;
  } rows[] = {
      {R"({"id":"a","name":"n","dedup_store":"s"})", "missing field `poll`"},
      {R"({"id":"a","name":"n","poll":)" + kPoll + R"(,"dedup_store":"s","worker":)" + kWorker +
           R"(,"max_concurrent":-1})",
       "invalid value"},
      {R"({"id":"a","name":"n","poll":)" + kPoll + R"(,"dedup_store":"s","worker":)" + kWorker +
           R"(,"max_concurrent":1.5})",
       "invalid type"},
      {R"(["a","n"])", "invalid length 2, expected struct AutomationSpec with 10 elements"},
      {"5", "invalid type: integer `5`, expected struct AutomationSpec"},
  };
  for (const auto& row : rows) {
    auto read = json::read<AutomationSpec>(row.text);
    ASSERT_FALSE(read) << row.text;
    EXPECT_TRUE(read.error().message.starts_with(row.starts)) << read.error().message;
  }
  auto array = json::read<AutomationSpec>(R"(["a","n",)" + kPoll + R"(,"items","s",[],null,)" + kWorker + "]");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_FALSE(array->dedup_ttl_secs);
}

}  // namespace checkpoint_recipe_test
