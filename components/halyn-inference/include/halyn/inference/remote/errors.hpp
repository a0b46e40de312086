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

#include "halyn/http/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tls_client/degradation.hpp"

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
InferenceError request_error(const std::optional<tls_client::Degradation>& degradation, std::string_view label,
                             const halyn_http::HttpError& error);

// `request_error`, retryable for failures while sending or connecting,
// reading or decoding the body, or upgrading the connection; not for
// building the request, redirects or statuses.
AttemptFailure transport_attempt_error(const std::optional<tls_client::Degradation>& degradation,
                                       std::string_view label, const halyn_http::HttpError& error);

}  // namespace halyn_inference::remote
