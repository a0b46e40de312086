#include "halyn/engine/tool_executor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "halyn/core/runtime.hpp"

using halyn_core::block_on;
using halyn_engine::ToolAnswer;
using halyn_engine::ToolExecution;
using halyn_engine::ToolExecutor;
using halyn_engine::ToolFailure;
using nlohmann::json;

namespace {

// Supplies only `execute`: echoes the call, or fails for the tool "broken".
class EchoExecutor final : public ToolExecutor {
 public:
  ToolAnswer<json> execute(std::string tool, json parameters) override {
    if (tool == "broken") co_return std::unexpected("broken tool failed");
    co_return json{{"tool", tool}, {"parameters", parameters}};
  }
};

std::expected<ToolExecution, ToolFailure> classified(ToolExecutor& executor, std::string tool) {
  return block_on(executor.execute_classified(std::move(tool), json{{"x", 1}}, "a1", 500, "s1", 2,
                                              {{"k", json(1)}}, json::object()));
}

}  // namespace

TEST(ToolExecutorDefaults, ClassifiedCallsReachExecuteThroughTheChain) {
  EchoExecutor executor;
  auto done = classified(executor, "echo");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->output, (json{{"tool", "echo"}, {"parameters", {{"x", 1}}}}));
  EXPECT_TRUE(done->state_changes.empty());

  auto failed = classified(executor, "broken");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "broken tool failed");
  EXPECT_FALSE(failed.error().terminal);
}

TEST(ToolExecutorDefaults, StateOperationWrapsTheOutput) {
  EchoExecutor executor;
  auto done = block_on(
      executor.execute_with_action_state_in_session("echo", json::array(), "a1", std::nullopt, std::nullopt, 1, {}));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->output["tool"], "echo");
  EXPECT_TRUE(done->state_changes.empty());
}

TEST(ToolExecutorDefaults, StreamingIsRefusedWithTheToolName) {
  EchoExecutor executor;
  auto stream = block_on(executor.execute_stream("tail_log", json::object(), "a1"));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), "tool 'tail_log': this executor does not support streaming/long-running invocation");
}
