#include "halyn/multi/patterns/delegator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/multi/mailbox.hpp"
#include "started_agent.hpp"

namespace halyn_multi::patterns {

namespace json = halyn_core::json;
using json::Json;

namespace delegator_impl {

constexpr std::string_view kLogTarget = "halyn_multi::patterns::delegator";

}  // namespace delegator_impl

DelegatingExecutor::DelegatingExecutor(Specialists specialists, std::shared_ptr<AgentRunner> runner,
                                       RunServices services, std::shared_ptr<DelegationRecords> records)
    : specialists_(std::move(specialists)),
      runner_(std::move(runner)),
      services_(std::move(services)),
      records_(std::move(records)) {}

halyn_engine::ToolAnswer<Json> DelegatingExecutor::execute(halyn_ir::ToolInvocation call) {
  using detail::refusal;
  if (call.tool != kDelegateTool) co_return std::unexpected(refusal(ToolTextErrc::unknown_tool, call.tool));
  auto specialist = json::string_of(json::member(call.parameters, "specialist"));
  if (!specialist) co_return std::unexpected(refusal(ToolTextErrc::delegate_requires_specialist));
  auto subtask = json::string_of(json::member(call.parameters, "subtask"));
  if (!subtask) co_return std::unexpected(refusal(ToolTextErrc::delegate_requires_subtask));

  DelegationRecord record{.specialist = std::string(*specialist), .subtask = std::string(*subtask)};
  auto found = specialists_.find(record.specialist);
  if (found == specialists_.end()) {
    std::vector<std::string_view> names;
    for (const auto& [name, spec] : specialists_) names.push_back(name);
    record.result = fmt::format(fmt::runtime(kUnknownSpecialist), record.specialist, fmt::join(names, ", "));
  } else {
    detail::StartedAgent started = co_await detail::run_started_agent(
        services_, *runner_, found->second, record.subtask, kSpecialistFailed, record.specialist);
    record.result = std::move(started.text);
    record.success = started.success;
  }
  Json answer(record.result);
  {
    auto records = co_await records_->lock();
    records->push_back(std::move(record));
  }
  co_return answer;
}

boost::asio::awaitable<std::expected<DelegatorResult, MultiError>> Delegator::run(
    std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra) const {
  auto span = halyn_core::log::Span::open(halyn_core::log::Level::info, delegator_impl::kLogTarget,
                                          "multi.delegator", {"task"});
  span.record("task", Json(task));
  auto records = std::make_shared<DelegationRecords>();
  halyn_engine::executor::Runtime runtime = infra.make_runtime();
  co_await runtime.register_tool(std::string(kDelegateTool));
  for (const std::string& tool : coordinator.tools) co_await runtime.register_tool(tool);
  co_await runtime.set_executor(
      std::make_shared<DelegatingExecutor>(specialists, runner, RunServices::of(infra), records));

  auto output = co_await runner->run(coordinator, task, runtime, std::make_shared<Mailbox>());
  if (!output) co_return halyn_core::fail(MultiErrc::agent_failed, coordinator.name, output.error().message);
  auto held = co_await records->lock();
  co_return DelegatorResult{.task = std::move(task), .final_answer = std::move(output->answer), .delegations = *held};
}

}  // namespace halyn_multi::patterns
