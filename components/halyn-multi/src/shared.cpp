#include "halyn/multi/shared.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/eventlog/event.hpp"

namespace halyn_multi {

namespace executor = halyn_engine::executor;

SharedInfra SharedInfra::make() {
  SharedInfra infra;
  infra.state = std::make_shared<halyn_state::StateStore>();
  infra.event_log = std::make_shared<executor::SharedEventLog>();
  infra.policies = std::make_shared<executor::SharedPolicy>();
  infra.budget = std::make_shared<CoordinationBudget>();
  infra.runtimes = std::make_shared<const executor::RuntimePool>(infra.state, infra.event_log, infra.policies);
  return infra;
}

RunServices RunServices::of(const SharedInfra& infra) {
  return RunServices{infra.state, infra.event_log, infra.policies, infra.budget};
}

SharedInfra SharedInfra::over(RunServices services) {
  SharedInfra infra;
  infra.state = std::move(services.state);
  infra.event_log = std::move(services.event_log);
  infra.policies = std::move(services.policies);
  infra.budget = std::move(services.budget);
  infra.runtimes = std::make_shared<const executor::RuntimePool>(infra.state, infra.event_log, infra.policies);
  return infra;
}

SharedInfra SharedInfra::with_budget(BudgetLimits limits) && {
  budget = std::make_shared<CoordinationBudget>(std::move(limits));
  return std::move(*this);
}

SharedInfra SharedInfra::with_concurrency_gating() && {
  ConcurrencyGating fresh;
  fresh.generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  fresh.policy.abort_at_or_below = halyn_verify::concurrency::ConsistencyLevel::l0;
  fresh.policy.require_approval_at_or_below = halyn_verify::concurrency::ConsistencyLevel::l1;
  gating = std::move(fresh);
  return std::move(*this);
}

executor::Runtime SharedInfra::make_runtime() const {
  if (runtimes && runtimes->serves(state.get(), event_log.get(), policies.get())) return runtimes->make();
  return executor::Runtime::with_shared(state, event_log, policies);
}

std::pair<executor::Runtime, AgentContext> SharedInfra::make_isolated_runtime(std::string agent_name) const {
  AgentContext context = AgentContext::make(std::move(agent_name), state);
  executor::Runtime runtime = executor::Runtime::with_shared(context.state, context.log, policies);
  return {std::move(runtime), std::move(context)};
}

halyn_core::Result<void, BudgetError> SharedInfra::begin_agent() const { return budget->try_begin_agent(); }

void SharedInfra::record_output(const AgentOutput& output) const {
  if (output.tokens) budget->charge(*output.tokens);
}

boost::asio::awaitable<void> SharedInfra::record_output_metered(const AgentOutput& output) const {
  if (!output.tokens) co_return;
  record_output(output);
  // Everything is taken from `output` and `this` before the wait for the
  // log, so neither has to outlive it.
  halyn_eventlog::EventData data;
  data.insert_or_assign("agent", halyn_core::json::Json(output.name));
  if (!output.tools_used.empty()) {
    data.insert_or_assign("tools", halyn_core::json::Json(fmt::format("{}", fmt::join(output.tools_used, ","))));
  }
  halyn_eventlog::EventMetering metering;
  metering.duration_ms = output.duration_ms;
  metering.tokens_in = output.tokens->input_tokens;
  metering.tokens_out = output.tokens->output_tokens;
  metering.cost_usd = output.tokens->cost_usd;
  std::shared_ptr<executor::SharedEventLog> log = event_log;

  auto held = co_await log->lock();
  held->append_metered(halyn_eventlog::EventKind::inference_metered, {}, std::move(data), metering);
}

}  // namespace halyn_multi
