#include "halyn/engine/capabilities.hpp"

namespace halyn_engine::capabilities {

bool CapabilitySet::tool_allowed(std::string_view tool) const {
  if (denied_tools.contains(tool)) return false;
  return allowed_tools.empty() || allowed_tools.contains(tool);
}

bool CapabilitySet::state_key_allowed(std::string_view key) const {
  return allowed_state_keys.empty() || allowed_state_keys.contains(key);
}

}  // namespace halyn_engine::capabilities
