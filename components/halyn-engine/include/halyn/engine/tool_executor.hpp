// The interface through which the executor runs tools that the host provides.
//
// The executor calls only `execute_classified` (one-shot host tools) and
// `execute_stream` (streaming and long-running tools). The other operations
// form a chain of defaults, each taking more of the call's context than the
// one before: an implementation overrides the one that takes as much context
// as it needs and lets every richer operation fall back to it. Only `execute`
// must be supplied.
//
//   execute_classified -> execute_with_action_state_in_session
//     -> execute_with_action_in_session -> execute_with_action -> execute
//
// One executor object is shared by every action of a run, and the actions of
// one dependency level call it concurrently from runtime threads, so
// implementations must be safe to call from several threads at once.
// Arguments are taken by value: a coroutine must own what it uses across
// suspension points.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "halyn/engine/tool_stream.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_engine {

using halyn_ir::actions::ToolFailure;

// What one successful host tool run answers.
struct ToolExecution {
  nlohmann::json output;
  // State the tool changed, with the new values; the executor applies them.
  halyn_core::json::JsonMap state_changes;

  static ToolExecution output_only(nlohmann::json output) { return ToolExecution{std::move(output), {}}; }
};

template <class T>
using ToolAnswer = boost::asio::awaitable<std::expected<T, std::string>>;

class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;

  // Runs `tool` with the action's parameters; its output or an error text.
  virtual ToolAnswer<nlohmann::json> execute(std::string tool, nlohmann::json parameters) = 0;

  // Defaults to `execute`.
  virtual ToolAnswer<nlohmann::json> execute_with_action(std::string tool, nlohmann::json parameters,
                                                         std::string action_id,
                                                         std::optional<std::uint64_t> timeout_ms);

  // `attempt` counts from 1. Defaults to `execute_with_action`.
  virtual ToolAnswer<nlohmann::json> execute_with_action_in_session(std::string tool, nlohmann::json parameters,
                                                                    std::string action_id,
                                                                    std::optional<std::uint64_t> timeout_ms,
                                                                    std::optional<std::string> session_id,
                                                                    std::uint32_t attempt);

  // `expected_effects` is the action's declared effects. Defaults to
  // `execute_with_action_in_session`, its output wrapped with
  // ToolExecution::output_only.
  virtual ToolAnswer<ToolExecution> execute_with_action_state_in_session(
      std::string tool, nlohmann::json parameters, std::string action_id, std::optional<std::uint64_t> timeout_ms,
      std::optional<std::string> session_id, std::uint32_t attempt, halyn_core::json::JsonMap expected_effects);

  // `returns_schema` is the `returns` of the tool's registered schema.
  // Defaults to `execute_with_action_state_in_session`, an error text
  // becoming a non-terminal ToolFailure. A non-terminal failure whose message
  // starts with "unknown tool" tells the executor that the host has no such
  // tool.
  virtual boost::asio::awaitable<std::expected<ToolExecution, ToolFailure>> execute_classified(
      std::string tool, nlohmann::json parameters, std::string action_id, std::optional<std::uint64_t> timeout_ms,
      std::optional<std::string> session_id, std::uint32_t attempt, halyn_core::json::JsonMap expected_effects,
      std::optional<nlohmann::json> returns_schema);

  // Starts `tool` detached and answers the receiver of its chunks. Defaults
  // to failing with "tool '{tool}': this executor does not support
  // streaming/long-running invocation".
  virtual ToolAnswer<ToolStreamReceiver> execute_stream(std::string tool, nlohmann::json parameters,
                                                        std::string action_id);
};

}  // namespace halyn_engine
