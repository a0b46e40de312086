#include "scoring.hpp"

#include <algorithm>

namespace halyn_planner::detail {

double clamp_unit(double x) {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

double validity(std::uint64_t errors, std::uint64_t warnings, std::uint64_t conflicts, double conflict_penalty) {
  if (errors > 0) return 0.0;
  double v = 1.0 - 0.1 * static_cast<double>(warnings) - conflict_penalty * static_cast<double>(conflicts);
  return std::max(v, 0.1);
}

double budget_efficiency(std::uint64_t count, std::uint64_t budget) {
  if (budget == 0) return 1.0;
  return 1.0 - std::min(static_cast<double>(count) / static_cast<double>(budget), 1.0);
}

double parallelism(std::uint64_t levels, std::uint64_t actions) {
  if (actions < 2 || levels == 0) return 0.0;
  return 1.0 - std::min(static_cast<double>(levels) / static_cast<double>(actions), 1.0);
}

double cost_efficiency(double token_weight, double tokens, double actions, double tools, double parallel) {
  double tw = clamp_unit(token_weight);
  return clamp_unit(tw * tokens + (1.0 - tw) * (0.4 * actions + 0.4 * tools + 0.2 * parallel));
}

double final_score(std::uint64_t errors, double cost_weight, double cost, double validity, double feedback_weight,
                   double confidence) {
  if (errors > 0) return 0.0;
  double cw = clamp_unit(cost_weight);
  double fw = clamp_unit(feedback_weight);
  return (cw * cost + (1.0 - cw) * validity) * ((1.0 - fw) + fw * confidence);
}

}  // namespace halyn_planner::detail
