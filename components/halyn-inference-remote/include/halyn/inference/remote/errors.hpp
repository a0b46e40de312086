// The texts the remote request paths fail with, and the rules that keep
// credentials out of them.
//
// Every text built from an HTTP client error goes through `error_chain`: the
// error's text and its causes, with URL user information and key-like query
// values redacted (redaction.hpp) and the length capped, since the text of a
// transport error often holds the request URL and some providers carry their
// key in its query.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <chrono>
#include <cstdint>

#include "halyn/http/degraded_client.hpp"
#include "halyn/http/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::remote {

// The most causes written before ": ..." stands for the rest.
inline constexpr std::size_t kMaxChainCauses = 8;
// The longest redacted chain kept before "... (truncated)".
inline constexpr std::size_t kMaxChainBytes = 512;

// `text`, then ": " and each of the first eight causes (a cause the text so
// far already ends with is left out), ": ..." when there are more; redacted,
// then cut to at most 512 bytes on a character boundary with
// "... (truncated)" after it.
std::string error_chain(std::string_view text, std::span<const std::string> causes);
std::string error_chain(const halyn_http::HttpError& error);

// A failed HTTP attempt and whether another attempt may follow.
struct AttemptFailure {
  InferenceError error;
  bool retryable = false;
};

// The plain inference failure "{label}: {chain}{suffix}", where the suffix is
// " [{degradation}]" for a connection failure that is not a time-out of a
// client built with fewer roots, and empty otherwise.
InferenceError request_error(const std::optional<halyn_http::Degradation>& degradation, std::string_view label,
                             const halyn_http::HttpError& error);

// `request_error`, retryable for failures while sending or connecting,
// reading or decoding the body, or upgrading the connection; not for
// building the request, redirects or statuses, nor for a body that could
// not be held (over its cap, or past the memory at hand).
AttemptFailure transport_attempt_error(const std::optional<halyn_http::Degradation>& degradation,
                                       std::string_view label, const halyn_http::HttpError& error);

// How long a phase may run when the caller armed no deadline, in seconds.
inline constexpr std::uint64_t kPhaseBudgetSeconds = 300;

enum class PhaseCut {
  without_deadline,  // the phase ran out its own budget
  deadline,          // the caller's deadline was used up during the phase
};

// Without a deadline, the retryable plain inference failure "{phase} timed
// out after 300s (no caller deadline armed)"; at the caller's deadline, the
// deadline exceeded of `budget_ms` with the whole milliseconds since `start`
// and "{phase} was still in flight when the deadline elapsed", not retryable.
AttemptFailure phase_cut_error(PhaseCut cut, std::uint64_t budget_ms, std::chrono::steady_clock::time_point start,
                               std::string_view phase,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The maker's request paths treat this as a credential rejection: the
// proprietary credential failure of an expired sign-in, or any text holding
// "HTTP 401" or "HTTP 403".
bool is_auth_rejection(const InferenceError& error);

// An OpenRouter failure status as the user sees it: 404, and a 400 whose
// `/error/message` (lower-cased in full Unicode) names a missing or retired
// model, give "OpenRouter model '{model}' is no longer available on
// OpenRouter"; every other status "OpenRouter request failed with HTTP
// {status}" (code and reason phrase).
InferenceError openrouter_http_error(int status, std::string_view body, std::string_view model);

// None when there is no format or the handler can enforce formats; else the
// unsupported mode "structured-output-json" (json_object) or
// "structured-output-json-schema" (json_schema) on the handler's protocol.
std::optional<InferenceError> response_format_rejection(const protocol::ProtocolHandler& handler,
                                                        const std::optional<tasks::generate::ResponseFormat>& format);

// For a 5xx status whose JSON body has an `error.code` of at least 15 bytes
// ending in "_not_configured": the trimmed `error.message` when it is not
// blank, else the code. None otherwise.
std::optional<std::string> gateway_unconfigured_detail(int status, std::string_view body);

// The gateway not configured error of provider "ostrel" for `model`,
// labelled "ostrel/openrouter/" for a curated managed-gateway alias and
// "ostrel/" for any other model. With `may_note` (a backend bound to no work
// context), an alias also records the gateway observation.
InferenceError gateway_unconfigured_error(int status, std::string detail, std::string_view model, bool may_note);

}  // namespace halyn_inference::remote
