#include "halyn/ffi_common/proposal_ranking.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/planner/planner.hpp"

namespace halyn_ffi_common::planner {

CheckBridgeResult<std::string> rank(std::string_view candidates_json,
                                    const std::optional<std::vector<std::string>>& tools, double cost_weight) {
  auto candidates = halyn_core::json::read<std::vector<halyn_ir::ActionProposal>>(candidates_json);
  if (!candidates) return halyn_core::fail(CheckBridgeErrc::invalid_candidates, candidates.error().message);
  std::optional<halyn_verify::ToolNames> names;
  if (tools) names.emplace(tools->begin(), tools->end());
  const halyn_planner::Planner planner{.cost_weight = cost_weight};
  auto ranked = planner.rank(*candidates, nullptr, names ? &*names : nullptr);
  auto written = to_json(ranked);
  if (!written) return halyn_core::fail(CheckBridgeErrc::unwritable_ranking, written.error().message);
  return std::move(*written);
}

}  // namespace halyn_ffi_common::planner
