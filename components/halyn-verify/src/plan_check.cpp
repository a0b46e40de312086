#include "halyn/verify/plan_check.hpp"

#include <set>

#include <fmt/format.h>

namespace halyn_verify::plan_check {

PlanCheckReport check_plan(const PlanCheckRequest& request) {
  PlanCheckReport report;
  std::set<std::string, std::less<>> facts(request.initial.begin(), request.initial.end());
  for (const auto& step : request.steps) {
    for (const auto& fact : step.preconditions) {
      if (facts.contains(fact)) continue;
      report.defects.push_back(
          {PlanDefectKind::unmet_precondition, step.id, fact,
           fmt::format("step '{}' requires '{}', which is not established by the preceding steps", step.id, fact)});
    }
    for (const auto& fact : step.del_effects) facts.erase(fact);
    facts.insert(step.add_effects.begin(), step.add_effects.end());
  }
  for (const auto& fact : request.goal) {
    if (facts.contains(fact)) continue;
    report.defects.push_back({PlanDefectKind::goal_not_achieved, std::nullopt, fact,
                              fmt::format("goal fact '{}' does not hold after the plan finishes", fact)});
  }
  report.valid = report.defects.empty();
  report.final_state.assign(facts.begin(), facts.end());
  return report;
}

}  // namespace halyn_verify::plan_check
