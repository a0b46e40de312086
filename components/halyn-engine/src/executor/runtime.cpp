#include "halyn/engine/runtime.hpp"

#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "run_path.hpp"

namespace halyn_engine::executor {
namespace {

template <class Lock>
struct LockedValue;
template <class T>
struct LockedValue<halyn_core::AsyncLocked<T>> {
  using type = T;
};
template <class T>
struct LockedValue<halyn_core::AsyncRwLocked<T>> {
  using type = T;
};

template <class T>
auto hold_at_once(halyn_core::AsyncLocked<T>& lock) {
  return lock.try_lock();
}
template <class T>
auto hold_at_once(halyn_core::AsyncRwLocked<T>& lock) {
  return lock.try_write();
}

template <class Pointer>
constexpr bool kShared = std::is_same_v<Pointer, std::shared_ptr<typename Pointer::element_type>>;

// A lock slot set to `value`: in place when this block alone holds the lock
// (no guard can be out then, so the hold is granted at once), else made anew.
template <class Pointer, class Lock = typename Pointer::element_type>
void reset(Pointer& slot, typename LockedValue<Lock>::type value = {}) {
  bool own = slot != nullptr;
  if constexpr (kShared<Pointer>) own = own && slot.use_count() == 1;
  if (own) {
    if (auto held = hold_at_once(*slot)) {
      **held = std::move(value);
      return;
    }
  }
  if constexpr (kShared<Pointer>) {
    slot = std::make_shared<Lock>(std::move(value));
  } else {
    slot = std::make_unique<Lock>(std::move(value));
  }
}

// Every service and setting of `services` at its default, in the block's
// order, over the given shared services (each made anew when none is given).
// A new block's slots are made here; a kept block's locks keep their place
// and only take the default value, and every other service is made anew, so
// nothing of the runtime that held the block before is left. The one
// definition of a fresh runtime: a new slot gets its default here.
void reset_services(RuntimeServices& services, std::shared_ptr<halyn_state::StateStore> state,
                    std::shared_ptr<SharedEventLog> event_log, std::shared_ptr<SharedPolicy> policy) {
  services.state = state ? std::move(state) : std::make_shared<halyn_state::StateStore>();
  reset(services.tool_schemas);
  services.policy = policy ? std::move(policy) : std::make_shared<SharedPolicy>();
  reset(services.session_policies);
  services.event_log = event_log ? std::move(event_log) : std::make_shared<SharedEventLog>();
  services.rate_limiter = std::make_shared<rate_limit::RateLimiter>();
  services.result_cache = std::make_shared<cache::ResultCache>();
  services.read_ledgers = std::make_shared<agent_basics::SessionReadLedgers>();
  reset(services.executor);
  reset(services.idempotency_cache);
  services.inference = nullptr;
  services.message_sink = nullptr;
  services.memgine = nullptr;
  services.trajectory_store = nullptr;
  reset(services.replan_callback);
  services.tool_registry = std::make_shared<ToolRegistry>();
  reset(services.substrate, std::shared_ptr<substrate::Substrate>(std::make_shared<substrate::LocalSubstrate>()));
  reset(services.admission_gates);
  reset(services.taint_ledger);
  reset(services.approval_ledger);
  reset(services.idempotency_journal);
  services.tool_handles = std::make_shared<ToolHandleRegistry>();
  services.clock = &halyn_core::steady_clock_source();
  reset(services.capabilities);
  reset(services.harness_config);
  reset(services.cost_budget);
  reset(services.replan_config);
  reset(services.strict_transactions, false);
  services.learning_enabled = false;
  services.refuse_held_proposal_lock = false;
}

std::shared_ptr<RuntimeServices> fresh_services(std::shared_ptr<halyn_state::StateStore> state = nullptr,
                                                std::shared_ptr<SharedEventLog> event_log = nullptr,
                                                std::shared_ptr<SharedPolicy> policy = nullptr) {
  auto services = std::make_shared<RuntimeServices>();
  reset_services(*services, std::move(state), std::move(event_log), std::move(policy));
  return services;
}

}  // namespace

Runtime::Runtime() : services_(fresh_services()) {}

Runtime::Runtime(std::shared_ptr<RuntimeServices> services) : services_(std::move(services)) {}

Runtime Runtime::with_shared(std::shared_ptr<halyn_state::StateStore> state,
                             std::shared_ptr<SharedEventLog> event_log, std::shared_ptr<SharedPolicy> policy) {
  return Runtime(fresh_services(std::move(state), std::move(event_log), std::move(policy)));
}

// The pool's shared services and the blocks it keeps.
struct RuntimePool::Shelf {
  std::shared_ptr<halyn_state::StateStore> state;
  std::shared_ptr<SharedEventLog> event_log;
  std::shared_ptr<SharedPolicy> policy;
  std::mutex mutex;
  std::vector<std::unique_ptr<RuntimeServices>> kept;
};

// The deleter of a pooled block: run when its last holder lets go, it
// renews the block and puts it back, or frees it once the pool has ended,
// its shelf is full or the renewal failed.
struct RuntimePool::PutBack {
  std::weak_ptr<Shelf> shelf;

  void operator()(RuntimeServices* block) const noexcept {
    std::unique_ptr<RuntimeServices> owned(block);
    auto held = shelf.lock();
    if (!held) return;
    try {
      reset_services(*owned, held->state, held->event_log, held->policy);
    } catch (...) {
      return;
    }
    std::lock_guard lock(held->mutex);
    if (held->kept.size() < kKept) held->kept.push_back(std::move(owned));
  }
};

RuntimePool::RuntimePool(std::shared_ptr<halyn_state::StateStore> state, std::shared_ptr<SharedEventLog> event_log,
                         std::shared_ptr<SharedPolicy> policy)
    : shelf_(std::make_shared<Shelf>()) {
  shelf_->state = std::move(state);
  shelf_->event_log = std::move(event_log);
  shelf_->policy = std::move(policy);
}

Runtime RuntimePool::make() const {
  std::unique_ptr<RuntimeServices> block;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->kept.empty()) {
      block = std::move(shelf_->kept.back());
      shelf_->kept.pop_back();
    }
  }
  if (!block) {
    block = std::make_unique<RuntimeServices>();
    reset_services(*block, shelf_->state, shelf_->event_log, shelf_->policy);
  }
  return Runtime(std::shared_ptr<RuntimeServices>(block.release(), PutBack{shelf_}));
}

bool RuntimePool::serves(const halyn_state::StateStore* state, const SharedEventLog* event_log,
                         const SharedPolicy* policy) const {
  return shelf_->state.get() == state && shelf_->event_log.get() == event_log && shelf_->policy.get() == policy;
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
