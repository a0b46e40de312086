#include "halyn/multi/patterns/spawn_subtask.hpp"

#include <algorithm>
#include <utility>

#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/multi/mailbox.hpp"
#include "started_agent.hpp"

namespace halyn_multi::patterns {

namespace json = halyn_core::json;
using json::Json;

namespace spawn_subtask_impl {

constexpr std::string_view kLogTarget = "halyn_multi::patterns::spawn_subtask";
constexpr std::string_view kDefaultLabel = "subtask";

Json described(std::string_view type, std::string_view description) {
  Json member = Json::object();
  member["description"] = description;
  member["type"] = type;
  return member;
}

// The string elements of a "tools" array in order, each at its first
// occurrence; none for anything else.
std::vector<std::string> requested_tools(const Json* tools) {
  std::vector<std::string> names;
  if (tools == nullptr || !tools->is_array()) return names;
  for (const Json& element : *tools) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace spawn_subtask_impl

halyn_ir::ToolSchema spawn_subtask_schema(std::span<const std::string> parent_tools) {
  Json grantable = Json::array();
  for (const std::string& tool : parent_tools) grantable.push_back(tool);
  Json items = Json::object();
  items["enum"] = std::move(grantable);
  items["type"] = "string";
  Json tools =
      spawn_subtask_impl::described("array", "Tools to grant the sub-agent. Must be a subset of your own tools.");
  tools["items"] = std::move(items);

  Json properties = Json::object();
  properties["name"] = spawn_subtask_impl::described("string", "Short label for the sub-agent (for logs).");
  properties["task"] =
      spawn_subtask_impl::described("string", "The single, self-contained task for the sub-agent.");
  properties["tools"] = std::move(tools);
  Json parameters = Json::object();
  parameters["properties"] = std::move(properties);
  parameters["required"] = Json::array({"task", "tools"});
  parameters["type"] = "object";

  halyn_ir::ToolSchema schema;
  schema.name = kSpawnSubtaskTool;
  schema.description =
      "Spawn an isolated sub-agent to handle one focused subtask. The sub-agent may only use a subset of the tools "
      "you yourself have.";
  schema.parameters = std::move(parameters);
  return schema;
}

SpawnSubtaskExecutor::SpawnSubtaskExecutor(std::span<const std::string> parent_tools, std::string sub_agent_prompt,
                                           std::uint32_t sub_agent_max_turns, std::shared_ptr<AgentRunner> runner,
                                           RunServices services, std::shared_ptr<SubtaskRecords> records)
    : parent_tools_(parent_tools.begin(), parent_tools.end()),
      sub_agent_prompt_(std::move(sub_agent_prompt)),
      sub_agent_max_turns_(sub_agent_max_turns),
      runner_(std::move(runner)),
      services_(std::move(services)),
      records_(std::move(records)) {}

halyn_engine::ToolAnswer<Json> SpawnSubtaskExecutor::execute(halyn_ir::ToolInvocation call) {
  using detail::refusal;
  if (call.tool != kSpawnSubtaskTool) co_return std::unexpected(refusal(ToolTextErrc::unknown_tool, call.tool));
  auto task = json::string_of(json::member(call.parameters, "task"));
  if (!task) co_return std::unexpected(refusal(ToolTextErrc::spawn_requires_task));
  std::vector<std::string> tools = spawn_subtask_impl::requested_tools(json::member(call.parameters, "tools"));
  std::string name(
      json::string_of(json::member(call.parameters, "name")).value_or(spawn_subtask_impl::kDefaultLabel));

  std::vector<std::string> escalated;
  for (const std::string& tool : tools) {
    if (!parent_tools_.contains(tool)) escalated.push_back(tool);
  }
  if (!escalated.empty()) {
    co_return std::unexpected(refusal(ToolTextErrc::privilege_escalation, halyn_core::debug_quoted_list(escalated)));
  }

  AgentSpec sub_agent = AgentSpec::make(name, sub_agent_prompt_);
  sub_agent.tools = tools;
  sub_agent.max_turns = sub_agent_max_turns_;
  SubtaskRecord record{.name = name, .task = std::string(*task), .tools = std::move(tools)};
  detail::StartedAgent started = co_await detail::run_started_agent(services_, *runner_, std::move(sub_agent),
                                                                     record.task, kSubAgentFailed, name);
  record.result = started.text;
  record.success = started.success;
  {
    auto records = co_await records_->lock();
    records->push_back(std::move(record));
  }
  co_return Json(std::move(started.text));
}

SpawnSubtask SpawnSubtask::make(AgentSpec parent) {
  return SpawnSubtask{.parent = std::move(parent), .sub_agent_prompt = std::string(kSubAgentPrompt)};
}

boost::asio::awaitable<std::expected<SpawnSubtaskResult, MultiError>> SpawnSubtask::run(
    std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra) const {
  auto span = halyn_core::log::Span::open(halyn_core::log::Level::info, spawn_subtask_impl::kLogTarget,
                                          "multi.spawn_subtask", {"task"});
  span.record("task", Json(task));
  auto records = std::make_shared<SubtaskRecords>();
  std::vector<std::string> parent_tools;
  for (const std::string& tool : parent.tools) {
    if (tool != kSpawnSubtaskTool) parent_tools.push_back(tool);
  }
  halyn_engine::executor::Runtime runtime = infra.make_runtime();
  for (const std::string& tool : parent_tools) co_await runtime.register_tool(tool);
  co_await runtime.register_tool_schema(spawn_subtask_schema(parent_tools));
  co_await runtime.set_executor(std::make_shared<SpawnSubtaskExecutor>(
      parent_tools, sub_agent_prompt, sub_agent_max_turns, runner, RunServices::of(infra), records));

  auto output = co_await runner->run(parent, task, runtime, std::make_shared<Mailbox>());
  if (!output) {
    // A runner reports its own failures as the agent-failure error of the
    // agent it ran, the parent here: that error already names the parent and
    // is passed on as it stands rather than named twice.
    if (output.error().kind == MultiErrc::agent_failed) co_return std::unexpected(std::move(output.error()));
    co_return halyn_core::fail(MultiErrc::agent_failed, parent.name, output.error().message);
  }
  auto held = co_await records->lock();
  co_return SpawnSubtaskResult{.task = std::move(task), .final_answer = std::move(output->answer), .subtasks = *held};
}

}  // namespace halyn_multi::patterns
