#include "halyn/policy/policy_engine.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halyn_policy {

void PolicyEngine::add(std::string name, std::string description, PolicyCheck check) {
  entries_.push_back(Entry{std::move(name), std::move(description),
                           std::make_shared<const PolicyCheck>(std::move(check))});
}

std::size_t PolicyEngine::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& entry) { return entry.name == name; });
}

std::vector<PolicyViolation> PolicyEngine::check(const halyn_ir::Action& action,
                                                 const halyn_state::StateStore& state) const {
  std::vector<PolicyViolation> violations;
  for (const auto& entry : entries_) {
    std::optional<std::string> reason;
    try {
      reason = (*entry.check)(action, state);
    } catch (...) {
      // Whatever the check threw is discarded: a faulty policy refuses.
      reason = fmt::format("policy '{}' panicked during check", entry.name);
    }
    if (reason) violations.push_back(PolicyViolation{entry.name, action.id, std::move(*reason)});
  }
  return violations;
}

}  // namespace halyn_policy
