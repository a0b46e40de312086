#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/ids.hpp"
#include "halyn/core/inline_completion.hpp"
#include "halyn/core/log.hpp"
#include "halyn/ir/dag.hpp"
#include "run_path.hpp"

namespace halyn_engine::executor {

using halyn_eventlog::EventKind;
using halyn_eventlog::EventSubject;
using halyn_eventlog::SpanStatus;
using halyn_ir::ActionStatus;
using halyn_ir::ActionType;

namespace {

constexpr std::string_view kCancelReason = "cancellation requested by caller";
constexpr std::string_view kSkippedAfterAbort = "skipped due to earlier abort";
constexpr std::string_view kSkippedByAbort = "skipped due to abort";
constexpr std::string_view kBudgetExceeded = "cost budget exceeded";
constexpr std::string_view kRolledBack =
    "proposal aborted; state effects were rolled back; external effects may remain and were not undone";

SpanStatus span_status(ActionStatus status) {
  switch (status) {
    case ActionStatus::succeeded: return SpanStatus::ok;
    case ActionStatus::rejected:
    case ActionStatus::failed: return SpanStatus::error;
    default: return SpanStatus::unset;
  }
}

// What the run has spent so far; the budget checks read it.
struct RunCounters {
  std::uint32_t executed = 0;
  std::uint32_t tool_calls = 0;
  double duration_ms = 0.0;
  std::uint32_t retries = 0;

  void count(const halyn_ir::Action& action, const ProcessedAction& outcome) {
    retries += outcome.retries;
    const auto& result = outcome.result;
    if (result.status != ActionStatus::skipped) {
      ++executed;
      if (result.status == ActionStatus::succeeded && action.type == ActionType::tool_call) ++tool_calls;
    }
    if (result.duration_ms) duration_ms += *result.duration_ms;
  }

  bool exceeds(const CostBudget& budget, const halyn_ir::Action& action) const {
    if (budget.action_limit && executed >= *budget.action_limit) return true;
    if (budget.tool_call_limit && action.type == ActionType::tool_call && tool_calls >= *budget.tool_call_limit) {
      return true;
    }
    return budget.duration_limit_ms && duration_ms >= *budget.duration_limit_ms;
  }
};

// A proposal refused before anything ran: every action rejected, the state
// untouched, nothing spent.
ProposalRun refused_run(const halyn_ir::ActionProposal& proposal, std::vector<halyn_ir::ActionResult> results) {
  return {halyn_ir::ProposalResult::for_proposal(proposal, std::move(results), {}), {}};
}

// As a JSON object by action id, the changes of the first succeeded result
// that made any. Built as the object itself, its members appended in key
// order: it is journaled as one, and a map converted afterwards would copy
// every change again and insert each id into the middle.
Json changes_by_action(const std::vector<halyn_ir::ActionResult>& results) {
  std::vector<const halyn_ir::ActionResult*> changed;
  for (const auto& result : results) {
    if (result.status == ActionStatus::succeeded && !result.state_changes.empty()) changed.push_back(&result);
  }
  std::ranges::stable_sort(changed, {}, [](const halyn_ir::ActionResult* result) -> const std::string& {
    return result->action_id;
  });
  Json changes = Json::object();
  auto& members = changes.get_ref<Json::object_t&>();
  members.reserve(changed.size());
  for (const auto* result : changed) {
    if (!members.empty() && members.back().first == result->action_id) continue;
    members.emplace_back(result->action_id, halyn_core::json::to_value(result->state_changes));
  }
  return changes;
}

// An object's keys come in ascending order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  keys.reserve(object.size());
  for (auto member = object.begin(); member != object.end(); ++member) keys.push_back(member.key());
  return keys;
}

// Where the first action of each id sits in the proposal. Looked up once per
// result instead of searched for: a thousand-action proposal would otherwise
// pay a linear search for every result, in the sort and in the cost.
using Positions = std::unordered_map<std::string_view, std::size_t>;

Positions first_positions(const std::vector<halyn_ir::Action>& actions) {
  Positions positions;
  positions.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) positions.emplace(actions[i].id, i);
  return positions;
}

// What the run cost, from its final results (after any rollback, which
// changes no status): succeeded and failed results count as executed, a
// succeeded result of a tool_call (the first action of its id decides) as a
// tool call, rejected and skipped ones by themselves; every duration is
// summed; `retries` are those the levels counted.
halyn_ir::CostSummary sum_cost(const std::vector<halyn_ir::ActionResult>& results,
                               const std::vector<halyn_ir::Action>& actions, const Positions& positions,
                               std::uint32_t retries) {
  halyn_ir::CostSummary cost;
  for (const auto& result : results) {
    switch (result.status) {
      case ActionStatus::succeeded: {
        ++cost.actions_executed;
        auto position = positions.find(result.action_id);
        if (position != positions.end() && actions[position->second].type == ActionType::tool_call) ++cost.tool_calls;
        break;
      }
      case ActionStatus::failed: ++cost.actions_executed; break;
      case ActionStatus::rejected: ++cost.actions_rejected; break;
      case ActionStatus::skipped: ++cost.actions_skipped; break;
      default: break;
    }
    if (result.duration_ms) cost.total_duration_ms += *result.duration_ms;
  }
  cost.retries = retries;
  return cost;
}

// Puts the results in proposal order, stably (results of one id keep the
// order they were made in), by the position of the first action of each id;
// unknown ids last. The levels append in level order, which differs from
// proposal order when a later action runs in an earlier level.
void order_results(std::vector<halyn_ir::ActionResult>& results, const std::vector<halyn_ir::Action>& actions,
                   const Positions& positions) {
  auto position = [&](const halyn_ir::ActionResult& result) {
    auto it = positions.find(result.action_id);
    return it == positions.end() ? actions.size() : it->second;
  };
  // Most runs finish in proposal order already and need no sort.
  if (!std::ranges::is_sorted(results, {}, position)) std::ranges::stable_sort(results, {}, position);
}

// What the actions of a level run together leave behind: each fills its own
// slot. A window of runners take the slots in order, each the next one left
// as its last ends; the last runner to run out reports on a channel, so the
// caller wakes once, not once per action. Shared so that a report still
// under way when the caller resumes, and the window's watcher, keep it alive.
struct Join {
  using Start = std::function<boost::asio::awaitable<ProcessedAction>(std::size_t)>;
  Join(const boost::asio::any_io_executor& executor, std::size_t count, std::size_t runners, Start start)
      : start(std::move(start)), executor(executor), count(count), outcomes(count), failures(count), done(count),
        unfinished(runners), window(runners), reports(executor, 1) {}
  // Lives in the caller's frame, which waits for every runner.
  const Start start;
  // Where the runners run, those a widening adds included.
  const boost::asio::any_io_executor executor;
  // The level's actions; the outcomes go to the caller once it ends.
  const std::size_t count;
  std::vector<ProcessedAction> outcomes;
  std::vector<std::exception_ptr> failures;
  // Which slots have ended: a runner starting a slot looks at one of them to
  // tell whether an action waits.
  std::vector<std::atomic<bool>> done;
  std::atomic<std::size_t> next_slot{0};
  std::atomic<std::size_t> unfinished;
  // Runners of the window (those a widening is still adding included), and
  // actions of the level that ended.
  std::atomic<std::size_t> window;
  std::atomic<std::size_t> ended{0};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> reports;
};

std::atomic<detail::LevelWindowCounts*> watched_counts{nullptr};

// `slot` has just been taken: the actions under way are those taken before
// it that have not ended, and itself. A runner that ended its action and has
// not yet taken the next one may still be counted with it, never with two,
// so the figure never exceeds the window.
void note_in_flight(const Join& join, std::size_t slot) {
  auto* counts = watched_counts.load(std::memory_order_relaxed);
  if (!counts) return;
  const std::size_t ended = join.ended.load(std::memory_order_acquire);
  const std::size_t now = slot + 1 > ended ? slot + 1 - ended : 0;
  std::size_t most = counts->most_in_flight.load(std::memory_order_relaxed);
  while (now > most && !counts->most_in_flight.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

boost::asio::awaitable<void> run_slots(std::shared_ptr<Join> join);

// Adds a runner unless the last one has already ended (the level is then
// over, and the caller may be gone). Answers whether it did.
bool add_runner(const std::shared_ptr<Join>& join) {
  std::size_t unfinished = join->unfinished.load(std::memory_order_acquire);
  do {
    if (unfinished == 0) return false;
  } while (!join->unfinished.compare_exchange_weak(unfinished, unfinished + 1, std::memory_order_acq_rel));
  boost::asio::co_spawn(join->executor, run_slots(join), boost::asio::detached);
  return true;
}

// Doubles the window from `window` runners, up to `kLevelWindow`, unless
// another runner or the watcher has widened it from there already: each
// width is widened from once.
void widen(const std::shared_ptr<Join>& join, std::size_t window) {
  const std::size_t wider = std::min(2 * window, kLevelWindow);
  if (!join->window.compare_exchange_strong(window, wider, std::memory_order_relaxed)) return;
  if (auto* counts = watched_counts.load(std::memory_order_relaxed)) {
    counts->widenings.fetch_add(1, std::memory_order_relaxed);
  }
  for (std::size_t n = window; n < wider; ++n) {
    if (!add_runner(join)) return;
  }
}

// Whether the action `lag` slots before the one just taken is still under
// way, when the window is `window` wide. At most a window of actions are in
// flight, so by then at least `lag - window` actions started after it have
// ended while it has not: it waits (sleeps, blocks, runs on another thread),
// and a wider window lets the ones behind it run beside it. Quick actions
// end about in the order they started, none overtaken by a quarter of a
// window of later ones, so a level of them keeps its first window. Each
// action started looks at one slot, so each slot is looked at once per
// width.
bool behind_waiting(const Join& join, std::size_t slot, std::size_t window) {
  const std::size_t lag = window + window / 4;
  return slot >= lag && !join.done[slot - lag].load(std::memory_order_relaxed);
}

// One runner of the level's window, as a task of its own. It starts on the
// thread that starts it and runs there until it first waits; one whose
// actions never wait ends right there as well: its end is not handed to a
// worker, which would wake one per action for nothing but this count-down.
// Running the slots in a loop, not a task per slot started by the one
// before, keeps actions that end at once from nesting on the stack. Before
// each action it looks whether one started long before has not ended, and
// widens the window then (`behind_waiting`).
boost::asio::awaitable<void> run_slots(std::shared_ptr<Join> join) {
  for (;;) {
    // Acquires the ends each runner counted before it took its last slot, so
    // that no runner is seen holding two actions (`note_in_flight`).
    const std::size_t slot = join->next_slot.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= join->count) break;
    note_in_flight(*join, slot);
    const std::size_t window = join->window.load(std::memory_order_relaxed);
    if (window < kLevelWindow && behind_waiting(*join, slot, window)) widen(join, window);
    try {
      join->outcomes[slot] = co_await join->start(slot);
    } catch (...) {
      join->failures[slot] = std::current_exception();
    }
    join->done[slot].store(true, std::memory_order_relaxed);
    join->ended.fetch_add(1, std::memory_order_release);
  }
  // Every slot this runner took is written before its count-down, and the
  // caller reads them after the last one.
  if (join->unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    join->reports.try_send(boost::system::error_code{});
  }
  // Its completion is `detached`, so it may run wherever the task ends.
  co_await halyn_core::complete_in_place();
}

// Widens the level's window while none of its actions end, which no runner
// can see: every grace period it looks, and when every runner holds an
// action in flight, slots are left and no action ended since its last look,
// it doubles the window. It ends once the window is full or the level has
// run out of slots.
boost::asio::awaitable<void> watch_window(std::shared_ptr<Join> join, halyn_core::MonotonicClock& clock) {
  std::size_t ended_before = join->ended.load(std::memory_order_relaxed);
  for (;;) {
    co_await clock.sleep_for(kLevelWindowGrace);
    const std::size_t started = join->next_slot.load(std::memory_order_relaxed);
    const std::size_t window = join->window.load(std::memory_order_relaxed);
    if (started >= join->count || window >= kLevelWindow) co_return;
    const std::size_t ended = join->ended.load(std::memory_order_relaxed);
    const bool stalled = ended == ended_before && started - std::min(started, ended) >= window;
    ended_before = ended;
    if (stalled) widen(join, window);
  }
}

// Runs one action per index, a window of them at a time, and answers their
// outcomes in index order.
template <class Start>
boost::asio::awaitable<std::vector<ProcessedAction>> run_together(const halyn_ir::IndexList& indices,
                                                                  halyn_core::MonotonicClock& clock, Start start) {
  auto here = co_await boost::asio::this_coro::executor;
  const std::size_t runners = std::min(indices.size(), kLevelFirstWindow);
  auto join = std::make_shared<Join>(here, indices.size(), runners,
                                     [&indices, &start](std::size_t slot) { return start(indices[slot]); });
  for (std::size_t n = 0; n < runners; ++n) boost::asio::co_spawn(here, run_slots(join), boost::asio::detached);
  if (join->unfinished.load(std::memory_order_acquire) != 0) {
    if (indices.size() > runners) boost::asio::co_spawn(here, watch_window(join, clock), boost::asio::detached);
    co_await join->reports.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  for (const auto& failure : join->failures) {
    if (failure) std::rethrow_exception(failure);
  }
  co_return std::move(join->outcomes);
}

}  // namespace

void detail::watch_level_windows(LevelWindowCounts* counts) {
  watched_counts.store(counts, std::memory_order_relaxed);
}

namespace {

// One run of a proposal generation as its steps share it: what it was given,
// what it took at its start, and what its levels leave behind for the steps
// after them.
struct LevelRun {
  Runtime& runtime;
  const RuntimeServices& services;
  const halyn_ir::ActionProposal& proposal;
  const std::optional<std::string>& session_id;
  const std::optional<CallerContext>& caller;
  const RunSettings& settings;
  const std::optional<std::string> tenant;
  const EventSubject subject;
  const std::string trace_id;
  std::string proposal_span;
  // The run's own copy of its proposal, taken at its start: its events are
  // rendered from it when read, and its actions are lent from it (see the
  // run path's idioms).
  std::shared_ptr<const halyn_ir::ActionProposal> text;

  std::vector<halyn_ir::ActionResult> results;
  // Only a trajectory reads what each action saw before it ran; without a
  // store to take one, the reads and copies of every action are spared.
  const bool keeps_snapshots;
  StateSnapshots relevant_keys;
  RunCounters counters;
  bool aborted = false;
  bool rollback_in_doubt = false;
};

// Opens the run's proposal span and writes proposal_received with the
// proposal's journal identity.
boost::asio::awaitable<void> begin_run(LevelRun& run, const ProposalIdentity& identity) {
  // The proposal's value is built only if the event is read: on most runs
  // nobody reads it, and building it cost more than the rest of the run's
  // start. The renderer's copy is taken before the lock.
  run.text = std::make_shared<const halyn_ir::ActionProposal>(run.proposal);
  auto proposal_value = journal_value_renderer(run.text);
  EventData received{{"source", Json(run.proposal.source)},
                     {"action_count", Json(run.proposal.actions.size())},
                     {"proposal_digest", Json(identity.digest)}};
  auto log = co_await run.services.event_log->lock();
  run.proposal_span =
      log->begin_span("proposal.execute", run.trace_id, std::nullopt, {{"proposal_id", Json(run.proposal.id)}});
  log->append_deferred(EventKind::proposal_received, run.subject, std::move(received), "proposal",
                       std::move(proposal_value));
}

// The results of a proposal with more actions than the granted capabilities
// allow, every action rejected with its event and the proposal's
// state_rollback event written; none when the proposal may run. This
// refusal ends the run without closing the proposal span.
boost::asio::awaitable<std::optional<std::vector<halyn_ir::ActionResult>>> over_capability(
    LevelRun& run, const std::string& digest) {
  const auto& actions = run.proposal.actions;
  const auto& granted = run.settings.action.capabilities;
  const std::optional<std::uint32_t> max_actions = granted ? granted->max_actions : std::nullopt;
  if (!max_actions || *max_actions >= actions.size()) co_return std::nullopt;
  auto reason =
      fmt::format("capability denied: proposal has {} actions, max allowed is {}", actions.size(), *max_actions);
  std::vector<halyn_ir::ActionResult> results;
  auto log = co_await run.services.event_log->lock();
  for (const auto& action : actions) {
    log->append(EventKind::action_rejected, {action.id, run.proposal.id},
                action_outcome_data("proposal_capability", reason, false, std::nullopt));
    results.push_back(rejected_result(action.id, reason));
  }
  log->append(EventKind::state_rollback, run.subject, proposal_rejection_boundary_data(run.proposal, digest, reason));
  co_return results;
}

// Runs the levels in order, appending one result per action to
// `run.results` and counting what was spent.
//  - Cancellation is looked at only before each level: from the first level
//    that finds the token cancelled, every action is skipped as canceled.
//  - An action that must abort (a terminal failure, a tool output that broke
//    canonical JSON, an abort action that failed, or a rejection when
//    rejections call for a revised plan) marks the run aborted; every later
//    action is skipped, as "dependency_abort" or, once the budget is spent,
//    "cost_budget".
//  - The budget is looked at before each action of a level run one at a
//    time; a level runs its actions together when it has two or more and
//    none aborts on failure, and then the budget is not looked at within it.
boost::asio::awaitable<void> run_levels(LevelRun& run, const std::optional<halyn_core::CancelToken>& cancel) {
  const auto& actions = run.proposal.actions;
  const auto& budget = run.settings.cost_budget;
  const bool rejections_abort = run.settings.replan.replan_on_rejected;
  bool canceled = false;
  bool budget_exhausted = false;

  // `stage` and `reason` are texts of the run path's own, which outlive
  // every log.
  auto skip = [&](const halyn_ir::Action& action, std::string_view stage,
                  std::string_view reason) -> boost::asio::awaitable<void> {
    auto log = co_await run.services.event_log->lock();
    log->append_deferred(EventKind::action_skipped, {action.id, run.proposal.id},
                         [stage, reason] { return action_outcome_data(stage, reason, false, std::nullopt); });
    run.results.push_back(skipped_result(action.id, std::string(reason)));
  };
  // Actions are lent from the run's copy, not copied (see the run path's
  // idioms).
  auto start = [&](std::size_t index) {
    auto shared = std::shared_ptr<const halyn_ir::Action>(run.text, &run.text->actions[index]);
    ActionSpanParent parent{run.proposal.id, run.trace_id, run.proposal_span};
    return process_action(run.runtime, std::move(parent), run.session_id, run.caller, std::move(shared),
                          run.settings.action);
  };
  auto must_abort = [](const ProcessedAction& outcome) { return outcome.result.terminal || outcome.integrity_failure; };

  for (const auto& level : halyn_ir::build_dag(actions)) {
    if (!canceled && cancel && cancel->is_cancelled()) canceled = true;
    if (canceled) {
      auto log = co_await run.services.event_log->lock();
      for (auto index : level) {
        log->append_deferred(EventKind::action_skipped, {actions[index].id, run.proposal.id}, [] {
          return action_outcome_data("cancellation", fmt::format("canceled: {}", kCancelReason), false, std::nullopt);
        });
        run.results.push_back(canceled_result(actions[index].id, kCancelReason));
      }
      continue;
    }
    if (run.aborted || budget_exhausted) {
      for (auto index : level) {
        if (budget_exhausted) {
          co_await skip(actions[index], "cost_budget", kBudgetExceeded);
        } else {
          co_await skip(actions[index], "dependency_abort", kSkippedAfterAbort);
        }
      }
      continue;
    }

    const bool together = level.size() >= 2 && std::ranges::none_of(level, [&](auto index) {
                            return actions[index].failure_behavior == halyn_ir::FailureBehavior::abort;
                          });
    if (together) {
      if (run.keeps_snapshots) {
        for (auto index : level) {
          run.relevant_keys[actions[index].id] = snapshot_relevant_keys(*run.services.state, actions[index]);
        }
      }
      auto outcomes = co_await run_together(level, *run.services.clock,
                                            start);
      for (std::size_t i = 0; i < level.size(); ++i) {
        run.counters.count(actions[level[i]], outcomes[i]);
        if (must_abort(outcomes[i])) run.aborted = true;
        run.results.push_back(std::move(outcomes[i].result));
      }
      continue;
    }

    for (auto index : level) {
      const auto& action = actions[index];
      if (run.aborted) {
        if (budget_exhausted) {
          co_await skip(action, "cost_budget", kBudgetExceeded);
        } else {
          co_await skip(action, "dependency_abort", kSkippedByAbort);
        }
        continue;
      }
      if (budget_exhausted || (budget && run.counters.exceeds(*budget, action))) {
        budget_exhausted = true;
        co_await skip(action, "cost_budget", kBudgetExceeded);
        continue;
      }
      if (run.keeps_snapshots) run.relevant_keys[action.id] = snapshot_relevant_keys(*run.services.state, action);
      auto outcome = co_await start(index);
      run.counters.count(action, outcome);
      const auto status = outcome.result.status;
      if (must_abort(outcome) ||
          (action.failure_behavior == halyn_ir::FailureBehavior::abort && status == ActionStatus::failed) ||
          (status == ActionStatus::rejected && rejections_abort)) {
        run.aborted = true;
      }
      run.results.push_back(std::move(outcome.result));
    }
  }
}

// Where the run started in the state's transitions and the changes its
// results made, by action id, with those ids in ascending order. The
// transitions since the mark are the run's undo record: a rollback puts back
// from them what the run's writes replaced, so no copy of the state is taken
// up front.
struct RunBoundary {
  std::size_t mark = 0;
  Json changes;
  std::vector<std::string> affected;
};

// Invalidates the idempotency entries of the run's succeeded idempotent
// actions, in memory and in the journal, in result order.
boost::asio::awaitable<void> invalidate_idempotency(LevelRun& run) {
  // The idempotent actions by id, in proposal order: one lookup per
  // succeeded result instead of a pass over the whole proposal.
  std::unordered_map<std::string_view, std::vector<const halyn_ir::Action*>> idempotent;
  for (const auto& action : run.proposal.actions) {
    if (action.idempotent) idempotent[action.id].push_back(&action);
  }
  std::vector<std::string> invalidated;
  {
    auto cache = co_await run.services.idempotency_cache->lock();
    for (const auto& result : run.results) {
      if (result.status != ActionStatus::succeeded) continue;
      auto same_id = idempotent.find(result.action_id);
      if (same_id == idempotent.end()) continue;
      for (const auto* action : same_id->second) {
        auto key = idempotency_key(*action, run.caller);
        cache->erase(key);
        invalidated.push_back(std::move(key));
      }
    }
  }
  for (auto& key : invalidated) co_await journal_idempotency(run.runtime, std::move(key), std::nullopt);
}

// Puts the state back as it was when the run started (the tenant's part of
// it for a tenant's run). When the restore could not be published, the
// results that did not succeed carry the note and one action_failed event
// says so; everything else stays as it is. Otherwise the snapshot and
// state_rollback events are written, a doubtful durability is noted on the
// results that did not succeed, the idempotency entries of the succeeded
// actions are withdrawn, and every succeeded result is marked rolled back,
// its changes cleared.
boost::asio::awaitable<void> roll_back(LevelRun& run, const RunBoundary& boundary, const std::string& digest) {
  auto& state = *run.services.state;
  // The state_snapshot event holds the state the run started from, which is
  // what the rollback leaves.
  halyn_state::StateMap before;
  auto restored = run.tenant ? state.roll_back_scoped(run.tenant, boundary.mark, &before)
                             : state.roll_back(boundary.mark, &before);
  if (!restored) {
    run.rollback_in_doubt = true;
    auto text = record_rollback_durability_error(run.results, kRollbackUnpublished, restored.error().message);
    auto log = co_await run.services.event_log->lock();
    log->append(EventKind::action_failed, run.subject,
                {{"error", Json(text)},
                 {"attempted", Json(true)},
                 {"publication_succeeded", Json(false)},
                 {"in_memory_state_preserved", Json(true)},
                 {"idempotency_entries_preserved", Json(true)},
                 {"rollback_succeeded", Json(false)},
                 {"stage", Json("proposal_rollback")}});
    co_return;
  }
  const auto& durability = restored->durability_unknown;
  if (durability) {
    run.rollback_in_doubt = true;
    record_rollback_durability_error(run.results, kRollbackDurabilityUnknown, *durability);
  }
  {
    auto log = co_await run.services.event_log->lock();
    log->append(EventKind::state_snapshot, run.subject, {{"state", halyn_core::json::to_value(std::move(before))}});
    log->append(EventKind::state_rollback, run.subject,
                {{"rolled_back_to", Json("pre-proposal snapshot")},
                 {"affected_actions", halyn_core::json::to_value(boundary.affected)},
                 {"rolled_back_changes", boundary.changes},
                 {"changes_semantics", Json("rolled_back_provisional_state_mutations")},
                 {"proposal_digest", Json(digest)},
                 {"attempted", Json(true)},
                 {"durability_unknown", Json(durability.has_value())},
                 {"publication_succeeded", Json(true)},
                 {"rollback_succeeded", Json(true)},
                 {"stage", Json("proposal_rollback")}});
  }
  co_await invalidate_idempotency(run);
  for (auto& result : run.results) {
    if (result.status != ActionStatus::succeeded) continue;
    result.rolled_back = true;
    result.error = std::string(kRolledBack);
    result.state_changes.clear();
  }
}

// Writes the state_committed event of a run that was not aborted; its
// changes stay in the store as they were made.
boost::asio::awaitable<void> commit(LevelRun& run, RunBoundary& boundary, const std::string& digest) {
  JsonMap committed{{"affected_actions", halyn_core::json::to_value(boundary.affected)},
                    {"committed_changes", Json()},
                    {"changes_semantics", Json("committed_provisional_state_mutations")},
                    {"proposal_digest", Json(digest)},
                    {"attempted", Json(true)},
                    {"stage", Json("proposal_commit")}};
  // Moved in after the map is built, so that the map is laid out as always.
  committed["committed_changes"] = std::move(boundary.changes);
  auto log = co_await run.services.event_log->lock();
  log->append(EventKind::state_committed, run.subject, std::move(committed));
}

}  // namespace

boost::asio::awaitable<ProcessedAction> process_action(Runtime& runtime, ActionSpanParent parent,
                                                       std::optional<std::string> session_id,
                                                       std::optional<CallerContext> caller,
                                                       std::shared_ptr<const halyn_ir::Action> shared_action,
                                                       const ActionSettings& settings) {
  const RuntimeServices& services = *runtime.services();
  const halyn_ir::Action& action = *shared_action;
  const std::string_view type = halyn_core::json::enum_text(action.type);
  // An action span is named after its action type; the log keeps each
  // distinct name once, so it is written into a buffer on the stack.
  fmt::memory_buffer name;
  fmt::format_to(std::back_inserter(name), "action.{}", type);
  const std::string_view span_name(name.data(), name.size());
  halyn_eventlog::SpanHandle span;
  const halyn_core::DateTime opened = settings.clock.now();
  {
    // Try-lock, then await (see the run path's idioms).
    auto log = services.event_log->try_lock();
    if (!log) log.emplace(co_await services.event_log->lock());
    span = (*log)->open_span(span_name, parent.trace_id, parent.proposal_span_id,
                             halyn_eventlog::EventLog::DataRenderer([shared_action] {
                               // Built in key order, straight into the span's flat attributes.
                               const halyn_ir::Action& action = *shared_action;
                               halyn_eventlog::EventData attributes;
                               attributes.reserve(2);
                               attributes.emplace_back("action_id", Json(action.id));
                               if (action.tool) attributes.emplace_back("tool", Json(*action.tool));
                               return attributes;
                             }),
                             opened);
  }
  if (halyn_core::log::enabled()) {
    halyn_core::log::info(kLogTarget, "action.process",
                          {{"action_id", Json(action.id)},
                           {"action_type", Json(type)},
                           {"tool", Json(action.tool.value_or("none"))}});
  }
  auto processed = co_await process_action_inner(runtime, shared_action, std::move(session_id),
                                                 std::string(parent.proposal_id), std::move(caller), settings);
  {
    auto log = services.event_log->try_lock();
    if (!log) log.emplace(co_await services.event_log->lock());
    // The span ends when the action's result was made.
    (*log)->end_span(span, span_status(processed.result.status), processed.result.timestamp);
  }
  co_return processed;
}

boost::asio::awaitable<ProposalRun> execute_inner_with_cancel(Runtime& runtime, halyn_ir::ActionProposal proposal,
                                                              std::optional<std::string> session_id,
                                                              std::optional<halyn_core::CancelToken> cancel,
                                                              std::optional<CallerContext> caller) {
  auto identity = proposal_journal_identity(proposal);
  if (!identity) {
    const auto& reason = identity.error().message;
    {
      auto log = co_await runtime.services()->event_log->lock();
      log->append(EventKind::state_rollback, {std::nullopt, proposal.id},
                  proposal_rejection_boundary_data(proposal, std::nullopt, reason));
    }
    co_return refused_run(proposal, reject_all(proposal.actions, reason));
  }
  const RunSettings settings = co_await read_run_settings(*runtime.services());
  co_return co_await execute_inner_with_cancel(runtime, std::move(proposal), std::move(*identity),
                                               std::move(session_id), std::move(cancel), std::move(caller), settings);
}

// The run's steps, in order: open the span and write proposal_received;
// refuse a proposal over the capability limit; take the state's snapshot and
// mark; run the levels; roll back or commit; order the results; sum the
// cost; close the span; learn.
boost::asio::awaitable<ProposalRun> execute_inner_with_cancel(Runtime& runtime, halyn_ir::ActionProposal proposal,
                                                              ProposalIdentity identity,
                                                              std::optional<std::string> session_id,
                                                              std::optional<halyn_core::CancelToken> cancel,
                                                              std::optional<CallerContext> caller,
                                                              const RunSettings& settings) {
  const RuntimeServices& services = *runtime.services();
  LevelRun run{.runtime = runtime,
               .services = services,
               .proposal = proposal,
               .session_id = session_id,
               .caller = caller,
               .settings = settings,
               .tenant = caller ? caller->tenant_id : std::nullopt,
               .subject = EventSubject{std::nullopt, proposal.id},
               .trace_id = halyn_core::uuid_v4(),
               .proposal_span = {},
               .results = {},
               .keeps_snapshots = services.trajectory_store != nullptr,
               .relevant_keys = {},
               .counters = {},
               .aborted = false,
               .rollback_in_doubt = false};
  const std::string digest = identity.digest;
  co_await begin_run(run, identity);
  if (auto refused = co_await over_capability(run, digest)) co_return refused_run(proposal, std::move(*refused));

  RunBoundary boundary;
  boundary.mark = services.state->transition_count();
  co_await run_levels(run, cancel);

  boundary.changes = changes_by_action(run.results);
  boundary.affected = keys_of(boundary.changes);
  if (run.aborted) {
    co_await roll_back(run, boundary, digest);
  } else {
    co_await commit(run, boundary, digest);
  }

  const auto positions = first_positions(proposal.actions);
  order_results(run.results, proposal.actions, positions);
  auto cost = sum_cost(run.results, proposal.actions, positions, run.counters.retries);
  {
    auto log = co_await services.event_log->lock();
    log->end_span(run.proposal_span, run.aborted ? SpanStatus::error : SpanStatus::ok);
  }
  auto proposal_result = halyn_ir::ProposalResult::for_proposal(std::move(proposal), std::move(run.results), cost);
  const auto& ran = *proposal_result.final_proposal;
  co_await learn_from_run(runtime, ran.id, ran.actions, proposal_result.results, run.tenant);
  co_return ProposalRun{std::move(proposal_result), std::move(run.relevant_keys), run.rollback_in_doubt};
}

}  // namespace halyn_engine::executor
