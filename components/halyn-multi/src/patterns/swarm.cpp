#include "halyn/multi/patterns/swarm.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/multi/mailbox.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns {

namespace swarm_impl {

namespace log = halyn_core::log;

constexpr std::string_view kFindingsTask = "{}\n\nPrior agents' findings:\n{}";
constexpr std::string_view kCritiquePrompt =
    "{}\n\nOriginal task: {}\n\nOther agents' answers:\n{}\n\nCritique these answers and provide your improved "
    "response.";
constexpr std::string_view kCritiqueName = "{}_critique";
constexpr std::string_view kSynthesisPrompt =
    "Original task: {}\n\nAgent outputs:\n{}\n\nSynthesize these into a single coherent answer.";

log::Span swarm_span() { return log::Span::open(log::Level::info, detail::kSwarmTarget, "multi.swarm", {}); }

// The "## {name}\n{answer}" blocks of the usable outputs, joined by "\n\n".
std::string fallback_summary(const std::vector<const AgentOutput*>& usable) {
  std::string summary;
  for (const AgentOutput* output : usable) {
    if (!summary.empty()) summary += "\n\n";
    summary += fmt::format("## {}\n{}", output->name, output->answer);
  }
  return summary;
}

std::vector<AgentSpec> critique_specs(const std::vector<AgentSpec>& agents, const std::string& task,
                                      const std::vector<AgentOutput>& first_pass) {
  std::vector<AgentSpec> critiques;
  critiques.reserve(agents.size());
  for (const AgentSpec& spec : agents) {
    std::string others;
    for (const AgentOutput& output : first_pass) {
      if (is_usable(output) && output.name != spec.name) append_answer_line(others, output, kFindingsLineBytes);
    }
    AgentSpec critique = spec;
    critique.name = fmt::format(fmt::runtime(kCritiqueName), spec.name);
    critique.system_prompt = fmt::format(fmt::runtime(kCritiquePrompt), spec.system_prompt, task, others);
    critiques.push_back(std::move(critique));
  }
  return critiques;
}

}  // namespace swarm_impl

boost::asio::awaitable<void> detail::register_tools(halyn_engine::executor::Runtime& runtime, const AgentSpec& spec) {
  for (const std::string& tool : spec.tools) co_await runtime.register_tool(tool);
}

boost::asio::awaitable<void> detail::publish_answer(const SharedInfra& infra, AgentOutput output,
                                                    std::vector<AgentOutput>& outputs) {
  co_await infra.record_output_metered(output);
  (void)infra.state->set(fmt::format("agent.{}.answer", output.name), halyn_core::json::Json(output.answer),
                         fmt::format("swarm.{}", output.name));
  outputs.push_back(std::move(output));
}

Swarm Swarm::make(std::vector<AgentSpec> agents, SwarmMode mode) {
  Swarm swarm;
  swarm.agents = std::move(agents);
  swarm.mode = mode;
  return swarm;
}

Swarm Swarm::with_synthesizer(AgentSpec spec) && {
  synthesizer = std::move(spec);
  return std::move(*this);
}

boost::asio::awaitable<std::expected<SwarmResult, MultiError>> Swarm::run(std::string task,
                                                                           std::shared_ptr<AgentRunner> runner,
                                                                           const SharedInfra& infra,
                                                                           PatternCancel cancel) const {
  auto span = swarm_impl::swarm_span();
  std::vector<AgentOutput> outputs;
  switch (mode) {
    case SwarmMode::parallel: co_return co_await run_parallel(std::move(task), std::move(runner), infra, cancel);
    case SwarmMode::sequential: outputs = co_await run_sequential(task, runner, infra, cancel); break;
    case SwarmMode::debate: {
      HALYN_CO_ASSIGN_OR_RETURN(outputs, co_await run_debate(task, runner, infra, cancel));
      break;
    }
  }
  std::string summary = co_await synthesize(synthesizer, task, outputs, std::move(runner), infra, cancel);
  co_return SwarmResult{std::move(task), std::move(outputs), std::move(summary)};
}

boost::asio::awaitable<std::vector<AgentOutput>> Swarm::run_sequential(std::string task,
                                                                       std::shared_ptr<AgentRunner> runner,
                                                                       const SharedInfra& infra,
                                                                       PatternCancel cancel) const {
  co_return co_await run_in_turn(agents, std::move(task), std::move(runner), infra, std::move(cancel));
}

boost::asio::awaitable<std::vector<AgentOutput>> Swarm::run_in_turn(std::span<const AgentSpec> agents,
                                                                    std::string task,
                                                                    std::shared_ptr<AgentRunner> runner,
                                                                    const SharedInfra& infra, PatternCancel cancel) {
  auto mailbox = std::make_shared<Mailbox>();
  std::vector<AgentOutput> outputs;
  outputs.reserve(agents.size());
  for (const AgentSpec& spec : agents) {
    if (is_cancelled(cancel)) {
      outputs.push_back(cancelled_output(spec.name));
      continue;
    }
    if (auto admitted = infra.begin_agent(); !admitted) {
      outputs.push_back(budget_skipped_output(spec.name, admitted.error()));
      continue;
    }
    std::string agent_task = task;
    if (!outputs.empty()) {
      std::string findings;
      for (const AgentOutput& output : outputs) {
        if (is_usable(output)) append_answer_line(findings, output, kFindingsLineBytes);
      }
      agent_task = fmt::format(fmt::runtime(swarm_impl::kFindingsTask), task, findings);
    }
    halyn_engine::executor::Runtime runtime = infra.make_runtime();
    co_await detail::register_tools(runtime, spec);
    auto& clock = halyn_core::steady_clock_source();
    const auto started = clock.now();
    auto output = co_await runner->run(spec, std::move(agent_task), runtime, mailbox);
    if (output) {
      co_await detail::publish_answer(infra, std::move(*output), outputs);
    } else {
      const double elapsed_ms = std::chrono::duration<double, std::milli>(clock.now() - started).count();
      outputs.push_back(error_output(spec.name, std::move(output.error().message), elapsed_ms));
    }
  }
  co_return outputs;
}

boost::asio::awaitable<std::expected<std::vector<AgentOutput>, MultiError>> Swarm::run_debate(
    std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra, PatternCancel cancel) const {
  const Swarm first = make(agents, SwarmMode::parallel);
  HALYN_CO_ASSIGN_OR_RETURN(SwarmResult opening, co_await first.run(task, runner, infra, cancel));
  std::vector<AgentOutput> outputs = std::move(opening.outputs);

  const Swarm second = make(swarm_impl::critique_specs(agents, task, outputs), SwarmMode::parallel);
  HALYN_CO_ASSIGN_OR_RETURN(SwarmResult critiques,
                            co_await second.run(std::move(task), std::move(runner), infra, std::move(cancel)));
  for (AgentOutput& output : critiques.outputs) outputs.push_back(std::move(output));
  co_return outputs;
}

boost::asio::awaitable<std::string> Swarm::synthesize(const std::optional<AgentSpec>& synthesizer, std::string task,
                                                      const std::vector<AgentOutput>& outputs,
                                                      std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
                                                      PatternCancel cancel) {
  std::vector<const AgentOutput*> usable;
  for (const AgentOutput& output : outputs) {
    if (is_usable(output)) usable.push_back(&output);
  }
  if (usable.empty()) co_return std::string(kNoAnswer);
  if (usable.size() == 1) co_return usable.front()->answer;
  if (!synthesizer || is_cancelled(cancel) || !infra.begin_agent()) co_return swarm_impl::fallback_summary(usable);

  std::string lines;
  for (const AgentOutput* output : usable) append_answer_line(lines, *output, kSynthesisLineBytes);
  std::string prompt = fmt::format(fmt::runtime(swarm_impl::kSynthesisPrompt), task, lines);
  halyn_engine::executor::Runtime runtime = infra.make_runtime();
  auto summary = co_await runner->run(*synthesizer, std::move(prompt), runtime, std::make_shared<Mailbox>());
  if (!summary) co_return swarm_impl::fallback_summary(usable);
  co_await infra.record_output_metered(*summary);
  co_return std::move(summary->answer);
}

}  // namespace halyn_multi::patterns
