#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "attempt.hpp"
#include "run_path.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/ir/state_mutation.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_engine::executor {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_eventlog::EventData;
using halyn_eventlog::EventKind;
using halyn_eventlog::EventSubject;

std::optional<std::uint32_t> attempt_count(halyn_ir::FailureBehavior behavior, std::uint32_t action_max_retries,
                                           std::uint32_t retry_cap) {
  if (behavior != halyn_ir::FailureBehavior::retry) return 1;
  std::uint32_t retries = std::min(action_max_retries, retry_cap);
  if (retries == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return retries + 1;
}

std::uint64_t backoff_delay_ms(std::uint64_t base_ms, std::uint32_t attempt) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (attempt < 2 || base_ms == 0) return 0;
  std::uint32_t shift = attempt - 2;
  if (shift >= 64 || base_ms > (kMax >> shift)) return kMax;
  return base_ms << shift;
}

namespace {

using detail::Answer;

// The deadline `ms` from now, or none when it cannot be represented.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::uint64_t ms) {
  auto now = std::chrono::steady_clock::now();
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  if (ms >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::milliseconds(ms);
}

struct AttemptOutcome {
  Answer answer;
  bool timed_out = false;
};

// Runs the attempt against its deadline. The attempt runs as a task of its
// own that owns what it touches; past the deadline it is abandoned (its gate
// shut, so it makes no further effect) and left to finish unobserved, while
// this answers the time-out at once. Only the wait for its answer races the
// timer, through first_of: the attempt itself runs on the workers.
boost::asio::awaitable<AttemptOutcome> run_attempt(std::shared_ptr<detail::Attempt> attempt) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (attempt->action->timeout_ms) deadline = deadline_after(*attempt->action->timeout_ms);
  if (!deadline) {
    auto answer = co_await detail::run_dispatch(std::move(attempt));
    co_return AttemptOutcome{std::move(answer)};
  }

  auto executor = co_await boost::asio::this_coro::executor;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Answer)>;
  auto done = std::make_shared<Channel>(executor, 1);
  boost::asio::co_spawn(
      executor,
      [attempt, done]() -> boost::asio::awaitable<void> {
        auto answer = co_await detail::run_dispatch(attempt);
        done->try_send(boost::system::error_code{}, std::move(answer));
      },
      boost::asio::detached);

  boost::asio::steady_timer timer(executor, *deadline);
  auto first = co_await halyn_core::first_of(done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)),
                                             timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (first.index() == 0) {
    auto& [error, answer] = std::get<0>(first);
    if (!error) co_return AttemptOutcome{std::move(answer)};
  }
  attempt->gate.abandon();
  co_return AttemptOutcome{std::unexpected(action_failure(ActionErrc::timed_out, *attempt->action->timeout_ms)),
                           true};
}

halyn_ir::ActionResult failed_result(std::string action_id, std::string error, bool terminal,
                                     std::optional<double> duration_ms, halyn_core::DateTime at) {
  halyn_ir::ActionResult result;
  result.action_id = std::move(action_id);
  result.status = halyn_ir::ActionStatus::failed;
  result.error = std::move(error);
  result.terminal = terminal;
  result.duration_ms = duration_ms;
  result.timestamp = at;
  return result;
}

// Records in `mutations` what `transition` made, if it was made on behalf of
// `action_id`; a later change to the same key replaces an earlier one.
void add_mutation(JsonMap& mutations, const halyn_state::StateTransition& transition, std::string_view action_id) {
  if (transition.action_id != action_id) return;
  halyn_ir::StateMutation mutation = transition.new_value
                                         ? halyn_ir::StateMutation{halyn_ir::SetMutation{*transition.new_value}}
                                         : halyn_ir::StateMutation{halyn_ir::DeleteMutation{}};
  mutations.insert_or_assign(transition.key, halyn_ir::StateMutation::encode(std::move(mutation)));
}

// The events below are built by plain functions when the log is read (see
// the run path's idioms): each renderer holds the action, which shares the
// run's copy of its proposal, and the figures of its attempt.

// The attempt's number and its tool's source, packed into eight bytes: a
// renderer holding them and the action's shared pointer fits inside the
// log's function object, so the events every action appends (executing,
// and succeeded without a result count) cost no allocation of their own.
struct AttemptTag {
  std::uint32_t attempt = 0;
  // The source's enumerator plus one; 0 for none.
  std::uint8_t source = 0;

  AttemptTag(std::uint32_t n, std::optional<halyn_ir::ToolSourceKind> kind)
      : attempt(n), source(kind ? static_cast<std::uint8_t>(static_cast<int>(*kind) + 1) : 0) {}
  std::optional<halyn_ir::ToolSourceKind> tool_source() const {
    if (source == 0) return std::nullopt;
    return static_cast<halyn_ir::ToolSourceKind>(source - 1);
  }
};
static_assert(sizeof(AttemptTag) == 8);

// The parameters' digest, taken when an event that carries it is built:
// the action's parameters are canonical once its proposal's identity was
// taken, and a failure here is answered as an empty digest.
std::string params_digest(const halyn_ir::Action& action) { return action_params_digest(action).value_or(std::string()); }

EventData executing_event(const halyn_ir::Action& action, std::uint32_t n,
                          std::optional<halyn_ir::ToolSourceKind> source) {
  EventData data;
  data.reserve(3);
  data.emplace("attempt", n);
  insert_tool_event_provenance(data, action, source);
  return data;
}

// The failure's error class: a contract violation is always one of the
// executor's own validation failures; other failures carry the host's text,
// which the text rules read.
std::string_view error_class(const halyn_ir::Action& action, const ToolFailure& failure, bool timed_out) {
  if (!timed_out && failure.kind == halyn_ir::ToolFailureKind::contract_violation) return "validation";
  return action_error_class(action, failure.message, timed_out);
}

EventData attempt_failed_event(const halyn_ir::Action& action, std::uint32_t n,
                               std::optional<halyn_ir::ToolSourceKind> source, const std::string& error,
                               std::string_view error_class, bool terminal) {
  EventData data{{"error", error}, {"attempt", n}, {"attempted", true}, {"stage", "dispatch"}};
  insert_tool_event_provenance(data, action, source);
  insert_action_outcome_signal(data, action, params_digest(action), error_class);
  if (action.tool) data["ok"] = false;
  if (terminal) data["terminal"] = true;
  return data;
}

EventData output_rejected_event(const halyn_ir::Action& action, std::uint32_t n,
                                std::optional<halyn_ir::ToolSourceKind> source, const std::string& text) {
  EventData data = action_outcome_data("output_validation", text, true, n);
  data["external_effect_status"] = "may_have_occurred_not_undone";
  insert_tool_event_provenance(data, action, source);
  insert_action_outcome_signal(data, action, params_digest(action), "validation");
  if (action.tool) data["ok"] = false;
  return data;
}

// The success event's data but its duration, which travels beside it;
// `result_count` is the size of an output that is an array.
EventData succeeded_event(const halyn_ir::Action& action, std::uint32_t n,
                          std::optional<halyn_ir::ToolSourceKind> source, std::optional<std::size_t> result_count) {
  // Room for exactly the members this success has, its duration included:
  // a few members more would take the block past what the JSON node cache
  // keeps, and every action would then go to the system allocator for it.
  EventData data;
  data.reserve(6 + (action.tool ? 3 : 0) + (result_count ? 1 : 0));
  data.emplace("attempt", n);
  data.emplace("attempted", true);
  data.emplace("stage", "dispatch");
  insert_tool_event_provenance(data, action, source);
  insert_action_outcome_signal(data, action, params_digest(action), std::nullopt);
  if (action.tool) data["ok"] = true;
  if (result_count) data["result_count"] = *result_count;
  return data;
}

// The state_changed event of a success, when the action declared or made
// state changes. Its data names the changes twice; the event holds them once,
// as a renderer that owns one copy and lays the data out when it is read.
std::optional<halyn_eventlog::EventLog::DataRenderer> state_effect_event(const halyn_ir::Action& action,
                                                                         std::uint32_t n, const JsonMap& mutations) {
  if (action.expected_effects.empty() && mutations.empty()) return std::nullopt;
  return [n, changes = halyn_core::json::to_value(mutations),
          declared = halyn_core::json::to_value(action.expected_effects)] {
    EventData effect;
    effect.reserve(7);
    effect.emplace("attempt", n);
    effect.emplace("attempted", true);
    effect.emplace("changes", changes);
    effect.emplace("changes_semantics", "provisional_state_mutations");
    effect.emplace("declared_expected_effects", declared);
    effect.emplace("runtime_state_mutations", changes);
    effect.emplace("stage", "state_effect");
    return effect;
  };
}

halyn_ir::ActionResult succeeded_result(std::string action_id, Json output, JsonMap mutations, double duration_ms,
                                        halyn_core::DateTime at) {
  halyn_ir::ActionResult result;
  result.action_id = std::move(action_id);
  result.status = halyn_ir::ActionStatus::succeeded;
  result.output = std::move(output);
  result.state_changes = std::move(mutations);
  result.duration_ms = duration_ms;
  result.timestamp = at;
  return result;
}

// The keys the action wrote, as its tenant names them: the taint ledger's
// sets are per tenant already.
std::vector<std::string> written_keys(const std::optional<std::string>& tenant, const JsonMap& mutations) {
  std::vector<std::string> written;
  written.reserve(mutations.size());
  const std::string prefix = tenant && !tenant->empty() ? "tenant:" + *tenant + ":" : "";
  for (const auto& [key, change] : mutations) {
    written.push_back(key.starts_with(prefix) ? key.substr(prefix.size()) : key);
  }
  return written;
}

}  // namespace

JsonMap attempt_mutations(std::vector<halyn_state::StateTransition> transitions, std::string_view action_id) {
  JsonMap mutations;
  for (const auto& transition : transitions) add_mutation(mutations, transition, action_id);
  return mutations;
}

boost::asio::awaitable<ProcessedAction> execute_with_retry(Runtime& runtime, halyn_ir::Action action,
                                                           std::optional<std::string> session_id,
                                                           std::string proposal_id,
                                                           std::optional<CallerContext> caller) {
  return detail::run_stage_alone(execute_with_retry, runtime, std::move(action), std::move(session_id),
                                 std::move(proposal_id), std::move(caller));
}

boost::asio::awaitable<ProcessedAction> execute_with_retry(Runtime& runtime,
                                                           std::shared_ptr<const halyn_ir::Action> shared_action,
                                                           std::optional<std::string> session_id,
                                                           std::string proposal_id,
                                                           std::optional<CallerContext> caller,
                                                           const ActionSettings& settings) {
  const RuntimeServices& services = *runtime.services();
  // Every attempt shares the action instead of copying it.
  const halyn_ir::Action& action = *shared_action;
  // The holds of this path are try-locked, then awaited (see the run path's
  // idioms).
  std::uint32_t retry_cap = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t base_ms = kDefaultBackoffMs;
  if (const std::optional<HarnessConfig>& harness = settings.harness) {
    retry_cap = harness->max_retries;
    if (harness->retry_backoff_ms != 0) base_ms = harness->retry_backoff_ms;
  }
  // Each event is given its own copy of the ids where it is appended, and
  // no other copy is made.
  const auto subject = [&] { return EventSubject{action.id, proposal_id}; };

  auto attempts = attempt_count(action.failure_behavior, action.max_retries, retry_cap);
  if (!attempts) {
    std::string text = halyn_core::make_error(ActionErrc::retry_overflow, action.id).message;
    {
      auto log = co_await services.event_log->lock();
      log->append(EventKind::action_rejected, subject(), action_outcome_data("retry_admission", text, false, {}));
    }
    co_return ProcessedAction{rejected_result(action.id, std::move(text)), 0};
  }

  const auto source = co_await tool_source(runtime, action.tool);
  const std::optional<std::string> tenant = caller ? caller->tenant_id : std::nullopt;
  std::uint32_t retries = 0;
  std::string last_error;

  for (std::uint64_t count = 1; count <= *attempts; ++count) {
    const auto n = static_cast<std::uint32_t>(count);
    if (n >= 2) {
      ++retries;
      co_await services.clock->sleep_for(halyn_core::milliseconds_wait(backoff_delay_ms(base_ms, n)));
      auto log = co_await services.event_log->lock();
      log->append_deferred(EventKind::action_retrying, subject(), [n] { return EventData{{"attempt", n}}; }, {},
                           settings.clock.now());
    }
    // One read of the clock for the attempt's start, its duration measured
    // from the executing event, and one for its end (see RunClock).
    const auto started = std::chrono::steady_clock::now();
    {
      auto log = services.event_log->try_lock();
      if (!log) log.emplace(co_await services.event_log->lock());
      (*log)->append_deferred(
          EventKind::action_executing, subject(),
          [shared_action, tag = AttemptTag(n, source)] {
            return executing_event(*shared_action, tag.attempt, tag.tool_source());
          },
          {}, settings.clock.at(started));
    }
    const std::size_t mark = services.state->transition_count();
    auto attempt = detail::make_attempt(runtime, shared_action, session_id, caller, n);
    // Kept to read what the attempt noted once its answer has come.
    const std::shared_ptr<const detail::Attempt> made = attempt;
    // Without a limit of its own the attempt is the dispatch itself: no task
    // of its own, nor the coroutine that would race it against a deadline.
    AttemptOutcome outcome;
    if (action.timeout_ms) {
      outcome = co_await run_attempt(std::move(attempt));
    } else {
      outcome.answer = co_await detail::run_dispatch(std::move(attempt));
    }
    // The one read of a runner's text output, inside the attempt's duration
    // as the runner's own read was.
    halyn_core::Result<Json, ToolFailure> answer =
        outcome.answer ? std::move(*outcome.answer).read() : std::unexpected(std::move(outcome.answer.error()));
    const auto ended = std::chrono::steady_clock::now();
    const double duration_ms = std::chrono::duration<double, std::milli>(ended - started).count();
    const halyn_core::DateTime finished = settings.clock.at(ended);

    if (!answer) {
      ToolFailure& failure = answer.error();
      last_error = failure.message;
      {
        auto log = co_await services.event_log->lock();
        log->append_deferred(EventKind::action_failed, subject(),
                             [shared_action, n, source, error = failure.message,
                              error_class = error_class(action, failure, outcome.timed_out),
                              terminal = failure.terminal] {
                               return attempt_failed_event(*shared_action, n, source, error, error_class, terminal);
                             },
                             {}, finished);
      }
      // A terminal failure must not run again; a tool whose answer broke its
      // contract has already acted, and running it again would act twice.
      if (failure.terminal || failure.kind == halyn_ir::ToolFailureKind::contract_violation) {
        const bool integrity = !outcome.timed_out && made->output_not_canonical;
        co_return ProcessedAction{
            failed_result(action.id, std::move(failure.message), failure.terminal, duration_ms, finished), retries,
            integrity};
      }
      continue;
    }

    Json& output = *answer;
    if (auto checked = halyn_proto::canonical::check(output); !checked) {
      std::string text = halyn_core::make_error(ActionErrc::output_not_canonical, checked.error().message).message;
      {
        auto log = co_await services.event_log->lock();
        log->append_deferred(EventKind::action_failed, subject(), [shared_action, n, source, text] {
          return output_rejected_event(*shared_action, n, source, text);
        }, {}, finished);
      }
      co_return ProcessedAction{failed_result(action.id, std::move(text), false, duration_ms, finished), retries, true};
    }

    // Read in place: a copy of the transitions would be thrown away at once.
    JsonMap mutations;
    services.state->visit_transitions_since(
        mark, [&](const halyn_state::StateTransition& transition) { add_mutation(mutations, transition, action.id); });
    if (!mutations.empty()) {
      std::shared_ptr<TaintLedger> ledger;
      {
        auto slot = co_await services.taint_ledger->read();
        ledger = *slot;
      }
      if (ledger) co_await ledger->record_result(tenant, action, written_keys(tenant, mutations));
    }

    auto state_effect = state_effect_event(action, n, mutations);
    {
      const std::optional<std::size_t> result_count = output.is_array() ? std::optional(output.size()) : std::nullopt;
      auto log = services.event_log->try_lock();
      if (!log) log.emplace(co_await services.event_log->lock());
      const halyn_eventlog::EventMetering metering{duration_ms};
      const AttemptTag tag(n, source);
      if (result_count) {
        (*log)->append_deferred(
            EventKind::action_succeeded, subject(),
            [shared_action, tag, count = *result_count] {
              return succeeded_event(*shared_action, tag.attempt, tag.tool_source(), count);
            },
            metering, finished);
      } else {
        (*log)->append_deferred(
            EventKind::action_succeeded, subject(),
            [shared_action, tag] { return succeeded_event(*shared_action, tag.attempt, tag.tool_source(), std::nullopt); },
            metering, finished);
      }
      if (state_effect) {
        (*log)->append_deferred(EventKind::state_changed, subject(), std::move(*state_effect), {}, finished);
      }
    }
    co_return ProcessedAction{
        succeeded_result(action.id, std::move(output), std::move(mutations), duration_ms, finished), retries};
  }

  if (action.failure_behavior == halyn_ir::FailureBehavior::skip) {
    {
      auto log = co_await services.event_log->lock();
      log->append_deferred(EventKind::action_skipped, subject(), [reason = last_error, attempts = *attempts] {
        return action_outcome_data("failure_behavior", reason, true, attempts);
      });
    }
    co_return ProcessedAction{skipped_result(action.id, std::move(last_error)), retries};
  }
  co_return ProcessedAction{failed_result(action.id, std::move(last_error), false, std::nullopt, settings.clock.now()),
                            retries};
}

}  // namespace halyn_engine::executor
