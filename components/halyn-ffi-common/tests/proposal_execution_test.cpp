// Runs of `execute_proposal` on a recording tool executor: what reaches the
// host, and that nothing of a run outlives it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/proposal_execution.hpp"

namespace {

using halyn_core::json::Json;
using halyn_ir::ActionStatus;

class RecordingTools final : public halyn_engine::ToolExecutor {
 public:
  halyn_engine::ToolAnswer<Json> execute(halyn_engine::ToolInvocation call) override {
    std::lock_guard lock(mutex_);
    called_.push_back(call.tool);
    co_return Json::object();
  }
  std::vector<std::string> called() {
    std::lock_guard lock(mutex_);
    return called_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> called_;
};

halyn_ir::ActionProposal proposal_of(const char* json) {
  auto proposal = halyn_core::json::read<halyn_ir::ActionProposal>(json);
  EXPECT_TRUE(proposal.has_value()) << proposal.error().message;
  return *proposal;
}

halyn_ir::ProposalResult run(const char* proposal, std::vector<std::string> names,
                             std::shared_ptr<RecordingTools> tools) {
  return halyn_core::block_on(
      halyn_ffi_common::execute_proposal(proposal_of(proposal), std::move(names), std::move(tools)));
}

TEST(ProposalExecution, ServesRegisteredToolsOnly) {
  auto tools = std::make_shared<RecordingTools>();
  auto result = run(R"({"actions": [
      {"id": "a", "type": "tool_call", "tool": "fetch", "failure_behavior": "skip"},
      {"id": "b", "type": "tool_call", "tool": "other", "failure_behavior": "skip"}]})",
                    {"fetch", "fetch"}, tools);
  ASSERT_EQ(result.results.size(), 2u);
  EXPECT_EQ(result.results[0].status, ActionStatus::succeeded);
  EXPECT_EQ(result.results[1].status, ActionStatus::rejected);
  EXPECT_EQ(result.results[1].error, "tool 'other' is not registered");
  EXPECT_EQ(tools->called(), std::vector<std::string>{"fetch"});
}

TEST(ProposalExecution, KeepsNothingOfARun) {
  auto tools = std::make_shared<RecordingTools>();
  std::weak_ptr<RecordingTools> watched = tools;
  const char* proposal = R"({"actions": [
      {"id": "w", "type": "state_write", "parameters": {"key": "k", "value": 1}},
      {"id": "t", "type": "tool_call", "tool": "fetch", "state_dependencies": ["k"]}]})";
  auto first = run(proposal, {"fetch"}, tools);
  auto second = run(proposal, {"fetch"}, tools);
  EXPECT_TRUE(first.all_succeeded());
  EXPECT_TRUE(second.all_succeeded());
  // Each run called the tool itself: no cached result crossed over.
  EXPECT_EQ(tools->called().size(), 2u);
  // The host's tools are released by the time the answer arrives; the rest
  // of each run is freed after it.
  tools.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(halyn_ffi_common::wait_for_run_teardowns(std::chrono::minutes(2)));
}

}  // namespace
