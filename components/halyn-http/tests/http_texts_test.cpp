// The pure parts of halyn-http: status phrases, URL redaction, failure
// classes and the retry classification.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "halyn/http/error.hpp"
#include "halyn/http/retry.hpp"
#include "halyn/http/retry_after.hpp"
#include "halyn/http/status.hpp"

namespace http_texts_test {
namespace {

using halyn_core::FailureClass;
using halyn_http::HttpErrc;
using halyn_http::HttpResponse;
using halyn_http::Idempotence;
using halyn_http::RetryOutcome;

TEST(HttpStatus, PhrasesComeFromOneTable) {
  struct Case {
    int status;
    const char* phrase;
    const char* text;
  };
  const Case cases[] = {
      {200, "OK", "200 OK"},
      {204, "No Content", "204 No Content"},
      {308, "Permanent Redirect", "308 Permanent Redirect"},
      {404, "Not Found", "404 Not Found"},
      {413, "Content Too Large", "413 Content Too Large"},
      {429, "Too Many Requests", "429 Too Many Requests"},
      {503, "Service Unavailable", "503 Service Unavailable"},
      {418, "<unknown status code>", "418 <unknown status code>"},
      {599, "<unknown status code>", "599 <unknown status code>"},
      {0, "<unknown status code>", "0 <unknown status code>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_http::reason_phrase(c.status), c.phrase) << c.status;
    EXPECT_EQ(halyn_http::status_text(c.status), c.text) << c.status;
  }
}

TEST(HttpRedaction, QueryValuesAndUserPartAreRedacted) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/models", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1?key=abc123&mode=x", "https://api.example.com/v1?key=[REDACTED]&mode=[REDACTED]"},
      {"http://127.0.0.1:8080/a?flag&k=", "http://127.0.0.1:8080/a?flag&k=[REDACTED]"},
      {"https://user:hunter2@example.com/p", "https://[REDACTED]@example.com/p"},
      {"https://token@example.com/", "https://[REDACTED]@example.com/"},
      {"https://example.com/p#frag?key=v", "https://example.com/p"},
      {"not a url", "[unparsable URL]"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_http::redacted_url(c.url), c.shown) << c.url;
}

TEST(HttpErrors, EachKindHasItsClass) {
  struct Case {
    HttpErrc kind;
    FailureClass expected;
  };
  const Case cases[] = {
      {HttpErrc::invalid_request, FailureClass::invalid_input},
      {HttpErrc::unresolved, FailureClass::unavailable},
      {HttpErrc::connect_failed, FailureClass::unavailable},
      {HttpErrc::tls_failed, FailureClass::unavailable},
      {HttpErrc::connect_deadline, FailureClass::deadline_exceeded},
      {HttpErrc::first_byte_deadline, FailureClass::deadline_exceeded},
      {HttpErrc::idle_deadline, FailureClass::deadline_exceeded},
      {HttpErrc::total_deadline, FailureClass::deadline_exceeded},
      {HttpErrc::body_too_large, FailureClass::resource_exhausted},
      {HttpErrc::sink_failed, FailureClass::resource_exhausted},
      {HttpErrc::transfer_cut, FailureClass::unavailable},
      {HttpErrc::bad_response, FailureClass::unavailable},
      {HttpErrc::too_many_redirects, FailureClass::invalid_input},
      {HttpErrc::cancelled, FailureClass::cancelled},
      {HttpErrc::internal, FailureClass::internal},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_class(c.kind), c.expected) << static_cast<int>(c.kind);
}

HttpResponse answer(int status, std::string retry_after = "") {
  HttpResponse response;
  response.status = status;
  if (!retry_after.empty()) response.headers.push_back({"Retry-After", retry_after});
  return response;
}

TEST(HttpRetry, ClassifiesByMethodAndOutcome) {
  using halyn_http::HttpError;
  using Outcome = halyn_core::Result<HttpResponse, HttpError>;
  // Fri, 01 Jan 2027 00:00:00 GMT
  const auto now = std::chrono::system_clock::from_time_t(1798761600);
  struct Case {
    const char* method;
    Outcome outcome;
    Idempotence idempotence;
    bool retry;
    std::optional<std::chrono::seconds> after;
  };
  const auto failed = [](HttpErrc kind) -> Outcome { return std::unexpected(HttpError{kind, "x"}); };
  const Case cases[] = {
      {"GET", answer(200), Idempotence::by_method, false, std::nullopt},
      {"GET", answer(404), Idempotence::by_method, false, std::nullopt},
      {"GET", answer(408), Idempotence::by_method, true, std::nullopt},
      {"GET", answer(429, "7"), Idempotence::by_method, true, std::chrono::seconds(7)},
      {"GET", answer(503, "Fri, 01 Jan 2027 00:00:30 GMT"), Idempotence::by_method, true, std::chrono::seconds(30)},
      {"GET", answer(503, "Thu, 31 Dec 2026 23:00:00 GMT"), Idempotence::by_method, true, std::chrono::seconds(0)},
      {"GET", answer(503, "soon"), Idempotence::by_method, true, std::nullopt},
      {"PUT", answer(500), Idempotence::by_method, true, std::nullopt},
      {"DELETE", answer(502), Idempotence::by_method, true, std::nullopt},
      {"HEAD", answer(504), Idempotence::by_method, true, std::nullopt},
      {"GET", answer(501), Idempotence::by_method, false, std::nullopt},
      {"POST", answer(503), Idempotence::by_method, false, std::nullopt},
      {"PATCH", answer(503), Idempotence::by_method, false, std::nullopt},
      {"POST", answer(503), Idempotence::assured, true, std::nullopt},
      {"GET", failed(HttpErrc::connect_failed), Idempotence::by_method, true, std::nullopt},
      {"GET", failed(HttpErrc::first_byte_deadline), Idempotence::by_method, true, std::nullopt},
      {"GET", failed(HttpErrc::transfer_cut), Idempotence::by_method, true, std::nullopt},
      {"GET", failed(HttpErrc::body_too_large), Idempotence::by_method, false, std::nullopt},
      {"GET", failed(HttpErrc::sink_failed), Idempotence::by_method, false, std::nullopt},
      {"POST", failed(HttpErrc::sink_failed), Idempotence::assured, false, std::nullopt},
      {"GET", failed(HttpErrc::invalid_request), Idempotence::by_method, false, std::nullopt},
      {"GET", failed(HttpErrc::cancelled), Idempotence::by_method, false, std::nullopt},
      {"POST", failed(HttpErrc::connect_failed), Idempotence::by_method, false, std::nullopt},
  };
  for (const auto& c : cases) {
    RetryOutcome outcome = halyn_http::retry_outcome(c.outcome, now);
    EXPECT_EQ(outcome.retry_after, c.after) << c.method;
    EXPECT_EQ(halyn_http::should_retry(c.method, outcome, c.idempotence), c.retry)
        << c.method << " " << (c.outcome ? c.outcome->status : -1);
  }
}

TEST(HttpRetry, RetryAfterIsAWaitBetweenZeroAndTheLongest) {
  using std::chrono::seconds;
  using halyn_http::kLongestRetryAfter;
  // Fri, 01 Jan 2027 00:00:00.400 GMT: a date's wait is rounded up.
  const auto now = std::chrono::system_clock::from_time_t(1798761600) + std::chrono::milliseconds(400);
  struct Case {
    const char* value;
    std::optional<seconds> wait;
  };
  const Case cases[] = {
      {"0", seconds(0)},
      {"120", seconds(120)},
      {" \t7\t ", seconds(7)},
      {"0000000000000000000000000042", seconds(42)},
      {"3155695200", kLongestRetryAfter},
      {"3155695201", kLongestRetryAfter},
      {"9223372036854775807", kLongestRetryAfter},
      {"99999999999999999999999999999999", kLongestRetryAfter},
      {"Fri, 01 Jan 2027 00:00:00 GMT", seconds(0)},
      {"Fri, 01 Jan 2027 00:00:01 GMT", seconds(1)},
      {"Fri, 01 Jan 2027 00:00:30 GMT", seconds(30)},
      {"Friday, 01-Jan-27 00:01:00 GMT", seconds(60)},
      {"Thu, 31 Dec 2026 23:00:00 GMT", seconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(0)},
      {"Fri, 01 Jan 2100 00:00:00 GMT", seconds(4102444800 - 1798761600)},
      // Past the last second a count of nanoseconds since 1970 holds.
      {"Sat, 12 Apr 2262 00:00:00 GMT", kLongestRetryAfter},
      {"Fri, 31 Dec 3000 23:59:59 GMT", kLongestRetryAfter},
      {"Fri, 31 Dec 9999 23:59:59 GMT", kLongestRetryAfter},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"12 seconds", std::nullopt},
      {"Fri, 32 Dec 2027 25:61:61 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_http::parse_retry_after(c.value, now), c.wait) << c.value;
}

}  // namespace
}  // namespace http_texts_test
