// The proposal executor's runtime: everything an execution of an
// ActionProposal needs, held or shared with other runtimes.
//
// A runtime is built fresh (`Runtime()`), or over the state store, event log
// and base policy engine that several runtimes share (`with_shared`, or a
// `RuntimePool` over them for many runtimes made in turn);
// everything else (tools, schemas, executor, caches, rate limits, read
// ledgers, session policies, configuration) is always its own. It is then
// configured and executed any number of times; its caches, buckets,
// idempotency results, tool handles and read ledgers persist across
// executions.
//
// What a runtime holds lives in one services block, shared with the runs
// and the attempts they start; the stages of a run are the engine's own
// (`src/executor/run_path.hpp`). An execution reads its settings (the
// capabilities, harness settings, cost budget, replanning settings and
// strict transactions) once when it starts: a setter called meanwhile is
// seen by the next execution. A service set with an awaitable setter is seen
// by every attempt started afterwards; the plain setters (`set_inference`,
// `set_trajectory_store`, `set_learning_enabled`) are for a runtime no
// execution is using.
//
// Thread-safety: any thread, and many tasks at once (the actions of one level
// run concurrently): every mutable slot sits behind its own asynchronous
// lock. Executions are serialised by the state store's proposal-execution
// lock, not here. A Runtime object itself is moved only while it is being
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/cancel_token.hpp"
#include "halyn/core/error.hpp"
#include "halyn/engine/action_run.hpp"
#include "halyn/engine/execution_records.hpp"
#include "halyn/engine/messaging.hpp"
#include "halyn/engine/run_services.hpp"
#include "halyn/engine/tool_executor.hpp"
#include "halyn/eventlog/event_log.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/ir/tool_schema.hpp"
#include "halyn/policy/approval_ledger.hpp"
#include "halyn/policy/policy_engine.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_engine::executor {

using messaging::MessageSink;

// The replanning settings.
struct ReplanConfig {
  // Wait before each request for a revised plan; 0 means none.
  std::uint64_t delay_ms = 0;
  // Most revised plans one execution may ask for; 0 turns replanning off.
  std::uint32_t max_replans = 0;
  // Run the verify gate on each revised plan (never on the submitted one).
  bool verify_before_execute = true;
  // Rejected actions, not only failed ones, call for a revised plan.
  bool replan_on_rejected = false;
};

enum class ReplanErrc { failed };

constexpr std::string_view error_format(ReplanErrc e) {
  switch (e) {
    case ReplanErrc::failed: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ReplanErrc) { return halyn_core::FailureClass::internal; }

using ReplanError = halyn_core::Error<ReplanErrc>;

// Why a revised plan from the planner is refused. Admission's own refusal is
// `admission::RefusalKind::replan_blocked`.
enum class RevisedPlanErrc {
  invalid_proposal,    // the action-id check's text
  id_not_retained,     // the plan's id, the authenticated id
  transaction_conflict,
};

constexpr std::string_view error_format(RevisedPlanErrc e) {
  switch (e) {
    case RevisedPlanErrc::invalid_proposal: return "invalid proposal: {}";
    case RevisedPlanErrc::id_not_retained:
      return "replan proposal id `{}` does not retain authenticated proposal id `{}`";
    case RevisedPlanErrc::transaction_conflict: return "transactional conflict with current state";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RevisedPlanErrc e) {
  switch (e) {
    case RevisedPlanErrc::transaction_conflict: return halyn_core::FailureClass::conflict;
    case RevisedPlanErrc::invalid_proposal:
    case RevisedPlanErrc::id_not_retained: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

// A host-supplied planner.
class ReplanCallback {
 public:
  virtual ~ReplanCallback() = default;
  // A revised proposal, or why there is none.
  virtual boost::asio::awaitable<halyn_core::Result<halyn_ir::ActionProposal, ReplanError>> replan(
      ReplanContext context) = 0;
};

using SharedEventLog = halyn_core::AsyncLocked<halyn_eventlog::EventLog>;
using SharedPolicy = halyn_core::AsyncRwLocked<halyn_policy::PolicyEngine>;
using SessionPolicies = std::map<std::string, std::shared_ptr<SharedPolicy>, std::less<>>;
using ToolSchemas = std::map<std::string, halyn_ir::ToolSchema, std::less<>>;

// What a caller may add to an execution; no entry point supplies any yet.
struct ExecuteOptions {
  std::optional<std::string> session_id;
  // Every revised plan must keep this id.
  std::optional<std::string> authenticated_proposal_id;
  std::optional<CallerContext> caller;
  std::optional<halyn_core::CancelToken> cancel;
};

struct RuntimeServices;

class Runtime {
 public:
  // A fresh runtime: a new state store, event log and empty policy engine,
  // nothing shared.
  Runtime();
  // A runtime over the given state store, event log and policy engine;
  // everything else fresh.
  static Runtime with_shared(std::shared_ptr<halyn_state::StateStore> state,
                             std::shared_ptr<SharedEventLog> event_log, std::shared_ptr<SharedPolicy> policy);

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;

  // Takes the executor slot only if it is free at this instant; otherwise
  // the runtime is returned unchanged and `tool_executor` is dropped.
  Runtime with_executor(std::shared_ptr<ToolExecutor> tool_executor) &&;
  // A runtime whose executions never wait for the state store's
  // proposal-execution lock: one that finds it held is refused at once
  // (every action rejected with `ProposalErrc::proposal_lock_held`). For the
  // runtime of an agent started by a tool call of a proposal over the same
  // store, which holds that lock until the tool call, and so the agent, has
  // ended: waiting would never end.
  Runtime refusing_a_held_proposal_lock() &&;
  // Waits for the executor slot and replaces its content. A call already
  // under way keeps the executor it copied out.
  boost::asio::awaitable<void> set_executor(std::shared_ptr<ToolExecutor> tool_executor);

  // Registers the bare schema: source user_defined, no description, empty
  // object parameters, no returns, no time-to-live, no rate limit.
  boost::asio::awaitable<void> register_tool(std::string name);
  // `register_tool` for each name, under one hold of the schema table: a
  // call's whole tool list at once. A name given twice is stored once.
  boost::asio::awaitable<void> register_tools(std::vector<std::string> names);
  // Applies the schema's time-to-live and rate limit when present (earlier
  // ones stay otherwise), then stores the schema. Never fails; any numbers
  // are stored as given.
  boost::asio::awaitable<void> register_tool_schema(halyn_ir::ToolSchema schema);

  // Gives the session a policy engine (empty at first) under which its
  // actions are checked besides the runtime's own; an open session keeps the
  // one it has.
  boost::asio::awaitable<void> open_session(std::string session_id);

  // Settings of the run path.
  Runtime with_message_sink(std::shared_ptr<MessageSink> sink) &&;
  // Attaches the memory engine in the given slot and turns skill learning
  // on. The runtime holds the slot only to copy the engine out, so a call
  // under way keeps the engine it copied; the engine serialises its own
  // calls (halyn/engine/memgine.hpp), so runtimes may share the engine with
  // or without sharing the slot.
  Runtime with_learning(std::shared_ptr<halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>> engine) &&;
  // The same with a slot of its own.
  Runtime with_learning(std::shared_ptr<MemgineEngine> engine) &&;
  void set_inference(std::shared_ptr<InferenceTools> tools);
  void set_trajectory_store(std::shared_ptr<TrajectoryStore> store);
  void set_learning_enabled(bool enabled);
  boost::asio::awaitable<void> set_replan_callback(std::shared_ptr<ReplanCallback> callback);
  boost::asio::awaitable<void> set_replan_config(ReplanConfig config);
  boost::asio::awaitable<void> set_cost_budget(std::optional<CostBudget> budget);
  boost::asio::awaitable<void> set_capabilities(std::optional<CapabilitySet> granted);
  boost::asio::awaitable<void> set_harness_config(std::optional<HarnessConfig> config);
  boost::asio::awaitable<void> add_admission_gate(std::shared_ptr<AdmissionGate> gate);
  boost::asio::awaitable<void> set_taint_ledger(std::shared_ptr<TaintLedger> ledger);
  boost::asio::awaitable<void> set_idempotency_journal(std::optional<std::filesystem::path> path);
  boost::asio::awaitable<void> set_strict_transactions(bool strict);
  boost::asio::awaitable<void> set_approval_ledger(std::optional<halyn_policy::permission::ApprovalLedger> ledger);

  // Runs a proposal to its end, serialised with every other execution over
  // the same state store. Never fails: refusals and failures are in the
  // result and the event log.
  boost::asio::awaitable<halyn_ir::ProposalResult> execute(halyn_ir::ActionProposal proposal);
  boost::asio::awaitable<halyn_ir::ProposalResult> execute_with_optional_session(
      halyn_ir::ActionProposal proposal, ExecuteOptions options);
  // The same for a caller that already holds the state store's
  // proposal-execution lock.
  boost::asio::awaitable<halyn_ir::ProposalResult> execute_with_optional_session_already_guarded(
      halyn_ir::ActionProposal proposal, ExecuteOptions options);
  // The block the engine's own stages reach the runtime's services through;
  // the record is complete only inside the engine. None in a moved-from
  // runtime.
  const std::shared_ptr<RuntimeServices>& services() const { return services_; }

 private:
  friend class RuntimePool;
  explicit Runtime(std::shared_ptr<RuntimeServices> services);

  std::shared_ptr<RuntimeServices> services_;
};

// Runtimes over one set of shared services for a caller that makes many of
// them in turn (the agents of a workflow's stages). Each runtime `make`
// answers is what `Runtime::with_shared` answers over the pool's services:
// nothing of an earlier runtime (tools, schemas, executor, caches, rate
// limits, idempotency results, read ledgers, tool handles, sessions,
// settings) is in it. What the pool saves is the building: once nothing holds
// a runtime's block any more (the runtime, its runs, an attempt abandoned at
// its deadline), the block is renewed to the fresh state at once, so what it
// held ends exactly when it would have ended with the block, and up to
// `kKept` renewed blocks wait for the next `make`.
//
// Thread-safety: `make` from any thread, many tasks at once; a block may be
// let go on any thread, also after the pool has ended (it is then freed).
class RuntimePool {
 public:
  static constexpr std::size_t kKept = 16;

  RuntimePool(std::shared_ptr<halyn_state::StateStore> state, std::shared_ptr<SharedEventLog> event_log,
              std::shared_ptr<SharedPolicy> policy);

  Runtime make() const;
  // Whether the pool's runtimes are over exactly these services.
  bool serves(const halyn_state::StateStore* state, const SharedEventLog* event_log,
              const SharedPolicy* policy) const;

 private:
  struct Shelf;
  struct PutBack;

  std::shared_ptr<Shelf> shelf_;
};

}  // namespace halyn_engine::executor
