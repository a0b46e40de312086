// The engine's inside: what a run and its steps share, and the operations
// through which the run loop, the steps and the loop steps call each other.
//
// Every operation takes a `StepContext` by value: the engine's core (shared,
// so that a step abandoned at its stage's deadline keeps it alive while it
// finishes) and the cancellation token of the work it belongs to. Borrowed
// arguments (steps, state maps, workflows) must outlive the operation's
// awaitable; a step run as a task of its own gets copies.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/cancel_token.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/multi/patterns/delegator.hpp"
#include "halyn/workflow/engine.hpp"

namespace halyn_workflow::detail {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

inline constexpr std::string_view kTarget = "halyn_workflow::engine";

struct EngineCore {
  WorkflowEngineOptions options;

  // A fresh executor over the shared services, with the test seam's host
  // tools when there are any.
  boost::asio::awaitable<halyn_engine::executor::Runtime> make_runtime() const;
};

struct StepContext {
  std::shared_ptr<const EngineCore> core;
  halyn_core::CancelToken cancel;
};

// What a step changes in the state: per key its new value, or none for a
// removal. A later change of a key replaces an earlier one.
class StateUpdates {
 public:
  void set(std::string key, Json value) { changes_.insert_or_assign(std::move(key), std::move(value)); }
  void remove(std::string key) { changes_.insert_or_assign(std::move(key), std::nullopt); }
  // Sets or removes every key of `state` as recorded here.
  void apply_to(JsonMap& state) const;
  // Records every change of `later` after the ones here.
  void merge(const StateUpdates& later);

  const std::unordered_map<std::string, std::optional<Json>>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }

 private:
  std::unordered_map<std::string, std::optional<Json>> changes_;
};

// What a successful step answers.
struct StepOutcome {
  StageOutput output = StageOutput::Empty{};
  std::string answer;
  StateUpdates updates;
};

using StepResult = halyn_core::Result<StepOutcome, WorkflowError>;
using RunResult = halyn_core::Result<WorkflowResult, WorkflowError>;

// The sink records of one deliver stage, shared by the step and the run so
// that those finished before a failure or a time-out are kept.
class DeliverCollector {
 public:
  void push(DeliverSinkResult result);
  std::vector<DeliverSinkResult> take();
  void put_back(std::vector<DeliverSinkResult> results);

 private:
  std::mutex mutex_;
  std::vector<DeliverSinkResult> results_;
};

// Calls `edit` on every string of `value` at any depth, array elements and
// object values alike; object keys are never edited.
template <class Edit>
void edit_strings(Json& value, const Edit& edit) {
  if (value.is_string()) {
    edit(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (Json& element : value) edit_strings(element, edit);
  }
}

// ---- The run loop (run_loop.cpp).

// The start checks, "goal", a new run id, then the stage loop.
boost::asio::awaitable<RunResult> run_inner(StepContext context, const Workflow& workflow, JsonMap state);

// ---- Steps (steps.cpp, deliver.cpp, loops.cpp).

boost::asio::awaitable<StepResult> execute_step(StepContext context, std::string stage_id, const StageStep& step,
                                                const JsonMap& state);
boost::asio::awaitable<StepResult> execute_deliver_into(StepContext context, const std::string& stage_id,
                                                        const DeliverStep& step, const JsonMap& state,
                                                        std::shared_ptr<DeliverCollector> collector);
// Runs a proposal as written; fails with StageFailed {"proposal", the
// action errors joined by "; "} unless every action succeeded.
boost::asio::awaitable<halyn_core::Result<halyn_ir::ProposalResult, WorkflowError>> execute_proposal(
    StepContext context, const halyn_ir::ActionProposal& proposal);

// The compact JSON of the last action's output; empty without one.
std::string proposal_answer(const halyn_ir::ProposalResult& result);
// The state changes of every action, in action-result order: a "set"
// mutation sets, a "delete" removes, anything else is set unchanged.
StateUpdates proposal_updates(const halyn_ir::ProposalResult& result);

boost::asio::awaitable<StepResult> execute_dedup(StepContext context, const std::string& stage_id,
                                                 const DedupStep& step, const JsonMap& state);
// The pattern step's roles: the synthesizer at "synthesizer_index" (in
// range, and still a member); the supervisor at "supervisor_index" (else,
// or out of range, the last agent) and every other agent as a worker, all
// of them when the index is out of range; the first agent coordinating
// (none: "main") and the others as specialists by name, a later one
// replacing an earlier namesake.
std::optional<halyn_multi::AgentSpec> extract_synthesizer(const Json& config,
                                                          const std::vector<halyn_multi::AgentSpec>& agents);
std::pair<halyn_multi::AgentSpec, std::vector<halyn_multi::AgentSpec>> split_supervisor_workers(
    const std::vector<halyn_multi::AgentSpec>& agents, const Json& config);
std::pair<halyn_multi::AgentSpec, halyn_multi::patterns::Specialists> split_delegator(
    const std::vector<halyn_multi::AgentSpec>& agents);

boost::asio::awaitable<StepResult> execute_pattern(StepContext context, const PatternStep& step,
                                                   const JsonMap& state);

boost::asio::awaitable<StepResult> execute_loop_until(StepContext context, const std::string& stage_id,
                                                      const LoopUntilStep& step, const JsonMap& state);
boost::asio::awaitable<StepResult> execute_for_each(StepContext context, const std::string& stage_id,
                                                    const ForEachStep& step, const JsonMap& state);

// `body` with "{{item}}" then "{{index}}" replaced in every string.
halyn_core::Result<StageStep, WorkflowError> template_step(const StageStep& body, const std::string& item,
                                                           std::size_t index);
// The for-each's own updates of item `index`: its item text, its answer and
// every key its body set, under "foreach.{stage}.{index}."; a removal
// leaves no key.
void add_item_updates(StateUpdates& updates, const std::string& stage_id, std::size_t index,
                      const std::string& item, const StepOutcome& outcome);

}  // namespace halyn_workflow::detail
