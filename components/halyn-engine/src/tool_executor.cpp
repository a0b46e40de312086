#include "halyn/engine/tool_executor.hpp"

#include <string_view>
#include <utility>

namespace halyn_engine {

ToolAnswer<halyn_core::json::Json> ToolExecutor::execute_with_action(ToolInvocation call) {
  co_return co_await execute(std::move(call));
}

ToolAnswer<halyn_core::json::Json> ToolExecutor::execute_with_action_in_session(ToolInvocation call) {
  co_return co_await execute_with_action(std::move(call));
}

ToolAnswer<ToolExecution> ToolExecutor::execute_with_action_state_in_session(ToolInvocation call) {
  HALYN_CO_ASSIGN_OR_RETURN(auto output, co_await execute_with_action_in_session(std::move(call)));
  co_return ToolExecution::output_only(std::move(output));
}

ToolAnswer<ToolExecution> ToolExecutor::execute_classified(ToolInvocation call) {
  co_return co_await execute_with_action_state_in_session(std::move(call));
}

ToolAnswer<ToolStreamReceiver> ToolExecutor::execute_stream(ToolInvocation call) {
  co_return halyn_core::fail(ToolFailureKind::streaming_unsupported, call.tool);
}

ToolFailure recognise_unknown_tool(ToolFailure failure) {
  constexpr std::string_view kUnknownToolAnswer = "unknown tool";
  if (failure.kind == ToolFailureKind::tool_error && !failure.terminal &&
      failure.message.starts_with(kUnknownToolAnswer)) {
    failure.kind = ToolFailureKind::unknown_tool;
  }
  return failure;
}

ToolAnswer<ToolExecution> dispatch_tool_call(ToolExecutor& executor, ToolInvocation call) {
  auto execution = co_await executor.execute_classified(std::move(call));
  if (!execution) co_return std::unexpected(recognise_unknown_tool(std::move(execution.error())));
  co_return std::move(execution);
}

}  // namespace halyn_engine
