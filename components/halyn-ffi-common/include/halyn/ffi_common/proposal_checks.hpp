// The bridges of the static proposal checks: JSON text in, the check's report
// as compact JSON text (or a flag) out, or one error line.
//
// Each reads its JSON arguments in its parameter order, the order given
// below where it differs, and stops at the first that does not read
// ("invalid {role} JSON: {reader's message}") before any check runs. An
// optional argument that is absent takes the default named next to it; an
// empty text is present and fails. The checks themselves never fail: a bad
// proposal is a report that says so.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ffi_common/check_bridge_error.hpp"

namespace halyn_ffi_common::verify {

using OptionalText = std::optional<std::string_view>;

// The limit `verify` applies when the caller names none.
inline constexpr std::uint64_t kDefaultMaxActions = 30;

// The verifier's verdict as one object, its keys in byte order at every
// depth: "conflicts" ([earlier action, later action, key] each), "evidence",
// "execution_levels", "issues" ({"action_id", "message", "severity",
// "tier"} each), "simulated_state", "valid". With tool schemas (a later
// schema replaces an earlier one of the same name) the tool names are not
// used; without either there is no tool check, while an empty list of names
// registers no tool at all. Reads proposal, state, then tool schemas.
CheckBridgeResult<std::string> verify(std::string_view proposal_json, OptionalText initial_state_json,
                                      const std::optional<std::vector<std::string>>& tool_names,
                                      std::uint64_t max_actions, OptionalText tool_schemas_json);

// The proposal as the optimiser rewrites it.
CheckBridgeResult<std::string> optimize(std::string_view proposal_json);

// The state the proposal is predicted to leave (absent state: empty).
CheckBridgeResult<std::string> simulate(std::string_view proposal_json, OptionalText initial_state_json);

// Whether the two proposals leave equal states from the verifier's own
// probe states.
CheckBridgeResult<bool> equivalent(std::string_view p1_json, std::string_view p2_json);

// Conflicts of the proposal run as one transaction against the key
// `versions_json` (absent: none) and the values of `state_json` (absent: no
// state).
CheckBridgeResult<std::string> transaction_check(std::string_view proposal_json, OptionalText versions_json,
                                                 OptionalText state_json);

// As transaction_check, each action also writing the keys `predictions_json`
// holds under its id; the predictions are read last.
CheckBridgeResult<std::string> transaction_check_with_predictions(std::string_view proposal_json,
                                                                  OptionalText versions_json, OptionalText state_json,
                                                                  std::string_view predictions_json);

// Monte-Carlo rollouts of the proposal. Absent: no initial state, no
// per-tool success rates, no goal, the default configuration (1000 trials,
// the fixed default seed, success rate 0.5, no retries).
CheckBridgeResult<std::string> simulate_monte_carlo(std::string_view proposal_json, OptionalText initial_state_json,
                                                    OptionalText tool_success_rates_json, OptionalText goal_json,
                                                    OptionalText config_json);

// Feasibility of a plan of fact-changing steps.
CheckBridgeResult<std::string> check_plan(std::string_view request_json);

// Whether a goal condition holds on the given evidence: {"condition",
// "inputs" (absent: none gathered)}, or the two as an array.
CheckBridgeResult<std::string> evaluate_goal(std::string_view request_json);

}  // namespace halyn_ffi_common::verify
