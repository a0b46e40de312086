#include "halyn/engine/tool_executor.hpp"

#include "halyn/engine/error.hpp"

namespace halyn_engine {

ToolAnswer<nlohmann::json> ToolExecutor::execute_with_action(std::string tool, nlohmann::json parameters,
                                                             std::string /*action_id*/,
                                                             std::optional<std::uint64_t> /*timeout_ms*/) {
  co_return co_await execute(std::move(tool), std::move(parameters));
}

ToolAnswer<nlohmann::json> ToolExecutor::execute_with_action_in_session(std::string tool, nlohmann::json parameters,
                                                                        std::string action_id,
                                                                        std::optional<std::uint64_t> timeout_ms,
                                                                        std::optional<std::string> /*session_id*/,
                                                                        std::uint32_t /*attempt*/) {
  co_return co_await execute_with_action(std::move(tool), std::move(parameters), std::move(action_id), timeout_ms);
}

ToolAnswer<ToolExecution> ToolExecutor::execute_with_action_state_in_session(
    std::string tool, nlohmann::json parameters, std::string action_id, std::optional<std::uint64_t> timeout_ms,
    std::optional<std::string> session_id, std::uint32_t attempt, halyn_core::json::JsonMap /*expected_effects*/) {
  auto output = co_await execute_with_action_in_session(std::move(tool), std::move(parameters), std::move(action_id),
                                                        timeout_ms, std::move(session_id), attempt);
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return ToolExecution::output_only(std::move(*output));
}

boost::asio::awaitable<std::expected<ToolExecution, ToolFailure>> ToolExecutor::execute_classified(
    std::string tool, nlohmann::json parameters, std::string action_id, std::optional<std::uint64_t> timeout_ms,
    std::optional<std::string> session_id, std::uint32_t attempt, halyn_core::json::JsonMap expected_effects,
    std::optional<nlohmann::json> /*returns_schema*/) {
  auto execution = co_await execute_with_action_state_in_session(std::move(tool), std::move(parameters),
                                                                 std::move(action_id), timeout_ms,
                                                                 std::move(session_id), attempt,
                                                                 std::move(expected_effects));
  if (!execution) co_return std::unexpected(ToolFailure(std::move(execution.error())));
  co_return std::move(*execution);
}

ToolAnswer<ToolStreamReceiver> ToolExecutor::execute_stream(std::string tool, nlohmann::json /*parameters*/,
                                                            std::string /*action_id*/) {
  co_return std::unexpected(halyn_core::make_error(EngineErrc::streaming_unsupported, tool).message);
}

}  // namespace halyn_engine
