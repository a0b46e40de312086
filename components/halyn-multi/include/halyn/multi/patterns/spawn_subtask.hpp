// The sub-task pattern: one parent agent that may hand focused pieces of its
// work to sub-agents it makes on the spot with the tool "spawn_subtask".
//
// `SpawnSubtask::run` gives the parent a runtime over the run's services
// holding its own tools and "spawn_subtask", served by a
// `SpawnSubtaskExecutor`. Each call of the tool makes a sub-agent with a
// fixed prompt, the task the parent wrote and only tools the parent itself
// holds ("spawn_subtask" is never one of them, so sub-agents spawn nothing),
// admits it under the run's budget, runs it through the run's runner and
// answers its answer as the tool's output. Every spawn that got past the
// checks of the call is recorded, in the order the spawns finish; the run
// answers the parent's final answer with all the records.
//
// The parent itself is neither admitted nor charged; its sub-agents are.
//
// Thread-safety: the executor may serve concurrent calls of one parent; the
// records are behind an asynchronous mutex held for one append.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/record.hpp"
#include "halyn/engine/tool_executor.hpp"
#include "halyn/ir/tool_schema.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

inline constexpr std::string_view kSpawnSubtaskTool = "spawn_subtask";
inline constexpr std::string_view kSubAgentPrompt =
    "You are a focused sub-agent. Complete the single task you are given using only the tools provided, then "
    "return a concise result.";
inline constexpr std::uint32_t kSubAgentMaxTurns = 10;

// One spawn that passed the call's checks.
struct SubtaskRecord {
  // The label the parent gave, or "subtask".
  std::string name;
  std::string task;
  // The tools granted, each once.
  std::vector<std::string> tools;
  // The sub-agent's answer, or why it did not run or failed.
  std::string result;
  // True when the runner returned an output.
  bool success = false;
};

inline const auto& json_record(std::type_identity<SubtaskRecord>) {
  using namespace halyn_core::json;
  static const Record<SubtaskRecord> record("SubtaskRecord", {
      field("name", &SubtaskRecord::name),
      field("task", &SubtaskRecord::task),
      field("tools", &SubtaskRecord::tools),
      field("result", &SubtaskRecord::result),
      field("success", &SubtaskRecord::success),
  });
  return record;
}

// JSON: {"task","final_answer","subtasks":[...]}, every key always written.
struct SpawnSubtaskResult {
  std::string task;
  // The parent's answer.
  std::string final_answer;
  std::vector<SubtaskRecord> subtasks;
};

inline const auto& json_record(std::type_identity<SpawnSubtaskResult>) {
  using namespace halyn_core::json;
  static const Record<SpawnSubtaskResult> record("SpawnSubtaskResult", {
      field("task", &SpawnSubtaskResult::task),
      field("final_answer", &SpawnSubtaskResult::final_answer),
      field("subtasks", &SpawnSubtaskResult::subtasks),
  });
  return record;
}

using SubtaskRecords = halyn_core::AsyncLocked<std::vector<SubtaskRecord>>;

// The declaration of "spawn_subtask" for a parent holding `parent_tools`
// (without "spawn_subtask"): its description and parameter schema, the
// grantable names listed under "tools"/"items"/"enum" in their order.
halyn_ir::ToolSchema spawn_subtask_schema(std::span<const std::string> parent_tools);

class SpawnSubtaskExecutor final : public halyn_engine::ToolExecutor {
 public:
  SpawnSubtaskExecutor(std::span<const std::string> parent_tools, std::string sub_agent_prompt,
                       std::uint32_t sub_agent_max_turns, std::shared_ptr<AgentRunner> runner, RunServices services,
                       std::shared_ptr<SubtaskRecords> records);

  // {"task": text, "tools": [names], "name": label}. Refuses another tool,
  // a missing task and tools the parent does not hold (recording and
  // charging nothing); otherwise answers, as a JSON string, the budget's
  // refusal, "sub-agent '{}' failed: {}" or the sub-agent's answer, and
  // records it.
  halyn_engine::ToolAnswer<halyn_core::json::Json> execute(halyn_ir::ToolInvocation call) override;

 private:
  const std::set<std::string, std::less<>> parent_tools_;
  const std::string sub_agent_prompt_;
  const std::uint32_t sub_agent_max_turns_;
  const std::shared_ptr<AgentRunner> runner_;
  const RunServices services_;
  const std::shared_ptr<SubtaskRecords> records_;
};

struct SpawnSubtask {
  AgentSpec parent;
  std::string sub_agent_prompt;
  std::uint32_t sub_agent_max_turns = kSubAgentMaxTurns;

  // The fixed sub-agent prompt and turn limit.
  static SpawnSubtask make(AgentSpec parent);

  // Runs the parent on `task` through `runner` with the tool installed;
  // fails with "agent '{}' failed: {}" for the parent when its run fails.
  // This object and `infra` are borrowed until the operation ends.
  boost::asio::awaitable<std::expected<SpawnSubtaskResult, MultiError>> run(std::string task,
                                                                             std::shared_ptr<AgentRunner> runner,
                                                                             const SharedInfra& infra) const;
};

}  // namespace halyn_multi::patterns
