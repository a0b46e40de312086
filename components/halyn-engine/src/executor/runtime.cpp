#include "halyn/engine/runtime.hpp"

#include <utility>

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

}  // namespace

Runtime::Runtime()
    : state(std::make_shared<halyn_state::StateStore>()),
      tool_schemas(std::make_shared<halyn_core::AsyncRwLocked<ToolSchemas>>()),
      policy(std::make_shared<SharedPolicy>()),
      session_policies(std::make_shared<halyn_core::AsyncRwLocked<SessionPolicies>>()),
      event_log(std::make_shared<SharedEventLog>()),
      rate_limiter(std::make_shared<rate_limit::RateLimiter>()),
      result_cache(std::make_shared<cache::ResultCache>()),
      read_ledgers(std::make_shared<agent_basics::SessionReadLedgers>()),
      executor(std::make_shared<halyn_core::AsyncLocked<std::shared_ptr<ToolExecutor>>>()),
      idempotency_cache(locked<std::map<std::string, halyn_ir::ActionResult>>()),
      capabilities(rw_locked<std::optional<CapabilitySet>>()),
      replan_callback(locked<std::shared_ptr<ReplanCallback>>()),
      harness_config(rw_locked<std::optional<HarnessConfig>>()),
      tool_registry(std::make_shared<ToolRegistry>()),
      substrate(std::make_shared<halyn_core::AsyncRwLocked<std::shared_ptr<substrate::Substrate>>>(
          std::make_shared<substrate::LocalSubstrate>())),
      admission_gates(rw_locked<std::vector<std::shared_ptr<AdmissionGate>>>()),
      taint_ledger(rw_locked<std::shared_ptr<TaintLedger>>()),
      approval_ledger(rw_locked<std::optional<halyn_policy::permission::ApprovalLedger>>()),
      idempotency_journal(rw_locked<std::optional<std::filesystem::path>>()),
      tool_handles(std::make_shared<ToolHandleRegistry>()),
      cost_budget(locked<std::optional<CostBudget>>()),
      replan_config(rw_locked<ReplanConfig>()),
      strict_transactions(rw_locked<bool>(false)) {}

Runtime Runtime::with_shared(std::shared_ptr<halyn_state::StateStore> state,
                             std::shared_ptr<SharedEventLog> event_log, std::shared_ptr<SharedPolicy> policy) {
  Runtime runtime;
  runtime.state = std::move(state);
  runtime.event_log = std::move(event_log);
  runtime.policy = std::move(policy);
  return runtime;
}

Runtime Runtime::with_executor(std::shared_ptr<ToolExecutor> tool_executor) && {
  if (auto slot = executor->try_lock()) **slot = std::move(tool_executor);
  return std::move(*this);
}

boost::asio::awaitable<void> Runtime::set_executor(std::shared_ptr<ToolExecutor> tool_executor) {
  auto slot = co_await executor->lock();
  *slot = std::move(tool_executor);
}

boost::asio::awaitable<void> Runtime::register_tool(std::string name) {
  halyn_ir::ToolSchema schema;
  schema.name = std::move(name);
  schema.source = halyn_ir::ToolSourceKind::user_defined;
  schema.parameters = halyn_core::json::Json::object();
  co_await register_tool_schema(std::move(schema));
}

boost::asio::awaitable<void> Runtime::register_tool_schema(halyn_ir::ToolSchema schema) {
  if (schema.cache_ttl_secs) co_await result_cache->enable_caching(schema.name, *schema.cache_ttl_secs);
  if (schema.rate_limit) {
    const rate_limit::RateLimit limit{schema.rate_limit->max_calls, schema.rate_limit->interval_secs};
    co_await rate_limiter->set_limit(schema.name, limit);
  }
  auto schemas = co_await tool_schemas->write();
  std::string name = schema.name;
  schemas->insert_or_assign(std::move(name), std::move(schema));
}

boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> Runtime::tool_source_for_action(
    halyn_ir::Action action) {
  co_return co_await tool_source(action.tool);
}

boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> Runtime::tool_source(
    const std::optional<std::string>& tool) {
  if (!tool) co_return std::nullopt;
  // Read in place when nothing holds the entries, as for most actions:
  // waiting costs a coroutine of its own.
  auto registered = tool_registry->try_source_kind(*tool);
  if (!registered) registered.emplace(co_await tool_registry->source_kind(*tool));
  if (*registered) co_return **registered;
  {
    auto schemas = tool_schemas->try_read();
    if (!schemas) schemas.emplace(co_await tool_schemas->read());
    if (auto it = (*schemas)->find(*tool); it != (*schemas)->end()) co_return it->second.source;
  }
  co_return halyn_ir::ToolSourceKind::user_defined;
}

boost::asio::awaitable<void> Runtime::open_session(std::string session_id) {
  auto sessions = co_await session_policies->write();
  auto& slot = (*sessions)[std::move(session_id)];
  if (!slot) slot = std::make_shared<SharedPolicy>();
}

Runtime Runtime::with_message_sink(std::shared_ptr<MessageSink> sink) && {
  message_sink = std::move(sink);
  return std::move(*this);
}

Runtime Runtime::with_learning(std::shared_ptr<MemgineEngine> engine) && {
  memgine = std::make_shared<halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>>(std::move(engine));
  learning_enabled = true;
  return std::move(*this);
}

boost::asio::awaitable<void> Runtime::set_replan_callback(std::shared_ptr<ReplanCallback> callback) {
  auto slot = co_await replan_callback->lock();
  *slot = std::move(callback);
}

boost::asio::awaitable<void> Runtime::set_replan_config(ReplanConfig config) {
  auto slot = co_await replan_config->write();
  *slot = config;
}

boost::asio::awaitable<void> Runtime::set_cost_budget(std::optional<CostBudget> budget) {
  auto slot = co_await cost_budget->lock();
  *slot = budget;
}

boost::asio::awaitable<void> Runtime::set_capabilities(std::optional<CapabilitySet> granted) {
  auto slot = co_await capabilities->write();
  *slot = granted;
}

boost::asio::awaitable<void> Runtime::set_harness_config(std::optional<HarnessConfig> config) {
  auto slot = co_await harness_config->write();
  *slot = config;
}

boost::asio::awaitable<void> Runtime::add_admission_gate(std::shared_ptr<AdmissionGate> gate) {
  auto gates = co_await admission_gates->write();
  gates->push_back(std::move(gate));
}

boost::asio::awaitable<void> Runtime::set_taint_ledger(std::shared_ptr<TaintLedger> ledger) {
  auto slot = co_await taint_ledger->write();
  *slot = std::move(ledger);
}

boost::asio::awaitable<void> Runtime::set_idempotency_journal(std::optional<std::filesystem::path> path) {
  auto slot = co_await idempotency_journal->write();
  *slot = std::move(path);
}

boost::asio::awaitable<void> Runtime::set_strict_transactions(bool strict) {
  auto slot = co_await strict_transactions->write();
  *slot = strict;
}

}  // namespace halyn_engine::executor

namespace halyn_engine::executor {

boost::asio::awaitable<void> Runtime::set_approval_ledger(std::optional<halyn_policy::permission::ApprovalLedger> ledger) {
  auto slot = co_await approval_ledger->write();
  *slot = std::move(ledger);
}

}  // namespace halyn_engine::executor
