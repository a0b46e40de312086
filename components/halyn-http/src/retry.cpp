#include "halyn/http/retry.hpp"

namespace halyn_http {

RetryOutcome retry_outcome(const halyn_core::Result<HttpResponse, HttpError>& result,
                           std::chrono::system_clock::time_point now) {
  RetryOutcome outcome;
  if (!result) {
    outcome.failure = result.error().kind;
    return outcome;
  }
  outcome.status = result->status;
  if (auto after = result->header("Retry-After")) outcome.retry_after = parse_retry_after(*after, now);
  return outcome;
}

bool is_retryable_status(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

bool is_idempotent_method(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == m) return true;
  }
  return false;
}

bool should_retry(std::string_view method, const RetryOutcome& outcome, Idempotence idempotence) {
  if (idempotence == Idempotence::by_method && !is_idempotent_method(method)) return false;
  if (outcome.failure) {
    const auto c = failure_class(*outcome.failure);
    return c == halyn_core::FailureClass::unavailable || c == halyn_core::FailureClass::deadline_exceeded;
  }
  return outcome.status && is_retryable_status(*outcome.status);
}

}  // namespace halyn_http
