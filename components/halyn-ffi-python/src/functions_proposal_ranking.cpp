// rank_proposals: the standalone ranking of candidate proposals, one
// stateless bridge run with the interpreter lock held that raises ValueError
// with the bridge's text.
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "halyn/ffi_common/proposal_ranking.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace planner = halyn_ffi_common::planner;

using Text = std::string;
using Names = std::vector<std::string>;

const auto kRankProposals = function(lock_held, "rank_proposals", arg<Text>("candidates_json"), opt<Names>("tools"),
                                     opt<double>("cost_weight"));

}  // namespace

void bind_rank_function(py::module_& m) {
  def_function(m, kRankProposals,
               "Score and rank candidate proposals (standalone). Returns JSON array of ScoredProposal.",
               [](const Text& candidates, const std::optional<Names>& tools, std::optional<double> cost_weight) {
                 return planner::rank(candidates, tools, cost_weight.value_or(planner::kDefaultCostWeight));
               });
}

}  // namespace halyn_ffi_python
