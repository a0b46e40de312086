#include "halyn/multi/agent.hpp"

#include <utility>

namespace halyn_multi {

AgentSpec AgentSpec::make(std::string name, std::string system_prompt) {
  AgentSpec spec;
  spec.name = std::move(name);
  spec.system_prompt = std::move(system_prompt);
  return spec;
}

}  // namespace halyn_multi
