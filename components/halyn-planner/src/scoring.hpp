// The arithmetic of one candidate's score, apart from verification.
#pragma once

#include <cstdint>

namespace halyn_planner::detail {

// Below 0 → 0, above 1 → 1; not a number passes through.
double clamp_unit(double x);

// 0 with errors; else 1 − 0.1 × warnings − penalty × conflicts, at least 0.1.
double validity(std::uint64_t errors, std::uint64_t warnings, std::uint64_t conflicts, double conflict_penalty);

// 1 − min(count / budget, 1); 1 when the budget is 0.
double budget_efficiency(std::uint64_t count, std::uint64_t budget);

// 1 − min(levels / actions, 1) with at least two actions and one level, else 0.
double parallelism(std::uint64_t levels, std::uint64_t actions);

double cost_efficiency(double token_weight, double tokens, double actions, double tools, double parallel);

// 0 with errors; else (cw × cost + (1 − cw) × validity) × ((1 − fw) + fw × confidence).
double final_score(std::uint64_t errors, double cost_weight, double cost, double validity, double feedback_weight,
                   double confidence);

}  // namespace halyn_planner::detail
