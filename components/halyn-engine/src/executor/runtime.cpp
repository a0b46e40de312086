#include "halyn/engine/runtime.hpp"

#include <utility>

#include "run_path.hpp"

namespace halyn_engine::executor {
namespace {

template <class T>
std::unique_ptr<halyn_core::AsyncLocked<T>> locked(T value = T{}) {
  return std::make_unique<halyn_core::AsyncLocked<T>>(std::move(value));
}

template <class T>
std::unique_ptr<halyn_core::AsyncRwLocked<T>> rw_locked(T value = T{}) {
  return std::make_unique<halyn_core::AsyncRwLocked<T>>(std::move(value));
}

// The defaults of every service and setting, in the block's order.
std::shared_ptr<RuntimeServices> fresh_services() {
  auto services = std::make_shared<RuntimeServices>();
  services->state = std::make_shared<halyn_state::StateStore>();
  services->tool_schemas = std::make_shared<halyn_core::AsyncRwLocked<ToolSchemas>>();
  services->policy = std::make_shared<SharedPolicy>();
  services->session_policies = std::make_shared<halyn_core::AsyncRwLocked<SessionPolicies>>();
  services->event_log = std::make_shared<SharedEventLog>();
  services->rate_limiter = std::make_shared<rate_limit::RateLimiter>();
  services->result_cache = std::make_shared<cache::ResultCache>();
  services->read_ledgers = std::make_shared<agent_basics::SessionReadLedgers>();
  services->executor = std::make_shared<halyn_core::AsyncLocked<std::shared_ptr<ToolExecutor>>>();
  services->idempotency_cache = locked<std::map<std::string, halyn_ir::ActionResult>>();
  services->replan_callback = locked<std::shared_ptr<ReplanCallback>>();
  services->tool_registry = std::make_shared<ToolRegistry>();
  services->substrate = std::make_shared<halyn_core::AsyncRwLocked<std::shared_ptr<substrate::Substrate>>>(
      std::make_shared<substrate::LocalSubstrate>());
  services->admission_gates = rw_locked<std::vector<std::shared_ptr<AdmissionGate>>>();
  services->taint_ledger = rw_locked<std::shared_ptr<TaintLedger>>();
  services->approval_ledger = rw_locked<std::optional<halyn_policy::permission::ApprovalLedger>>();
  services->idempotency_journal = rw_locked<std::optional<std::filesystem::path>>();
  services->tool_handles = std::make_shared<ToolHandleRegistry>();
  services->capabilities = rw_locked<std::optional<CapabilitySet>>();
  services->harness_config = rw_locked<std::optional<HarnessConfig>>();
  services->cost_budget = locked<std::optional<CostBudget>>();
  services->replan_config = rw_locked<ReplanConfig>();
  services->strict_transactions = rw_locked<bool>(false);
  return services;
}

}  // namespace

Runtime::Runtime() : services_(fresh_services()) {}

Runtime Runtime::with_shared(std::shared_ptr<halyn_state::StateStore> state,
                             std::shared_ptr<SharedEventLog> event_log, std::shared_ptr<SharedPolicy> policy) {
  Runtime runtime;
  runtime.services_->state = std::move(state);
  runtime.services_->event_log = std::move(event_log);
  runtime.services_->policy = std::move(policy);
  return runtime;
}

Runtime Runtime::with_executor(std::shared_ptr<ToolExecutor> tool_executor) && {
  if (auto slot = services_->executor->try_lock()) **slot = std::move(tool_executor);
  return std::move(*this);
}

Runtime Runtime::refusing_a_held_proposal_lock() && {
  services_->refuse_held_proposal_lock = true;
  return std::move(*this);
}

boost::asio::awaitable<void> Runtime::set_executor(std::shared_ptr<ToolExecutor> tool_executor) {
  auto slot = co_await services_->executor->lock();
  *slot = std::move(tool_executor);
}

boost::asio::awaitable<void> Runtime::register_tool(std::string name) {
  halyn_ir::ToolSchema schema;
  schema.name = std::move(name);
  schema.source = halyn_ir::ToolSourceKind::user_defined;
  schema.parameters = halyn_core::json::Json::object();
  co_await register_tool_schema(std::move(schema));
}

boost::asio::awaitable<void> Runtime::register_tools(std::vector<std::string> names) {
  auto schemas = co_await services_->tool_schemas->write();
  for (std::string& name : names) {
    halyn_ir::ToolSchema schema;
    schema.name = name;
    schema.source = halyn_ir::ToolSourceKind::user_defined;
    schema.parameters = halyn_core::json::Json::object();
    schemas->insert_or_assign(std::move(name), std::move(schema));
  }
}

boost::asio::awaitable<void> Runtime::register_tool_schema(halyn_ir::ToolSchema schema) {
  if (schema.cache_ttl_secs) co_await services_->result_cache->enable_caching(schema.name, *schema.cache_ttl_secs);
  if (schema.rate_limit) {
    const rate_limit::RateLimit limit{schema.rate_limit->max_calls, schema.rate_limit->interval_secs};
    co_await services_->rate_limiter->set_limit(schema.name, limit);
  }
  auto schemas = co_await services_->tool_schemas->write();
  std::string name = schema.name;
  schemas->insert_or_assign(std::move(name), std::move(schema));
}

boost::asio::awaitable<void> Runtime::open_session(std::string session_id) {
  auto sessions = co_await services_->session_policies->write();
  auto& slot = (*sessions)[std::move(session_id)];
  if (!slot) slot = std::make_shared<SharedPolicy>();
}

Runtime Runtime::with_message_sink(std::shared_ptr<MessageSink> sink) && {
  services_->message_sink = std::move(sink);
  return std::move(*this);
}

Runtime Runtime::with_learning(std::shared_ptr<halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>> engine) && {
  services_->memgine = std::move(engine);
  services_->learning_enabled = true;
  return std::move(*this);
}

Runtime Runtime::with_learning(std::shared_ptr<MemgineEngine> engine) && {
  return std::move(*this).with_learning(
      std::make_shared<halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>>(std::move(engine)));
}

void Runtime::set_inference(std::shared_ptr<InferenceTools> tools) { services_->inference = std::move(tools); }

void Runtime::set_trajectory_store(std::shared_ptr<TrajectoryStore> store) {
  services_->trajectory_store = std::move(store);
}

void Runtime::set_learning_enabled(bool enabled) { services_->learning_enabled = enabled; }

boost::asio::awaitable<void> Runtime::set_replan_callback(std::shared_ptr<ReplanCallback> callback) {
  auto slot = co_await services_->replan_callback->lock();
  *slot = std::move(callback);
}

boost::asio::awaitable<void> Runtime::set_replan_config(ReplanConfig config) {
  auto slot = co_await services_->replan_config->write();
  *slot = config;
}

boost::asio::awaitable<void> Runtime::set_cost_budget(std::optional<CostBudget> budget) {
  auto slot = co_await services_->cost_budget->lock();
  *slot = budget;
}

boost::asio::awaitable<void> Runtime::set_capabilities(std::optional<CapabilitySet> granted) {
  auto slot = co_await services_->capabilities->write();
  *slot = granted;
}

boost::asio::awaitable<void> Runtime::set_harness_config(std::optional<HarnessConfig> config) {
  auto slot = co_await services_->harness_config->write();
  *slot = config;
}

boost::asio::awaitable<void> Runtime::add_admission_gate(std::shared_ptr<AdmissionGate> gate) {
  auto gates = co_await services_->admission_gates->write();
  gates->push_back(std::move(gate));
}

boost::asio::awaitable<void> Runtime::set_taint_ledger(std::shared_ptr<TaintLedger> ledger) {
  auto slot = co_await services_->taint_ledger->write();
  *slot = std::move(ledger);
}

boost::asio::awaitable<void> Runtime::set_idempotency_journal(std::optional<std::filesystem::path> path) {
  auto slot = co_await services_->idempotency_journal->write();
  *slot = std::move(path);
}

boost::asio::awaitable<void> Runtime::set_strict_transactions(bool strict) {
  auto slot = co_await services_->strict_transactions->write();
  *slot = strict;
}

boost::asio::awaitable<void> Runtime::set_approval_ledger(std::optional<halyn_policy::permission::ApprovalLedger> ledger) {
  auto slot = co_await services_->approval_ledger->write();
  *slot = std::move(ledger);
}

namespace {

// The action settings when neither lock is held at this instant; none
// otherwise.
std::optional<ActionSettings> try_read_action_settings(const RuntimeServices& services) {
  auto granted = services.capabilities->try_read();
  if (!granted) return std::nullopt;
  auto harness = services.harness_config->try_read();
  if (!harness) return std::nullopt;
  return ActionSettings{**granted, **harness, RunClock()};
}

}  // namespace

boost::asio::awaitable<ActionSettings> read_action_settings(const RuntimeServices& services) {
  ActionSettings settings;
  {
    auto granted = co_await services.capabilities->read();
    settings.capabilities = *granted;
  }
  {
    auto harness = co_await services.harness_config->read();
    settings.harness = *harness;
  }
  co_return settings;
}

boost::asio::awaitable<RunSettings> read_run_settings(const RuntimeServices& services) {
  RunSettings settings;
  settings.action = co_await read_action_settings(services);
  {
    auto budget = co_await services.cost_budget->lock();
    settings.cost_budget = *budget;
  }
  {
    auto replan = co_await services.replan_config->read();
    settings.replan = *replan;
  }
  settings.strict_transactions = *co_await services.strict_transactions->read();
  co_return settings;
}

boost::asio::awaitable<std::shared_ptr<MemgineEngine>> attached_memgine(const RuntimeServices& services) {
  if (!services.memgine) co_return nullptr;
  auto slot = co_await services.memgine->lock();
  co_return *slot;
}

boost::asio::awaitable<ProcessedAction> detail::run_stage_alone(ActionStage stage, Runtime& runtime,
                                                                halyn_ir::Action action,
                                                                std::optional<std::string> session_id,
                                                                std::string proposal_id,
                                                                std::optional<CallerContext> caller) {
  const auto shared = std::make_shared<const halyn_ir::Action>(std::move(action));
  // Try-lock, then await (see the run path's idioms): a stage called alone
  // reads the settings once per action.
  std::optional<ActionSettings> settings = try_read_action_settings(*runtime.services());
  if (!settings) settings.emplace(co_await read_action_settings(*runtime.services()));
  co_return co_await stage(runtime, shared, std::move(session_id), std::move(proposal_id), std::move(caller),
                           *settings);
}

boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> tool_source_for_action(Runtime& runtime,
                                                                                halyn_ir::Action action) {
  co_return co_await tool_source(runtime, action.tool);
}

boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> tool_source(Runtime& runtime,
                                                                     const std::optional<std::string>& tool) {
  if (!tool) co_return std::nullopt;
  const RuntimeServices& services = *runtime.services();
  // Try-lock, then await (see the run path's idioms).
  auto registered = services.tool_registry->try_source_kind(*tool);
  if (!registered) registered.emplace(co_await services.tool_registry->source_kind(*tool));
  if (*registered) co_return **registered;
  {
    auto schemas = services.tool_schemas->try_read();
    if (!schemas) schemas.emplace(co_await services.tool_schemas->read());
    if (auto it = (*schemas)->find(*tool); it != (*schemas)->end()) co_return it->second.source;
  }
  co_return halyn_ir::ToolSourceKind::user_defined;
}

}  // namespace halyn_engine::executor
