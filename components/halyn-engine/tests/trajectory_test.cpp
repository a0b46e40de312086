#include "halyn/engine/trajectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;
using testing::result_of;

// Appends to "trajectories-{date}.jsonl" in its directory, as the memory
// engine's store does.
class DirectoryStore final : public TrajectoryStore {
 public:
  explicit DirectoryStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  halyn_core::FsResult<void> append(const Trajectory& trajectory) override {
    auto& fs = halyn_core::default_file_system();
    HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_jsonl_for_append(fs, file_for(trajectory.timestamp)));
    return halyn_core::append_jsonl_row(fs, fd.get(), halyn_core::json::write(trajectory),
                                        halyn_core::RowDurability::written);
  }

 private:
  std::filesystem::path file_for(halyn_core::DateTime timestamp) const {
    return directory_ / ("trajectories-" + timestamp.to_string().substr(0, 10) + ".jsonl");
  }

  std::filesystem::path directory_;
};

class FailingStore final : public TrajectoryStore {
 public:
  halyn_core::FsResult<void> append(const Trajectory&) override {
    return std::unexpected(halyn_core::FsError(halyn_core::make_error(halyn_core::FsErrc::os, "disk full", 28), 28));
  }
};

// Proposal "p1" from source "planner" holding the action array written in `actions`.
halyn_ir::ActionProposal planner_proposal(std::string_view actions) {
  return halyn_core::json::read<halyn_ir::ActionProposal>(
             fmt::format(R"({{"id":"p1","source":"planner","actions":{}}})", actions))
      .value();
}

const halyn_ir::ActionProposal kExecuted = planner_proposal(R"([
    {"id":"a1","type":"tool_call","tool":"search"},
    {"id":"a2","type":"state_write","parameters":{"key":"k","value":1}},
    {"id":"a3","type":"tool_call","tool":"fetch"}])");

ActionResult with_error(ActionResult result, std::string error) {
  result.error = std::move(error);
  return result;
}

// The lines of the one log file in `directory`, whichever day it is for.
std::vector<std::string> logged_lines(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(directory), {});
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return {};
  EXPECT_TRUE(files[0].filename().string().starts_with("trajectories-"));
  std::ifstream in(files[0]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TraceEvent, OneResultAsTheTrajectoryRecordsIt) {
  ActionResult succeeded = result_of("a1", ActionStatus::succeeded);
  succeeded.duration_ms = 5.0;
  succeeded.output = Json("hits");
  ActionResult failed = with_error(result_of("a2", ActionStatus::failed), "boom");
  failed.state_changes["k"] = halyn_core::json::read<Json>(R"({"op":"set","value":1})").value();
  ActionResult rejected = with_error(result_of("a3", ActionStatus::rejected), "denied");
  ActionResult skipped = with_error(result_of("a3", ActionStatus::skipped), "skipped due to abort");

  const StateSnapshots snapshots = {{"a2", {}}, {"a3", {{"k", Json(0)}}}};
  struct Case {
    ActionResult result;
    std::string_view json;
  };
  const std::vector<Case> cases = {
      {succeeded, R"({"kind":"action_succeeded","action_id":"a1","tool":"search","data":{},"duration_ms":5.0,"reward":1.0})"},
      {failed,
       R"({"kind":"action_failed","action_id":"a2","tool":null,"data":{"error":"boom"},"state_before":{},"state_after":{"k":{"op":"set","value":1}},"reward":0.0})"},
      {rejected,
       R"({"kind":"action_rejected","action_id":"a3","tool":"fetch","data":{"error":"denied"},"state_before":{"k":0},"reward":0.0})"},
      {skipped,
       R"({"kind":"action_skipped","action_id":"a3","tool":"fetch","data":{"error":"skipped due to abort"},"state_before":{"k":0}})"},
      {result_of("zz", ActionStatus::executing), R"({"kind":"unknown","action_id":"zz","tool":null,"data":{}})"},
      {result_of("a1", ActionStatus::proposed), R"({"kind":"unknown","action_id":"a1","tool":"search","data":{}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_core::json::write(trajectory_event(c.result, kExecuted.actions, snapshots)), c.json);
  }
}

TEST(TraceEvent, TheToolComesFromTheFirstActionWithTheId) {
  auto executed = planner_proposal(R"([{"id":"a1","type":"tool_call","tool":"first"},
                                  {"id":"a1","type":"tool_call","tool":"second"}])");
  EXPECT_EQ(trajectory_event(result_of("a1", ActionStatus::succeeded), executed.actions, {}).tool, "first");
}

TEST(DistillationTrace, CarriesOutputsButNoState) {
  ActionResult failed = with_error(result_of("a2", ActionStatus::failed), "boom");
  failed.output = Json("partial");
  failed.state_changes["k"] = Json::object();
  ActionResult succeeded = result_of("a1", ActionStatus::succeeded);
  succeeded.output = Json(3);

  auto trace = distillation_trace({failed, succeeded}, kExecuted.actions);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(halyn_core::json::write(trace[0]),
            R"({"kind":"action_failed","action_id":"a2","tool":null,"data":{"error":"boom","output":"partial"},"reward":0.0})");
  EXPECT_EQ(halyn_core::json::write(trace[1]),
            R"({"kind":"action_succeeded","action_id":"a1","tool":"search","data":{"output":3},"reward":1.0})");
}

TEST(FailureTrace, KeepsTheFailedAndRejectedEventsInOrder) {
  auto trace = distillation_trace({result_of("a1", ActionStatus::succeeded), result_of("a2", ActionStatus::failed),
                                   result_of("a3", ActionStatus::succeeded), result_of("a4", ActionStatus::rejected),
                                   result_of("a5", ActionStatus::skipped)},
                                  kExecuted.actions);
  std::vector<std::string> ids;
  for (const TraceEvent& event : failure_trace(trace)) ids.push_back(*event.action_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a2", "a4"}));
}

TEST(PersistTrajectory, WithoutAStoreNothingIsBuilt) {
  Runtime runtime;
  EXPECT_TRUE(persist_trajectory(runtime, kExecuted, kExecuted, {}, TrajectoryOutcome::success, 0, {}));
}

TEST(PersistTrajectory, AppendsOneLineInDeclaredMemberOrder) {
  halyn_testing::ScratchDir dir;
  auto store = std::make_shared<DirectoryStore>(dir.path());
  Runtime runtime;
  runtime.set_trajectory_store(store);

  auto original = planner_proposal("[]");
  original.id = "p0";
  original.source = "agent";
  halyn_ir::ProposalResult result;
  ActionResult succeeded = result_of("a1", ActionStatus::succeeded);
  succeeded.duration_ms = 2.5;
  result.results = {succeeded};
  result.cost.total_duration_ms = 12.5;

  const auto before = halyn_core::DateTime::now();
  ASSERT_TRUE(persist_trajectory(runtime, original, kExecuted, result, TrajectoryOutcome::replan_success, 1, {}));
  auto lines = logged_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix =
      R"({"proposal_id":"p0","source":"agent","action_count":3,"events":[{"kind":"action_succeeded","action_id":"a1","tool":"search","data":{},"duration_ms":2.5,"reward":1.0}],"outcome":"replan_success","timestamp":")";
  const std::string suffix = R"(","duration_ms":12.5,"replan_attempts":1})";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(suffix)) << lines[0];

  auto read_back = halyn_core::json::read<Trajectory>(lines[0]);
  ASSERT_TRUE(read_back);
  EXPECT_GE(read_back->timestamp, before);
}

TEST(PersistTrajectory, AnEmptyResultStillWritesALine) {
  halyn_testing::ScratchDir dir;
  auto store = std::make_shared<DirectoryStore>(dir.path());
  Runtime runtime;
  runtime.set_trajectory_store(store);
  ASSERT_TRUE(persist_trajectory(runtime, kExecuted, kExecuted, {}, TrajectoryOutcome::failed, 0, {}));
  auto lines = logged_lines(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("action_count":3,"events":[],"outcome":"failed")"), std::string::npos) << lines[0];
}

TEST(PersistTrajectory, TheStoresErrorIsAnsweredNotRaised) {
  Runtime runtime;
  runtime.set_trajectory_store(std::make_shared<FailingStore>());
  auto persisted = persist_trajectory(runtime, kExecuted, kExecuted, {}, TrajectoryOutcome::success, 0, {});
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().message, "disk full (os error 28)");
}

class CapturingStore final : public TrajectoryStore {
 public:
  halyn_core::FsResult<void> append(const Trajectory& trajectory) override {
    trajectories.push_back(trajectory);
    return {};
  }
  std::vector<Trajectory> trajectories;
};

halyn_ir::ProposalResult execute(Runtime& runtime, const std::vector<std::string_view>& actions) {
  return halyn_core::block_on(runtime.execute(testing::proposal_of(actions)));
}

TEST(PersistTrajectory, ARunRecordsTheStateEachActionSawAndChanged) {
  auto store = std::make_shared<CapturingStore>();
  Runtime runtime = Runtime().with_executor(std::make_shared<testing::ScriptedExecutor>());
  runtime.set_trajectory_store(store);
  auto result = execute(runtime, {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                                  R"({"id":"check","type":"assertion","parameters":{"key":"k","expected":1},
                                      "state_dependencies":["k"]})"});
  ASSERT_EQ(result.results.size(), 2u);
  ASSERT_EQ(store->trajectories.size(), 1u);
  const auto& events = store->trajectories[0].events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state_before, JsonMap{});
  ASSERT_TRUE(events[0].state_after);
  EXPECT_TRUE(events[0].state_after->contains("k"));
  EXPECT_EQ(events[1].state_before, (JsonMap{{"k", Json(1)}}));
  EXPECT_EQ(events[1].state_after, std::nullopt);
  EXPECT_EQ(events[1].reward, 1.0);
}

TEST(PersistTrajectory, AStoreThatFailsIsLoggedAndTheResultStands) {
  Runtime runtime = Runtime().with_executor(std::make_shared<testing::ScriptedExecutor>());
  runtime.set_trajectory_store(std::make_shared<FailingStore>());
  halyn_core::block_on(runtime.register_tool("t"));
  auto result = execute(runtime, {R"({"id":"a","tool":"t"})"});
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results[0].status, ActionStatus::succeeded);
  auto events = testing::events_of(runtime);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "action_failed");
  EXPECT_EQ(events.back().action_id, std::nullopt);
  EXPECT_EQ(events.back().data, (JsonMap{{"trajectory_persist_error", Json("disk full (os error 28)")}}));
}

}  // namespace
}  // namespace halyn_engine::executor
