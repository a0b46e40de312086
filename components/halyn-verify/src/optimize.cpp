#include "halyn/verify/optimize.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "halyn/ir/state_key.hpp"

namespace halyn_verify {

halyn_ir::ActionProposal optimize(const halyn_ir::ActionProposal& proposal) {
  std::unordered_set<std::string_view> produced;
  for (const auto& action : proposal.actions) {
    if (auto key = halyn_ir::state_key(action, halyn_ir::ActionType::state_write)) produced.insert(*key);
    for (const auto& [key, value] : action.expected_effects) produced.insert(key);
  }
  halyn_ir::ActionProposal out = proposal;
  for (auto& action : out.actions) {
    std::erase_if(action.state_dependencies, [&](const std::string& key) { return !produced.contains(key); });
  }
  return out;
}

}  // namespace halyn_verify
