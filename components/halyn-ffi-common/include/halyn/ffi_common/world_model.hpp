// The bridges of the learned effect model's loop: transitions rebuilt from
// an event-log tail, predictions scored against them, and a proposal
// simulated with the predictions accurate enough to trust. JSON text in,
// compact JSON text or one error line out.
//
// Arguments are read in parameter order and the first that does not read
// stops the call ("invalid {role} JSON: {reader's message}").
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/ffi_common/check_bridge_error.hpp"

namespace halyn_ffi_common::cwm {

using OptionalText = std::optional<std::string_view>;

// One transition per "state_changed" event of `events_jsonl` whose data
// holds a "changes" object, folded over the running state (absent initial
// state: empty); its action is what `actions_json` maps the event's action
// id to, else {"id": action id}, else null without an id. Blank lines,
// lines that are not events and other events are skipped without a word.
CheckBridgeResult<std::string> transitions_from_events(std::string_view events_jsonl, OptionalText initial_state_json,
                                                       OptionalText actions_json);

// The score of `predictions_json` (one per transition, by position: the
// predicted state, or {"error": ...} for a failed model run; anything else
// counts as a failed run) against `transitions_json`. Fails when the two
// differ in length.
CheckBridgeResult<std::string> score(std::string_view transitions_json, std::string_view predictions_json);

// The state the proposal leaves when each action's prediction is applied
// where its accuracy is at least `min_accuracy` (never for a NaN on either
// side) and the action's expected effects elsewhere. Reads proposal,
// initial state, then predictions.
CheckBridgeResult<std::string> simulate_with_predictions(std::string_view proposal_json,
                                                         OptionalText initial_state_json,
                                                         std::string_view predictions_json, double min_accuracy);

}  // namespace halyn_ffi_common::cwm
