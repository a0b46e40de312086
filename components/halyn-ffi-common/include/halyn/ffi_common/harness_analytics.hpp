// The bridges of the offline analyses of a recorded session: grounding a
// model's claims about its tool calls in the receipts of the calls, and the
// harness metrics and intervention diagnosis of a JSON Lines event text.
//
// JSON text in, JSON text or one error line out. The claims and receipts are
// read in that order and the first fault ends the call ("invalid {role}
// JSON: {reader's message}"); the event text is handed to the engines
// unread, so a line that is not an event is counted in the result's
// "parse_errors", never reported as a fault.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "halyn/ffi_common/json_io.hpp"

namespace halyn_ffi_common {

namespace tool_receipts {

// "claims" (ToolClaim list), "receipts" (ToolReceipt list) → ReceiptReport.
// `window_complete` says the receipts cover every call the claims could
// mean; without that, a claim lacking a receipt is ungroundable rather than
// fabricated.
halyn_core::Result<std::string, JsonIoError> verify(std::string_view claims_json, std::string_view receipts_json,
                                                    bool window_complete);

}  // namespace tool_receipts

namespace harness_metrics {

// The HarnessMetrics of the events on the lines of `events_jsonl`.
halyn_core::Result<std::string, JsonIoError> compute(std::string_view events_jsonl);

}  // namespace harness_metrics

namespace harness_adapt {

// The AdaptationReport of the events on the lines of `events_jsonl`: the
// interventions supported at least `min_occurrences` times, 0 counting as 1.
halyn_core::Result<std::string, JsonIoError> diagnose(std::string_view events_jsonl, std::uint32_t min_occurrences);

}  // namespace harness_adapt

}  // namespace halyn_ffi_common
