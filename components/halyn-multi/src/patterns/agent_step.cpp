#include "agent_step.hpp"

#include <memory>
#include <utility>

#include "halyn/multi/mailbox.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns::detail {

boost::asio::awaitable<AgentStep> run_agent_step(const SharedInfra& infra, AgentRunner& runner, AgentSpec spec,
                                                 std::string task, bool with_tools) {
  AgentStep step;
  if (auto admitted = infra.begin_agent(); !admitted) {
    step.refused = std::move(admitted.error());
    co_return step;
  }
  halyn_engine::executor::Runtime runtime = infra.make_runtime();
  if (with_tools) co_await register_tools(runtime, spec);
  auto mailbox = std::make_shared<Mailbox>();
  auto output = co_await runner.run(std::move(spec), std::move(task), runtime, std::move(mailbox));
  if (!output) {
    step.failed = std::move(output.error());
    co_return step;
  }
  infra.record_output(*output);
  step.output = std::move(*output);
  co_return step;
}

}  // namespace halyn_multi::patterns::detail
