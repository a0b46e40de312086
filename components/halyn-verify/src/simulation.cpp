#include "halyn/verify/simulation.hpp"

#include <limits>

#include "halyn/verify/verify.hpp"

namespace halyn_verify {

JsonMap simulate(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state) {
  return verify_inner_with_effects(proposal, {.initial_state = initial_state,
                                              .max_actions = std::numeric_limits<std::size_t>::max(),
                                              .skip_failed_effects = true})
      .simulated_state;
}

namespace {

bool same_state(const JsonMap& a, const JsonMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end() || !halyn_core::json::exactly_equal(value, other->second)) return false;
  }
  return true;
}

}  // namespace

bool equivalent(const halyn_ir::ActionProposal& first, const halyn_ir::ActionProposal& second,
                std::optional<std::span<const JsonMap>> probe_states) {
  static const JsonMap kDefaultProbes[] = {JsonMap{}, JsonMap{{"x", 1}, {"y", 2}}};
  for (const auto& probe : probe_states.value_or(kDefaultProbes)) {
    if (!same_state(simulate(first, &probe), simulate(second, &probe))) return false;
  }
  return true;
}

}  // namespace halyn_verify
