#include "halyn/multi/patterns/pipeline.hpp"

#include <utility>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns {

boost::asio::awaitable<std::expected<PipelineResult, MultiError>> Pipeline::run(std::string task,
                                                                                 std::shared_ptr<AgentRunner> runner,
                                                                                 const SharedInfra& infra,
                                                                                 PatternCancel cancel) const {
  co_return co_await run_over(agents, std::move(task), std::move(runner), infra, std::move(cancel));
}

boost::asio::awaitable<std::expected<PipelineResult, MultiError>> Pipeline::run_over(
    std::span<const AgentSpec> agents, std::string task, std::shared_ptr<AgentRunner> runner,
    const SharedInfra& infra, PatternCancel cancel) {
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::pipeline", "multi.pipeline", {});
  // The sequential swarm's run: its span and its outputs. Its summary is not
  // wanted here, and without a synthesizer making one starts nothing.
  std::vector<AgentOutput> outputs;
  {
    auto swarm_span = log::Span::open(log::Level::info, detail::kSwarmTarget, "multi.swarm", {});
    outputs = co_await Swarm::run_in_turn(agents, task, std::move(runner), infra, std::move(cancel));
  }
  PipelineResult result{std::move(task), std::move(outputs), ""};
  if (!result.stages.empty() && is_usable(result.stages.back())) result.final_answer = result.stages.back().answer;
  co_return result;
}

}  // namespace halyn_multi::patterns
