// Fakes for the run path's tests: a scripted host executor, a latch a fake
// tool can wait on, and helpers to read events back.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "executor/run_path.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/testing/gate.hpp"

namespace halyn_engine::testing {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

using Latch = halyn_testing::Gate;

// One scripted answer of the host executor.
struct Step {
  Json output = Json("ok");
  // What an executor answering text answers instead of `output`'s text.
  std::optional<std::string> text;
  JsonMap state_changes;
  std::optional<ToolFailure> failure;
  // The call waits for this latch before it answers.
  std::shared_ptr<Latch> hold;
  // Opened once the call has answered.
  std::shared_ptr<Latch> finished;

  static Step fails(std::string message, bool terminal = false) {
    Step step;
    step.failure = ToolFailure(std::move(message), terminal);
    return step;
  }
};

// Answers calls from its script, in order; the last step repeats. One that
// answers text is called as a runner whose tool takes and gives text: through
// `execute_as_text`, keeping the parameter texts, answering each step's
// output as its JSON text (or the step's `text`).
class ScriptedExecutor final : public ToolExecutor {
 public:
  enum class Answers { values, text };

  explicit ScriptedExecutor(std::vector<Step> script = {Step{}}, Answers answers = Answers::values)
      : script_(std::move(script)), answers_(answers) {}

  ToolAnswer<Json> execute(ToolInvocation call) override {
    auto answer = co_await execute_classified(std::move(call));
    if (!answer) co_return std::unexpected(answer.error());
    co_return answer->output;
  }
  ToolAnswer<ToolExecution> execute_classified(ToolInvocation call) override {
    Step step = next_step(std::move(call));
    if (step.hold) co_await step.hold->wait();
    if (step.finished) step.finished->open();
    if (step.failure) co_return std::unexpected(*step.failure);
    co_return ToolExecution{step.output, step.state_changes};
  }
  ToolAnswer<ToolTextExecution> execute_as_text(ToolTextCall call) override {
    if (answers_ == Answers::values) co_return co_await ToolExecutor::execute_as_text(std::move(call));
    std::string parameters = call.parameters_text();
    Step step = next_step(std::move(call).invocation(), std::move(parameters));
    if (step.hold) co_await step.hold->wait();
    if (step.finished) step.finished->open();
    if (step.failure) co_return std::unexpected(*step.failure);
    co_return ToolTextExecution{ToolOutput::text(step.text.value_or(halyn_core::json::write(step.output))),
                                step.state_changes};
  }

  std::vector<ToolInvocation> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The parameter texts of the calls made through `execute_as_text`.
  std::vector<std::string> parameter_texts() const {
    std::lock_guard lock(mutex_);
    return parameter_texts_;
  }

 private:
  Step next_step(ToolInvocation call, std::optional<std::string> parameter_text = std::nullopt) {
    std::lock_guard lock(mutex_);
    Step step = script_[std::min(calls_.size(), script_.size() - 1)];
    calls_.push_back(std::move(call));
    if (parameter_text) parameter_texts_.push_back(std::move(*parameter_text));
    return step;
  }

  mutable std::mutex mutex_;
  std::vector<Step> script_;
  Answers answers_;
  std::vector<ToolInvocation> calls_;
  std::vector<std::string> parameter_texts_;
};

// The action written in `text`; a tool call unless it names its type.
inline halyn_ir::Action action_of(std::string_view text) {
  auto value = halyn_core::json::parse(text).value();
  if (!value.contains("type")) value["type"] = "tool_call";
  return halyn_core::json::read_value<halyn_ir::Action>(value).value();
}

// Proposal "p1" from source "test" holding the actions written in `actions`.
inline halyn_ir::ActionProposal proposal_of(const std::vector<std::string_view>& actions) {
  halyn_ir::ActionProposal proposal;
  proposal.id = "p1";
  proposal.source = "test";
  for (auto text : actions) proposal.actions.push_back(action_of(text));
  return proposal;
}

// The result of action `action_id` with `status`, and `error` when it failed.
inline halyn_ir::ActionResult result_of(std::string action_id, halyn_ir::ActionStatus status,
                                        std::optional<std::string> error = std::nullopt, bool rolled_back = false) {
  halyn_ir::ActionResult result;
  result.action_id = std::move(action_id);
  result.status = status;
  result.error = std::move(error);
  result.rolled_back = rolled_back;
  return result;
}

// (kind, action id, data) of every event so far, in order.
struct SeenEvent {
  std::string kind;
  std::optional<std::string> action_id;
  halyn_eventlog::EventData data;
};

inline std::vector<SeenEvent> events_of(executor::Runtime& runtime) {
  return halyn_core::block_on([&]() -> boost::asio::awaitable<std::vector<SeenEvent>> {
    std::vector<SeenEvent> seen;
    auto log = co_await runtime.services()->event_log->lock();
    for (const auto& event : log->events()) {
      seen.push_back({halyn_core::json::to_value(event.kind).get<std::string>(), event.action_id, event.data});
    }
    co_return seen;
  }());
}

inline std::vector<std::string> kinds_of(executor::Runtime& runtime) {
  std::vector<std::string> kinds;
  for (auto& event : events_of(runtime)) kinds.push_back(event.kind);
  return kinds;
}

inline executor::ProcessedAction process(executor::Runtime& runtime, const halyn_ir::Action& action,
                                         std::optional<std::string> session = std::nullopt,
                                         std::optional<executor::CallerContext> caller = std::nullopt) {
  return halyn_core::block_on(executor::process_action_inner(runtime, action, std::move(session), "p1", std::move(caller)));
}

inline halyn_core::Result<Json, ToolFailure> dispatch(executor::Runtime& runtime, const halyn_ir::Action& action,
                                                      std::optional<executor::CallerContext> caller = std::nullopt) {
  return halyn_core::block_on(executor::dispatch(runtime, action, std::nullopt, std::move(caller), 1));
}

inline executor::CallerContext tenant(std::string id) {
  executor::CallerContext caller;
  caller.tenant_id = std::move(id);
  return caller;
}

// Keeps the outcome of every trajectory stored.
class RecordingStore final : public executor::TrajectoryStore {
 public:
  halyn_core::FsResult<void> append(const executor::Trajectory& trajectory) override {
    std::lock_guard lock(mutex_);
    outcomes.push_back(trajectory.outcome);
    return {};
  }
  std::mutex mutex_;
  std::vector<executor::TrajectoryOutcome> outcomes;
};

}  // namespace halyn_engine::testing
