#include "halyn/http/retry.hpp"

#include <charconv>
#include <ctime>
#include <string>

#include <curl/curl.h>

namespace halyn_http {

namespace {

// Retry-After is delta-seconds or an HTTP date; anything else is ignored.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view text,
                                                      std::chrono::system_clock::time_point now) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  const std::string copy(text);
  const std::time_t at = curl_getdate(copy.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  if (wait <= std::chrono::system_clock::duration::zero()) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(wait);
}

}  // namespace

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
