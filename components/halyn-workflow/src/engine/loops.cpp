// The loop and for-each steps: a body run again and again on a private
// copy of the state, or once per item of a state list with the item put
// into the body.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/engine_core.hpp"
#include "engine/ordered_buffer.hpp"
#include "halyn/core/text.hpp"

namespace halyn_workflow::detail {

boost::asio::awaitable<StepResult> execute_loop_until(StepContext context, const std::string& stage_id,
                                                      const LoopUntilStep& step, const JsonMap& state) {
  if (step.max_iterations == 0) {
    co_return halyn_core::fail(WorkflowErrc::stage_failed, stage_id, messages::kLoopWithoutIterations);
  }
  const std::string body_id = stage_id + ".body";
  const std::string answer_key = fmt::format("stage.{}.answer", stage_id);
  const std::string iteration_key = fmt::format("stage.{}.iteration", stage_id);
  JsonMap working = state;
  StepOutcome outcome;
  StageOutput::Loop loop;
  while (loop.iterations < step.max_iterations) {
    // Past its stage's deadline the loop starts no further iteration.
    if (loop.iterations > 0 && context.cancel.is_cancelled()) break;
    auto body = co_await execute_step(context, body_id, *step.body, working);
    if (!body) co_return std::unexpected(std::move(body.error()));
    ++loop.iterations;
    body->updates.apply_to(working);
    outcome.updates.merge(body->updates);
    working.insert_or_assign(answer_key, Json(body->answer));
    working.insert_or_assign(iteration_key, Json(loop.iterations));
    outcome.updates.set(answer_key, Json(body->answer));
    outcome.updates.set(iteration_key, Json(loop.iterations));
    outcome.answer = std::move(body->answer);
    loop.iterations_output.push_back(std::move(body->output));
    if (!step.until.empty() && check_conditions(step.until, working)) {
      loop.satisfied = true;
      break;
    }
  }
  outcome.output = std::move(loop);
  co_return outcome;
}

halyn_core::Result<StageStep, WorkflowError> template_step(const StageStep& body, const std::string& item,
                                                           std::size_t index) {
  Json value = halyn_core::json::to_value(body);
  const std::string index_text = std::to_string(index);
  edit_strings(value, [&](std::string& text) {
    if (text.find("{{item}}") != std::string::npos) text = halyn_core::replace_all(text, "{{item}}", item);
    if (text.find("{{index}}") != std::string::npos) text = halyn_core::replace_all(text, "{{index}}", index_text);
  });
  auto rebuilt = halyn_core::json::read_value<StageStep>(value);
  if (!rebuilt) {
    return halyn_core::fail(WorkflowErrc::stage_failed, "foreach",
                            fmt::format(fmt::runtime(messages::kRebuildBody), rebuilt.error().message));
  }
  return std::move(*rebuilt);
}

void add_item_updates(StateUpdates& updates, const std::string& stage_id, std::size_t index, const std::string& item,
                      const StepOutcome& outcome) {
  const std::string prefix = fmt::format("foreach.{}.{}.", stage_id, index);
  updates.set(prefix + "item", Json(item));
  updates.set(prefix + "answer", Json(outcome.answer));
  for (const auto& [key, value] : outcome.updates.changes()) {
    if (value) updates.set(prefix + "state." + key, *value);
  }
}


boost::asio::awaitable<StepResult> execute_for_each(StepContext context, const std::string& stage_id,
                                                    const ForEachStep& step, const JsonMap& state) {
  std::vector<std::string> items;
  if (auto found = state.find(step.items_from); found != state.end() && found->second.is_array()) {
    items.reserve(found->second.size());
    for (const Json& item : found->second) items.push_back(render_item(item));
  }
  std::vector<StageStep> bodies;
  bodies.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto body = template_step(*step.body, items[i], i);
    if (!body) co_return std::unexpected(std::move(body.error()));
    bodies.push_back(std::move(*body));
  }

  std::vector<StepResult> results;
  results.reserve(bodies.size());
  if (step.max_concurrent <= 1) {
    for (std::size_t i = 0; i < bodies.size() && !context.cancel.is_cancelled(); ++i) {
      std::string body_id = fmt::format("{}.{}", stage_id, i);
      auto result = co_await execute_step(context, std::move(body_id), bodies[i], state);
      results.push_back(std::move(result));
    }
  } else {
    auto run_body = [&](std::size_t i) {
      return execute_step(context, fmt::format("{}.{}", stage_id, i), bodies[i], state);
    };
    auto ran = co_await run_ordered<StepResult>(bodies.size(), step.max_concurrent, run_body, context.cancel);
    for (auto& r : ran) {
      // Only a body the deadline kept from starting has no result; nobody
      // reads this step's answer then.
      results.push_back(r ? std::move(*r) : halyn_core::fail(WorkflowErrc::stage_timeout, stage_id, 0));
    }
  }
  for (auto& r : results) {
    if (!r) co_return std::unexpected(std::move(r.error()));
  }

  StepOutcome outcome;
  StageOutput::ForEach each;
  for (std::size_t i = 0; i < results.size(); ++i) {
    add_item_updates(outcome.updates, stage_id, i, items[i], *results[i]);
    each.outputs.push_back(std::move(results[i]->output));
  }
  outcome.updates.set(fmt::format("foreach.{}.count", stage_id), Json(items.size()));
  outcome.answer = fmt::format("{} item(s) processed", items.size());
  each.items = std::move(items);
  outcome.output = std::move(each);
  co_return outcome;
}

}  // namespace halyn_workflow::detail
