#include "halyn/multi/patterns/pipeline.hpp"

#include <utility>

#include "halyn/core/log.hpp"
#include "halyn/multi/patterns/swarm.hpp"

namespace halyn_multi::patterns {

boost::asio::awaitable<std::expected<PipelineResult, MultiError>> Pipeline::run(std::string task,
                                                                                 std::shared_ptr<AgentRunner> runner,
                                                                                 const SharedInfra& infra,
                                                                                 PatternCancel cancel) const {
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::pipeline", "multi.pipeline", {});
  const Swarm swarm = Swarm::make(agents, SwarmMode::sequential);
  HALYN_CO_ASSIGN_OR_RETURN(SwarmResult ran, co_await swarm.run(task, std::move(runner), infra, std::move(cancel)));
  PipelineResult result{std::move(task), std::move(ran.outputs), ""};
  if (!result.stages.empty() && is_usable(result.stages.back())) result.final_answer = result.stages.back().answer;
  co_return result;
}

}  // namespace halyn_multi::patterns
