// The executor's run path, private to the engine: the services block every
// run and attempt shares, the settings a run reads once at its start, and
// the stages of a run from the proposal down to one attempt. The engine's
// tests and benchmarks include it from here; callers outside the engine use
// `halyn/engine/runtime.hpp` alone.
//
// Performance idioms of the run path. The sites below point here ("see the
// run path's idioms") instead of explaining them again; what must stay true
// is stated with each.
//
//  - Try-lock, then await. A lock the run path takes for every action (the
//    event log, the schemas, the policy engine, the executor slot) is taken
//    in place with `try_lock`/`try_read` when it is free, as it is for most
//    actions, and awaited only when it is not: awaiting costs a coroutine
//    frame of its own each time. The hold is the same either way, so the
//    order of events does not change.
//  - Routes that are not coroutines. A function that only picks the next
//    stage (`run_dispatch`, the one-shot route, the value forms of the
//    stages) returns that stage's awaitable instead of awaiting it, so that
//    no frame wraps the one that runs the tool. Every caller awaits the
//    answer at once, so whatever the route reads stays alive.
//  - Events built when read. The data of an action's events and the
//    attributes of its span are given to the log as renderers
//    (`EventLog::append_deferred`), built by ordinary functions only once
//    something reads, hashes or journals the log: most runs' events are
//    never read. A renderer keeps the action (see below) and its attempt's
//    figures as numbers; a measured duration travels beside it as the
//    append's metering. What a reader sees is byte for byte the data built
//    at once.
//  - Actions lent from the run's copy. A run copies its proposal once, at
//    its start (the copy its proposal_received event renders from), and
//    lends each action to its stages, attempts and deferred events through a
//    `shared_ptr` that shares that copy: an abandoned attempt or an unread
//    event keeps it alive, and no action is copied again.
//
// Thread-safety: the services block is shared by every task of every run;
// each mutable slot sits behind its own asynchronous lock, except the plain
// handles (`inference`, `message_sink`, `trajectory_store`, `learning_enabled`,
// `clock`, and the memory engine's slot itself), which are set only while no
// execution runs. A run's settings are its own, read-only once taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/cancel_token.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/engine/rate_limit.hpp"
#include "halyn/engine/read_ledger.hpp"
#include "halyn/engine/result_cache.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/engine/substrate.hpp"
#include "halyn/engine/tool_handles.hpp"
#include "halyn/engine/tool_registry.hpp"

namespace halyn_engine::executor {

using tool_handles::ToolHandleRegistry;

// Everything a runtime holds, shared by the runtime, its runs and the
// attempts they start (an attempt abandoned at its deadline keeps the block
// alive until it ends). Adding a service edits this record, its default in
// `reset_services` (runtime.cpp, which renews a pooled block too) and its
// setter, nothing else. Shared pointers may be held by
// other runtimes too (`with_shared`).
struct RuntimeServices {
  // Services.
  std::shared_ptr<halyn_state::StateStore> state;
  std::shared_ptr<halyn_core::AsyncRwLocked<ToolSchemas>> tool_schemas;
  std::shared_ptr<SharedPolicy> policy;
  std::shared_ptr<halyn_core::AsyncRwLocked<SessionPolicies>> session_policies;
  std::shared_ptr<SharedEventLog> event_log;
  std::shared_ptr<rate_limit::RateLimiter> rate_limiter;
  std::shared_ptr<cache::ResultCache> result_cache;
  std::shared_ptr<agent_basics::SessionReadLedgers> read_ledgers;
  std::shared_ptr<halyn_core::AsyncLocked<std::shared_ptr<ToolExecutor>>> executor;
  std::unique_ptr<halyn_core::AsyncLocked<std::map<std::string, halyn_ir::ActionResult>>> idempotency_cache;
  std::shared_ptr<InferenceTools> inference;
  std::shared_ptr<MessageSink> message_sink;
  // None until `with_learning`; the engine in it may be none as well.
  std::shared_ptr<halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>> memgine;
  std::shared_ptr<TrajectoryStore> trajectory_store;
  std::unique_ptr<halyn_core::AsyncLocked<std::shared_ptr<ReplanCallback>>> replan_callback;
  std::shared_ptr<ToolRegistry> tool_registry;
  std::shared_ptr<halyn_core::AsyncRwLocked<std::shared_ptr<substrate::Substrate>>> substrate;
  std::unique_ptr<halyn_core::AsyncRwLocked<std::vector<std::shared_ptr<AdmissionGate>>>> admission_gates;
  std::unique_ptr<halyn_core::AsyncRwLocked<std::shared_ptr<TaintLedger>>> taint_ledger;
  std::unique_ptr<halyn_core::AsyncRwLocked<std::optional<halyn_policy::permission::ApprovalLedger>>> approval_ledger;
  std::unique_ptr<halyn_core::AsyncRwLocked<std::optional<std::filesystem::path>>> idempotency_journal;
  std::shared_ptr<ToolHandleRegistry> tool_handles;
  // What the retry loop waits on between attempts, and the pipeline before
  // each request for a revised plan; must outlive the runtime.
  halyn_core::MonotonicClock* clock = &halyn_core::steady_clock_source();

  // Settings, read once at the start of a run into its `RunSettings`.
  std::unique_ptr<halyn_core::AsyncRwLocked<std::optional<CapabilitySet>>> capabilities;
  std::unique_ptr<halyn_core::AsyncRwLocked<std::optional<HarnessConfig>>> harness_config;
  std::unique_ptr<halyn_core::AsyncLocked<std::optional<CostBudget>>> cost_budget;
  std::unique_ptr<halyn_core::AsyncRwLocked<ReplanConfig>> replan_config;
  std::unique_ptr<halyn_core::AsyncRwLocked<bool>> strict_transactions;
  bool learning_enabled = false;
  // Set at construction only (`Runtime::refusing_a_held_proposal_lock`).
  bool refuse_held_proposal_lock = false;
};

// The times of day of a run's action events, spans and results: the
// system clock is read once, when the run's settings are taken, and from
// then on only the steady clock, which an action reads anyway to time its
// attempts. Each time an action takes serves everything it records at that
// point (its span's start, the events before its attempt, then the attempt's
// end, its result, its closing events and its span's end). The log keeps
// its events' stamps in its own order (halyn/eventlog/event_log.hpp), so
// actions that read their times before waiting for it stay in order.
class RunClock {
 public:
  // Reads the system clock and the steady clock now.
  RunClock()
      : wall_(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())),
        steady_(std::chrono::steady_clock::now()) {}
  // The time of day at `when`, a reading of the steady clock.
  halyn_core::DateTime at(std::chrono::steady_clock::time_point when) const {
    return halyn_core::DateTime(wall_ + std::chrono::duration_cast<std::chrono::nanoseconds>(when - steady_));
  }
  halyn_core::DateTime now() const { return at(std::chrono::steady_clock::now()); }

 private:
  halyn_core::DateTime::TimePoint wall_;
  std::chrono::steady_clock::time_point steady_;
};

// What the stages of one action read of the settings.
struct ActionSettings {
  std::optional<CapabilitySet> capabilities;
  std::optional<HarnessConfig> harness;
  // Started when the settings were read: the clock of a run.
  RunClock clock;
};

// The settings of one run, as they were when it started: a setter called
// while the run is under way is seen by the next run only.
struct RunSettings {
  ActionSettings action;
  std::optional<CostBudget> cost_budget;
  ReplanConfig replan;
  bool strict_transactions = false;
};

boost::asio::awaitable<ActionSettings> read_action_settings(const RuntimeServices& services);
boost::asio::awaitable<RunSettings> read_run_settings(const RuntimeServices& services);
// The memory engine in the runtime's slot, or none. The slot is held for
// the copy alone: the engine guards itself, and a caller must not wait for
// another's engine call (halyn/engine/memgine.hpp).
boost::asio::awaitable<std::shared_ptr<MemgineEngine>> attached_memgine(const RuntimeServices& services);

namespace detail {

// A stage of one action under the run's settings.
using ActionStage = boost::asio::awaitable<ProcessedAction> (*)(Runtime&, std::shared_ptr<const halyn_ir::Action>,
                                                                std::optional<std::string>, std::string,
                                                                std::optional<CallerContext>, const ActionSettings&);

// `stage` of an action given by value, under the settings as they are now:
// the form of a stage called alone.
boost::asio::awaitable<ProcessedAction> run_stage_alone(ActionStage stage, Runtime& runtime, halyn_ir::Action action,
                                                        std::optional<std::string> session_id,
                                                        std::string proposal_id,
                                                        std::optional<CallerContext> caller);

}  // namespace detail

// A finished run of one proposal generation, with the state each action
// that ran could see just before it ran, by action id (taken only while a
// trajectory store is installed: nothing else reads it).
struct ProposalRun {
  halyn_ir::ProposalResult result;
  StateSnapshots relevant_keys;
  // The run was rolled back, but the restore was not published or its
  // durability is unknown; its results carry the note that says so.
  bool rollback_in_doubt = false;
};

// Where an action's span hangs in the run's trace: views of the run's own
// ids, which outlive every action the run starts.
struct ActionSpanParent {
  std::string_view proposal_id;
  std::string_view trace_id;
  std::string_view proposal_span_id;
};

// The registry entry's source, else the schema's, else user_defined; none
// for an action without a tool. `tool` must stay alive until the answer
// comes.
boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> tool_source(Runtime& runtime,
                                                                            const std::optional<std::string>& tool);
boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> tool_source_for_action(Runtime& runtime,
                                                                                       halyn_ir::Action action);

// The most actions of a level run together that are in flight at once: above
// the Python call queue's bound on threads serving one queue, so that the
// host's tools still run side by side as many at a time as they may, and
// small enough that a wide level does not hold every action's frames at
// once. Each action that ends starts the next one of the level.
inline constexpr std::size_t kLevelWindow = 1024;
// A level starts with this many actions in flight, and widens towards
// `kLevelWindow` only while some of them wait: a wide level of tools that
// answer at once then holds a quarter of the frames it would, and tools that
// wait still run side by side. The first window stays well above the Python
// call queue's bound on the threads serving it (64): the queue runs dry after
// each batch of calls a window queues at once and sends for a serving thread
// again for the next, so a narrow window would wake a thread every few dozen
// quick calls. The level doubles its window when a runner, starting an
// action, finds one started a window and a quarter of slots before it still
// under way: a quarter of a window of actions started after it have ended
// while it has not, so it waits. A level none of whose actions end shows no
// such action; for it the level looks every `kLevelWindowGrace`, on the
// runtime's monotonic clock, and doubles its window when every runner holds
// an action and none ended since the last look.
inline constexpr std::size_t kLevelFirstWindow = 256;
inline constexpr std::chrono::microseconds kLevelWindowGrace{250};
static_assert(kLevelFirstWindow <= kLevelWindow);

namespace detail {

// Test seam: what the levels run from now on do with their windows, counted
// across all of them; none counts nothing.
struct LevelWindowCounts {
  // The most actions of one level in flight at once.
  std::atomic<std::size_t> most_in_flight{0};
  // Times a level doubled its window.
  std::atomic<std::size_t> widenings{0};
};
void watch_level_windows(LevelWindowCounts* counts);

}  // namespace detail

// Runs one proposal generation level by level, then commits its state
// changes or rolls them back. Never fails: refusals, failures and skips are
// in the results and the event log. `cancel` is looked at only between
// levels. This form reads the settings now and takes the proposal's journal
// identity itself.
boost::asio::awaitable<ProposalRun> execute_inner_with_cancel(Runtime& runtime, halyn_ir::ActionProposal proposal,
                                                              std::optional<std::string> session_id,
                                                              std::optional<halyn_core::CancelToken> cancel,
                                                              std::optional<CallerContext> caller);
// The same for a proposal whose journal identity the caller has taken
// already, so that it is taken once per execution, under the execution's
// settings; `settings` must stay alive until the run ends.
boost::asio::awaitable<ProposalRun> execute_inner_with_cancel(Runtime& runtime, halyn_ir::ActionProposal proposal,
                                                              ProposalIdentity identity,
                                                              std::optional<std::string> session_id,
                                                              std::optional<halyn_core::CancelToken> cancel,
                                                              std::optional<CallerContext> caller,
                                                              const RunSettings& settings);

// `process_action_inner` inside an action span of the run's trace.
boost::asio::awaitable<ProcessedAction> process_action(Runtime& runtime, ActionSpanParent parent,
                                                       std::optional<std::string> session_id,
                                                       std::optional<CallerContext> caller,
                                                       std::shared_ptr<const halyn_ir::Action> action,
                                                       const ActionSettings& settings);

// Runs one action of proposal `proposal_id` from admission to result:
// capability, validation and policy checks, the idempotency cache, then the
// retry loop. A refusal is a rejected result with no retries. This form
// reads the settings now.
boost::asio::awaitable<ProcessedAction> process_action_inner(Runtime& runtime, halyn_ir::Action action,
                                                             std::optional<std::string> session_id,
                                                             std::string proposal_id,
                                                             std::optional<CallerContext> caller);
// The same for an action already shared (it is passed down to every
// attempt, never copied or moved again) under the run's settings, which
// must stay alive until the answer comes.
boost::asio::awaitable<ProcessedAction> process_action_inner(Runtime& runtime,
                                                             std::shared_ptr<const halyn_ir::Action> action,
                                                             std::optional<std::string> session_id,
                                                             std::string proposal_id,
                                                             std::optional<CallerContext> caller,
                                                             const ActionSettings& settings);

// Runs an admitted action: its attempts, back-off waits and time-outs, and
// the events and result of each attempt. The forms read and take the
// settings as `process_action_inner`'s do.
boost::asio::awaitable<ProcessedAction> execute_with_retry(Runtime& runtime, halyn_ir::Action action,
                                                           std::optional<std::string> session_id,
                                                           std::string proposal_id,
                                                           std::optional<CallerContext> caller);
boost::asio::awaitable<ProcessedAction> execute_with_retry(Runtime& runtime,
                                                           std::shared_ptr<const halyn_ir::Action> action,
                                                           std::optional<std::string> session_id,
                                                           std::string proposal_id,
                                                           std::optional<CallerContext> caller,
                                                           const ActionSettings& settings);

// One attempt of `action`: a state operation, a built-in tool or the host
// route. May be abandoned at any suspension point; what it started in the
// background is not stopped by that.
boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, ToolFailure>> dispatch(
    Runtime& runtime, halyn_ir::Action action, std::optional<std::string> session_id,
    std::optional<CallerContext> caller, std::uint32_t attempt);

// Appends one IdempotencyEntry line to the installed journal, if any; a
// write failure is logged, never returned.
boost::asio::awaitable<void> journal_idempotency(Runtime& runtime, std::string key,
                                                 std::optional<halyn_ir::ActionResult> result);

// The ids of every action in a transactional conflict with the current
// state under the run's strict-transactions setting; empty when there is
// none or `strict` is off.
boost::asio::awaitable<std::set<std::string, std::less<>>> transaction_precheck(
    Runtime& runtime, const halyn_ir::ActionProposal& proposal, bool strict);

}  // namespace halyn_engine::executor
