// The model-outcome methods: the daemon's live per-model profiles, its
// durable scoreboard, skill outcome reports, and the cost-aware knowledge
// cascade.
//
// Each method is one request whose whole result it answers; none looks
// inside a result.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::outcomes {

namespace detail {
inline constexpr RowParam kSkillReport[] = {{.name = "skill_name"}, {.name = "outcome"}};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "model_stats",
     .method = "models.stats",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The daemon's live per-model performance profiles as JSON text."},
    {.name = "outcome_scoreboard",
     .method = "outcomes.scoreboard",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The durable scoreboard folded from the outcome ledger, as JSON text: per model the cost and "
                    "tokens per success and the success rate, and overall_usd_per_success."},
    {.name = "report_outcome",
     .method = "skill.report",
     .form = ParamsForm::members,
     .members = detail::kSkillReport,
     .description = "Report the outcome of one skill run; both texts are sent as given. Returns the daemon's "
                    "answer as JSON text."},
    {.name = "cascade_run",
     .method = "cascade.run",
     .description = "Run one escalation walk of the knowledge cascade: {current_confidence, policy, observed, "
                    "claim?}, sent unchanged. Returns {run, pending_approval?} as JSON text."},
};

}  // namespace halyn_ffi_common::outcomes
