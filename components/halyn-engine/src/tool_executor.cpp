#include "halyn/engine/tool_executor.hpp"

#include <string_view>
#include <utility>

#include "halyn/engine/action_run.hpp"

namespace halyn_engine {

halyn_core::Result<halyn_core::json::Json, ToolFailure> ToolOutput::read() && {
  auto* text = std::get_if<std::string>(&held_);
  if (!text) return std::move(std::get<halyn_core::json::Json>(held_));
  auto value = halyn_core::json::parse(*text);
  if (!value) {
    return std::unexpected(
        executor::action_failure(executor::ActionErrc::invalid_tool_result_json, value.error().message));
  }
  return std::move(*value);
}

ToolInvocation ToolTextCall::invocation() && {
  call.parameters = halyn_core::json::to_value(*parameters);
  return std::move(call);
}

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

ToolAnswer<ToolTextExecution> ToolExecutor::execute_as_text(ToolTextCall call) {
  HALYN_CO_ASSIGN_OR_RETURN(auto execution, co_await execute_classified(std::move(call).invocation()));
  co_return ToolTextExecution{std::move(execution.output), std::move(execution.state_changes)};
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
