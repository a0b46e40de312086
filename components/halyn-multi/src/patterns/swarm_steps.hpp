// The steps the swarm's modes share: an agent's runtime over the run's
// services, and the publishing of an answer.
#pragma once

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/engine/runtime.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns::detail {

inline constexpr std::string_view kSwarmTarget = "halyn_multi::patterns::swarm";

// `runtime` with every tool of `spec` registered, in list order.
boost::asio::awaitable<void> register_tools(halyn_engine::executor::Runtime& runtime, const AgentSpec& spec);

// Meters `output`, writes its answer under "agent.{name}.answer" in the
// shared store (action "swarm.{name}"; a refused write is ignored) and
// appends it to `outputs`.
boost::asio::awaitable<void> publish_answer(const SharedInfra& infra, AgentOutput output,
                                            std::vector<AgentOutput>& outputs);

}  // namespace halyn_multi::patterns::detail
