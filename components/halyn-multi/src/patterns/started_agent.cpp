#include "started_agent.hpp"

#include <fmt/format.h>

#include "halyn/multi/mailbox.hpp"

namespace halyn_multi::patterns::detail {

boost::asio::awaitable<StartedAgent> run_started_agent(const RunServices& services, AgentRunner& runner,
                                                       AgentSpec spec, std::string task,
                                                       std::string_view failure_format, std::string label) {
  // Everything the run needs is taken from `services` before the first
  // suspension.
  SharedInfra infra = SharedInfra::over(services);
  if (auto admitted = infra.begin_agent(); !admitted) co_return StartedAgent{admitted.error().message, false};
  // The calling agent's proposal holds the shared store's proposal lock
  // until this tool call ends, so a proposal of the started agent over that
  // store is refused at once rather than left waiting for ever.
  halyn_engine::executor::Runtime runtime = infra.make_runtime().refusing_a_held_proposal_lock();
  for (const std::string& tool : spec.tools) co_await runtime.register_tool(tool);
  auto output = co_await runner.run(std::move(spec), std::move(task), runtime, std::make_shared<Mailbox>());
  if (!output) co_return StartedAgent{fmt::format(fmt::runtime(failure_format), label, output.error().message), false};
  infra.record_output(*output);
  co_return StartedAgent{std::move(output->answer), true};
}

}  // namespace halyn_multi::patterns::detail
