#include "key_names.hpp"

#include "halyn/core/text.hpp"

namespace halyn_external_agents::key_names {

bool any_contains(const std::vector<std::string>& names, std::initializer_list<std::string_view> parts) {
  for (const std::string& name : names) {
    const std::string lowered = halyn_core::ascii_lower(name);
    for (std::string_view part : parts) {
      if (lowered.find(part) != std::string::npos) return true;
    }
  }
  return false;
}

bool any_equals(const std::vector<std::string>& names, std::string_view lowered) {
  for (const std::string& name : names) {
    if (halyn_core::ascii_lower(name) == lowered) return true;
  }
  return false;
}

}  // namespace halyn_external_agents::key_names
