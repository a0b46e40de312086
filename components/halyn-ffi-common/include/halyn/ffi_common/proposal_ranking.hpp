// The bridge of the standalone proposal ranking: candidates as one JSON
// array in, one scored record per candidate out, best first, as one compact
// JSON array ("[]" for none).
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ffi_common/check_bridge_error.hpp"

namespace halyn_ffi_common::planner {

// The weight of cost efficiency against validity when the caller gives none.
inline constexpr double kDefaultCostWeight = 0.2;

// Verifies and scores each candidate of `candidates_json` with the planner's
// settings and `cost_weight` (clamped where used); with `tools` each
// candidate's tool calls are checked against those names, an empty list
// registering none. A candidate the verifier rejects is ranked with score 0.
// Fails only when the candidates do not read (the reader's message alone).
CheckBridgeResult<std::string> rank(std::string_view candidates_json,
                                    const std::optional<std::vector<std::string>>& tools, double cost_weight);

}  // namespace halyn_ffi_common::planner
