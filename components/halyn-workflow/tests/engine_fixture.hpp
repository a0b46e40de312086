// A workflow engine over fresh shared services and scripted host tools,
// and the small documents its tests run: stages are written as JSON, and
// proposals as their action objects.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"
#include "halyn/testing/scripted_tool_executor.hpp"
#include "halyn/workflow/engine.hpp"

namespace engine_fixture {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_workflow::WorkflowResult;

// A proposal step running `actions` (JSON action objects without "type"
// are tool calls).
inline std::string proposal(const std::string& actions) {
  return R"({"type":"proposal","proposal":{"id":"p","source":"test","actions":)" + actions + "}}";
}

// One tool call of `tool`; `effects` are its declared expected effects.
inline std::string tool_call(const std::string& id, const std::string& tool, const std::string& effects = "{}") {
  return R"({"id":")" + id + R"(","type":"tool_call","tool":")" + tool +
         R"(","parameters":{},"expected_effects":)" + effects + "}";
}

inline std::string state_write(const std::string& id, const std::string& key, const std::string& value) {
  return R"({"id":")" + id + R"(","type":"state_write","parameters":{"key":")" + key + R"(","value":)" + value +
         "}}";
}

// A stage: `extra` holds further members (",\"timeout_ms\":50").
inline std::string stage(const std::string& id, const std::string& step, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Stage )" + id + R"(","step":)" + step + extra + "}";
}

inline std::string edge(const std::string& from, const std::string& to, const std::string& conditions = "[]") {
  return R"({"from":")" + from + R"(","to":")" + to + R"(","conditions":)" + conditions + "}";
}

inline std::string workflow_text(const std::vector<std::string>& stages, const std::vector<std::string>& edges = {},
                                 const std::string& extra = "", const std::string& start = "s") {
  std::string text = R"({"id":"wf","name":"flow","start":")" + start + R"(","stages":[)";
  for (std::size_t i = 0; i < stages.size(); ++i) text += (i ? "," : "") + stages[i];
  text += R"(],"edges":[)";
  for (std::size_t i = 0; i < edges.size(); ++i) text += (i ? "," : "") + edges[i];
  return text + "]" + extra + "}";
}

inline halyn_workflow::Workflow workflow_of(const std::string& text) {
  auto read = halyn_core::json::read<halyn_workflow::Workflow>(text);
  if (!read) ADD_FAILURE() << read.error().message << " in " << text;
  return read.value_or(halyn_workflow::Workflow{});
}

inline JsonMap state_of(const std::string& text) {
  JsonMap state;
  const Json parsed = Json::parse(text);
  for (const auto& [key, value] : parsed.items()) state.emplace(key, value);
  return state;
}

inline Json value_in(const JsonMap& state, const std::string& key) {
  auto found = state.find(key);
  return found == state.end() ? Json("<absent>") : found->second;
}

struct Engine {
  std::shared_ptr<halyn_testing::ScriptedToolExecutor> tools = std::make_shared<halyn_testing::ScriptedToolExecutor>();
  std::shared_ptr<halyn_testing::ScriptedAgentRunner> agents = std::make_shared<halyn_testing::ScriptedAgentRunner>();
  halyn_workflow::WorkflowEngine engine{halyn_workflow::WorkflowEngineOptions{
      .infra = halyn_multi::SharedInfra::make(),
      .agent_runner = agents,
      .tool_executor = tools,
      .tool_names = {"t", "slow", "boom", "undo_a", "undo_c", "undo_fails", "x", "y", "z", "ok", "bad_a", "bad_b"}}};

  halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError> run(const halyn_workflow::Workflow& workflow,
                                                                         JsonMap state = {}) {
    return halyn_core::block_on(engine.run_with_state(workflow, std::move(state)));
  }
  halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError> run(const std::string& text, JsonMap state = {}) {
    return run(workflow_of(text), std::move(state));
  }
  halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError> resume(halyn_workflow::PausedWorkflow paused,
                                                                            JsonMap response) {
    return halyn_core::block_on(engine.resume(std::move(paused), std::move(response)));
  }
};

// Waits until a proposal abandoned at its stage's deadline has finished:
// executions over one state store take turns, so a later run's proposal
// starts only once the abandoned one has ended.
inline void finish_abandoned(Engine& engine) {
  auto barrier = engine.run(workflow_text({stage("s", proposal("[" + state_write("w", "barrier", "1") + "]"))}));
  if (!barrier) ADD_FAILURE() << barrier.error().message;
}

// The run's result, failing the test on an error.
inline WorkflowResult result_of(halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError> run) {
  if (!run) ADD_FAILURE() << run.error().message;
  return run.value_or(WorkflowResult{});
}

inline std::string error_of(const halyn_core::Result<WorkflowResult, halyn_workflow::WorkflowError>& run) {
  return run ? "<no error>" : run.error().message;
}

inline std::string status_of(const WorkflowResult& result) {
  return halyn_core::json::to_value(result.status).get<std::string>();
}

inline std::vector<std::string> stage_ids(const WorkflowResult& result) {
  std::vector<std::string> ids;
  for (const auto& stage : result.stages) ids.push_back(stage.stage_id);
  return ids;
}

}  // namespace engine_fixture
