// What a successful generate call hands back (`InferenceResult`), and what
// one candidate's dispatch hands the walk before the result is assembled
// (`CandidateOutput`).
//
// These are records of the lowest floor: the result's parts
// (`FallbackFrom`, `InferenceModelIdentity`, `protocol::ApiUsage`) and the
// records the pipeline keeps of a failed candidate sit here, not beside the
// engine code that builds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference/catalog_identity/model_identity.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/tasks/grounding.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference {

enum class FallbackReason : std::uint8_t { auth, missing_credential, rate_limited, payment_required, timeout, other };

// One failed or skipped candidate of a generate call.
struct FallbackFrom {
  std::string model;
  FallbackReason reason = FallbackReason::other;
  friend bool operator==(const FallbackFrom&, const FallbackFrom&) = default;
};

// The most recent credential failure of one generate request: the sentence
// shown to the user, and the text of the error that caused it.
struct RouteCredentialFailure {
  std::string message;
  std::string detail;
  friend bool operator==(const RouteCredentialFailure&, const RouteCredentialFailure&) = default;
};

struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

struct InferenceResult {
  // The generated visible text.
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  // Boxes written in `text`; empty for runs of a host runner.
  std::vector<tasks::grounding::BoundingBox> bounding_boxes;
  // The outcome tracker's trace of the attempt that served the call.
  std::string trace_id;
  // The exact catalog id when the request pinned one, else the row's name,
  // else the candidate text.
  std::string model_used;
  InferenceModelIdentity model_identity;
  // Provider items a later turn replays.
  std::vector<halyn_core::json::Json> provider_output_items;
  std::vector<halyn_inference_types::ThinkingBlock> thinking;
  // The backend's stop or finish reason; the tracked generation replaces it
  // with "thinking_truncated" or "thinking_recovered".
  std::optional<std::string> stop_reason;
  // One record per candidate that failed or was skipped before the served
  // one, in order.
  std::vector<FallbackFrom> fallbacks;
  // The first candidate whose failure was an authentication rejection.
  std::optional<std::string> auth_dead_lane;
  std::optional<std::uint64_t> time_to_first_token_ms;
  std::optional<protocol::ApiUsage> usage;
  // From the start of the call to the end of the successful dispatch.
  std::uint64_t latency_ms = 0;
  // True when the on-device model appended as last resort served the call.
  bool local_last_resort = false;
};

// One dispatch's success, before the walk records it and assembles the
// result. The tracker figures are the dispatch's own; the walk fills what a
// dispatch leaves at 0 from the usage or the text (see the walk).
struct CandidateOutput {
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  std::optional<protocol::ApiUsage> usage;
  std::optional<std::uint64_t> time_to_first_token_ms;
  std::optional<std::string> stop_reason;
  std::vector<halyn_inference_types::ThinkingBlock> thinking;
  std::vector<halyn_core::json::Json> provider_output_items;
  std::uint64_t latency_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
};

}  // namespace halyn_inference
