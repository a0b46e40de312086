// The deliver step: one payload fanned out to its sink proposals, one after
// another, each sink's record reaching the collector as soon as it ends.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/engine_core.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_workflow::detail {

namespace {

constexpr std::string_view kPayload = "{{payload}}";

// The sink with the payload put into every string; the error text when it
// does not read back as a proposal.
halyn_core::Result<halyn_ir::ActionProposal, std::string> template_proposal_payload(
    const halyn_ir::ActionProposal& sink, const std::string& payload) {
  Json value = halyn_core::json::to_value(sink);
  edit_strings(value, [&](std::string& text) {
    if (text.find(kPayload) != std::string::npos) text = halyn_core::replace_all(text, kPayload, payload);
  });
  auto rebuilt = halyn_core::json::read_value<halyn_ir::ActionProposal>(value);
  if (!rebuilt) return std::unexpected(fmt::format(fmt::runtime(messages::kRebuildSink), rebuilt.error().message));
  return std::move(*rebuilt);
}

void warn_sink_failed(const std::string& stage_id, const std::string& sink_id, const std::string& error) {
  halyn_core::log::warn(kTarget, "delivery sink failed (continuing fan-out)",
                        {{"stage", Json(stage_id)}, {"sink", Json(sink_id)}, {"error", Json(error)}});
}

}  // namespace

boost::asio::awaitable<StepResult> execute_deliver_into(StepContext context, const std::string& stage_id,
                                                        const DeliverStep& step, const JsonMap& state,
                                                        std::shared_ptr<DeliverCollector> collector) {
  std::optional<std::string> payload;
  if (step.payload_key) {
    auto found = state.find(*step.payload_key);
    payload = found == state.end() ? std::string() : render_item(found->second);
  }
  for (const halyn_ir::ActionProposal& sink : step.sinks) {
    // Past its stage's deadline the step starts no further sink.
    if (context.cancel.is_cancelled()) break;
    halyn_ir::ActionProposal proposal = sink;
    if (payload) {
      auto templated = template_proposal_payload(sink, *payload);
      if (!templated) {
        std::string error = fmt::format(fmt::runtime(messages::kPayloadTemplating), templated.error());
        warn_sink_failed(stage_id, sink.id, error);
        collector->push({.sink_id = sink.id, .ok = false, .result = std::nullopt, .error = std::move(error)});
        continue;
      }
      proposal = std::move(*templated);
    }
    auto runtime = co_await context.core->make_runtime();
    halyn_engine::executor::ExecuteOptions options;
    options.cancel = context.cancel;
    auto result = co_await runtime.execute_with_optional_session(std::move(proposal), std::move(options));
    DeliverSinkResult record{.sink_id = sink.id, .ok = result.all_succeeded()};
    if (!record.ok) {
      std::vector<std::string> errors;
      for (const auto& action : result.results) {
        if (action.error) errors.push_back(*action.error);
      }
      record.error = fmt::format("{}", fmt::join(errors, "; "));
      warn_sink_failed(stage_id, sink.id, *record.error);
    }
    record.result = std::move(result);
    collector->push(std::move(record));
  }

  auto results = collector->take();
  const std::size_t n = results.size();
  std::size_t delivered = 0;
  for (const auto& r : results) delivered += r.ok ? 1 : 0;
  if (n > 0 && delivered == 0) {
    std::string lines = fmt::format("{}", fmt::join(sink_failure_lines(results), "; "));
    collector->put_back(std::move(results));
    co_return halyn_core::fail(WorkflowErrc::stage_failed, stage_id,
                               fmt::format(fmt::runtime(messages::kAllSinksFailed), n, lines));
  }
  StepOutcome outcome;
  outcome.updates.set(fmt::format("stage.{}.delivered_count", stage_id), Json(delivered));
  outcome.updates.set(fmt::format("stage.{}.failed_count", stage_id), Json(n - delivered));
  outcome.answer = fmt::format("delivered to {}/{} sink(s)", delivered, n);
  outcome.output = StageOutput::Deliver{std::move(results)};
  co_return outcome;
}

}  // namespace halyn_workflow::detail
