// What the generate pipeline does with a failed candidate: its fallback
// class, the credential failure it leaves for the final error's wording, and
// the recovery texts a user finally sees.
//
// Failures are classified by substring tests on an ASCII-lower-cased copy of
// the error's display text; an HTTP status is read from "api returned "
// followed by at most three digits. None of these functions fails or keeps
// state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/engine/inference_result.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"

namespace halyn_inference {

bool is_auth_rejection_message(std::string_view text);
std::optional<std::uint16_t> parse_api_returned_status(std::string_view text);
FallbackReason classify_fallback_reason(const InferenceError& error);

void record_fallback_from(std::vector<FallbackFrom>& list, std::string_view model, const InferenceError& error);
// Keeps the first lane of a request whose failure was an auth rejection.
void record_auth_dead_lane(std::optional<std::string>& slot, std::string_view lane, std::string_view error_text);
// `explicit_model` is true when the caller named the model rather than routing choosing it.
void record_route_credential_failure(std::optional<RouteCredentialFailure>& slot, std::string_view model,
                                     const InferenceError& error, bool explicit_model);
RouteCredentialFailure ostrel_signed_out_route_failure();
std::optional<std::string> no_backend_recovery_hint(std::string_view text);
// The error a failed generate request finally surfaces.
InferenceError apply_route_failure_context(InferenceError error, const std::optional<RouteCredentialFailure>& failure);

// Records a failed dispatch in the tracker: the model's own failures are
// charged to it, the others recorded as not its fault with their reason.
void record_dispatch_failure(outcome::OutcomeTracker& tracker, std::string_view trace_id, const InferenceError& error);

// Records the served model, latency, time to first token and usage on the
// generation span (fields the span does not declare are skipped).
void record_generation_span(const halyn_core::log::Span& span, std::string_view model, std::uint64_t latency_ms,
                            std::optional<std::uint64_t> ttft_ms, std::optional<TokenUsage> usage);

// True, after a WARN event, when the on-device last-resort model appended to
// the chain is the one that served the request.
bool report_local_last_resort_served(const std::optional<std::string>& last_resort_model, std::string_view served_model,
                                     std::string_view local_model);

}  // namespace halyn_inference
