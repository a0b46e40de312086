// The one retry classification of HTTP exchanges.
//
// `should_retry` answers whether an exchange that ended this way is worth
// another attempt: transport failures (those whose failure class is
// `unavailable` or `deadline_exceeded`) and statuses 408, 429, 500, 502, 503
// and 504 are, for an idempotent method. POST and PATCH are never taken for
// idempotent; a caller that knows its request is (a POST with an idempotency
// key) says so. How often and how long to wait stays the caller's policy;
// `retry_after` is the server's wish, when it said one.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/http/error.hpp"
#include "halyn/http/message.hpp"
#include "halyn/http/retry_after.hpp"

namespace halyn_http {

struct RetryOutcome {
  std::optional<int> status;              // the answer's status, when one came
  std::optional<HttpErrc> failure;        // the transport failure, when none came
  std::optional<std::chrono::seconds> retry_after;  // from a Retry-After header
};

// Reads the outcome of an exchange; its Retry-After is read by
// `parse_retry_after` (an HTTP date measured from `now`).
RetryOutcome retry_outcome(const halyn_core::Result<HttpResponse, HttpError>& result,
                           std::chrono::system_clock::time_point now);

enum class Idempotence {
  by_method,  // GET, HEAD, OPTIONS, TRACE, PUT and DELETE are idempotent
  assured,    // the caller vouches for this request
};

bool is_retryable_status(int status);
bool is_idempotent_method(std::string_view method);

bool should_retry(std::string_view method, const RetryOutcome& outcome,
                  Idempotence idempotence = Idempotence::by_method);

}  // namespace halyn_http
