#include "halyn/multi/task_context.hpp"

#include <utility>

namespace halyn_multi {

AgentContext AgentContext::make(std::string name, std::shared_ptr<halyn_state::StateStore> parent) {
  AgentContext context;
  context.name = std::move(name);
  context.state = std::make_shared<halyn_state::StateStore>();
  context.log = std::make_shared<halyn_engine::executor::SharedEventLog>();
  context.parent = std::move(parent);
  return context;
}

void AgentContext::merge_to_parent() const {
  for (std::string& key : state->keys()) {
    auto value = state->get(key);
    // A key removed since the listing has nothing to publish.
    if (!value) continue;
    // A refused write leaves that key unpublished; the others still go.
    (void)parent->set(std::move(key), std::move(*value), name);
  }
}

}  // namespace halyn_multi
