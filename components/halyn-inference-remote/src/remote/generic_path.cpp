// The generic provider path: every remote protocol but Bedrock.
//
// What must stay true: the body is built once and reused by every attempt,
// the URL and headers once for the row and its credential
// (request_frame.hpp); at most three attempts in all, transport failures and
// retryable statuses counted together; the key pool's lock is held only
// around one report (KeyPool's own report calls), never across a send or a
// sleep; a transport failure leaves the key pool untouched.
#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/body_text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/remote/ostrel.hpp"
#include "halyn/inference/remote/phase_wait.hpp"
#include "halyn/inference/remote/redaction.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "remote/body_collector.hpp"
#include "remote/request_frame.hpp"
#include "remote/request_paths.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::remote::detail {
namespace {

using halyn_core::json::Json;
using schema::ApiProtocol;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequestPhase = "provider request";
constexpr std::string_view kBodyPhase = "response body read";
constexpr std::chrono::seconds kRequestTotal{7200};
constexpr std::chrono::seconds kPhaseBudget{kPhaseBudgetSeconds};
constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::chrono::seconds kBackoffStep{3};

bool is_retryable_status(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 529;
}

// Tokens of the wire messages whose "content" is a text: bytes / 4 each.
std::uint64_t estimated_prompt_tokens(const std::vector<Json>& messages) {
  std::uint64_t tokens = 0;
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    auto content = message.find("content");
    if (content != message.end() && content->is_string()) tokens += content->get_ref<const std::string&>().size() / 4;
  }
  return tokens;
}

// One attempt's outcome: the status with the body as text, or a failure.
struct Answer {
  int status = 0;
  std::string body;
};

using AttemptResult = std::variant<Answer, AttemptFailure>;

std::uint64_t whole_ms(Clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

boost::asio::awaitable<RemoteReply> generic_path(const RemoteBackend& backend, const schema::ModelSchema& row,
                                                 RequestAuthority authority, protocol::ApiRequest request,
                                                 RetryObserver observer) {
  halyn_core::MonotonicClock& steady = halyn_core::steady_clock_source();
  const protocol::ProtocolHandler& handler = protocol::handler_for(authority.protocol);
  const Clock::time_point request_start = steady.now();
  const std::string model = request.model;
  const std::shared_ptr<const RequestFrame> frame =
      backend.request_frames().frame_for(row, authority, handler, model);
  const std::string& url = frame->url.reveal();
  const std::uint64_t prompt_tokens = estimated_prompt_tokens(request.messages);
  HALYN_CO_ASSIGN_OR_RETURN(auto built, handler.build_request_body(std::move(request)));
  const std::string body = halyn_core::json::write(built);
  built.clear();
  if (!backend.client()) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoHttpClient)));

  if (halyn_core::log::enabled()) {
    halyn_core::log::debug(kLogTarget, "protocol handler request",
                           {{"url", redact_url_credentials(url)}, {"model", model}});
  }

  const Clock::time_point loop_start = steady.now();
  std::uint32_t attempts = 0;
  for (;;) {
    ++attempts;
    halyn_http::HttpRequest post;
    post.method = "POST";
    post.url = url;
    post.headers = frame->headers;
    post.body = body;
    post.deadlines.total = kRequestTotal;
    post.max_response_bytes = reply_caps::reply_cap(reply_caps::kGenerateReplyCap);

    PhaseClock phase(kRequestPhase, steady.now());
    BodyCollector collector(phase, kBodyPhase);
    auto exchange = backend.client()->stream(std::move(post), collector);
    auto waited = co_await phase_bounded(std::move(exchange), phase, kPhaseBudget, *backend.client());

    AttemptResult result;
    if (auto* cut = std::get_if<PhaseCutOff>(&waited)) {
      result = phase_cut_error(cut->cut, cut->budget_ms, loop_start, cut->phase, steady.now());
    } else {
      auto& sent = std::get<0>(waited);
      if (!sent) {
        result = backend.transport_attempt_error(collector.head_seen() ? "read body" : "HTTP error", sent.error());
      } else {
        result = Answer{sent->status, halyn_http::decode_body_text(collector.take_body(), sent->header("Content-Type"))};
      }
    }

    std::string_view reason;
    if (auto* failure = std::get_if<AttemptFailure>(&result)) {
      if (!failure->retryable) co_return std::unexpected(std::move(failure->error));
      if (attempts >= kMaxAttempts) {
        co_return std::unexpected(InferenceError::transient_remote(std::nullopt, failure->error.message));
      }
      reason = "transport";
    } else {
      Answer& answer = std::get<Answer>(result);
      if (answer.status >= 200 && answer.status <= 299) {
        std::string endpoint = authority.endpoint;
        std::string key_id = authority.key_id;
        const std::uint64_t latency = whole_ms(steady.now() - request_start);
        co_await backend.key_pool()->report_success(std::move(endpoint), std::move(key_id), latency, prompt_tokens,
                                                    0);
        HALYN_CO_ASSIGN_OR_RETURN(auto parsed, handler.parse_response(answer.body));
        if (parsed.usage) parsed.usage->context_window = row.context_length;
        co_return std::move(parsed);
      }
      const bool rate_limited = answer.body.find("429") != std::string::npos ||
                                answer.body.find("RESOURCE_EXHAUSTED") != std::string::npos;
      std::string endpoint = authority.endpoint;
      std::string key_id = authority.key_id;
      co_await backend.key_pool()->report_failure(std::move(endpoint), std::move(key_id), rate_limited);
      std::string message = fmt::format("API returned {}: {}", halyn_http::status_text(answer.status), answer.body);
      const auto status = static_cast<std::uint16_t>(answer.status);
      if (is_retryable_status(answer.status)) {
        if (attempts >= kMaxAttempts) {
          if (authority.protocol == ApiProtocol::open_router) {
            message = fmt::format("OpenRouter upstream failed after {} attempts", attempts);
          }
          co_return std::unexpected(InferenceError::transient_remote(status, std::move(message)));
        }
        reason = "http_status";
      } else if (answer.status == 401 || answer.status == 402 || answer.status == 403) {
        co_return std::unexpected(InferenceError::account_rejected(
            row.provider, status, std::string(account_error_message(authority.protocol, status))));
      } else if (authority.protocol == ApiProtocol::open_router) {
        co_return std::unexpected(openrouter_http_error(answer.status, answer.body, model));
      } else {
        co_return std::unexpected(InferenceError::inference_failed(std::move(message)));
      }
    }

    const std::chrono::nanoseconds delay = kBackoffStep * attempts;
    HALYN_CO_TRY(deadline_permits_retry(delay));
    if (observer) {
      InferenceRetryProgress progress;
      progress.model_id = row.id;
      progress.reason = std::string(reason);
      progress.delay_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
      progress.attempt = attempts + 1;
      observer(progress);
    }
    co_await steady.sleep_for(scaled_wait(delay));
  }
}

}  // namespace halyn_inference::remote::detail
