// One request to the subscription coding-agent backend: the credential, the
// sends with their retries and the one forced renewal, and the folding of
// the event stream into the reply.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/first_of.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/remote/codex.hpp"
#include "halyn/inference/remote/codex_sign_in.hpp"
#include "halyn/inference/remote/ostrel.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::remote {

namespace saturating = halyn_core::saturating;

namespace codex {

namespace {

namespace asio = boost::asio;
using halyn_auth::codex::CodexAccess;
using halyn_auth::codex::CodexCredential;

constexpr std::string_view kNoCredentialStored = "no ChatGPT subscription credential is stored";
constexpr std::string_view kSignInRejected = "the ChatGPT sign-in was rejected";
constexpr std::string_view kHttpErrorLabel = "openai-codex HTTP error";
constexpr std::string_view kTimedOut = "openai-codex request timed out after 300s";
constexpr std::string_view kStreamWithoutCompletion = "openai-codex stream ended without response.completed";

class SystemCodexCredentials final : public CodexCredentialSource {
 public:
  std::uint64_t now() override { return halyn_auth::codex::unix_now(); }

  asio::awaitable<halyn_core::Result<std::optional<CodexCredential>, halyn_auth::codex::CodexError>> load() override {
    co_return co_await halyn_core::run_blocking([] { return halyn_auth::codex::load_codex_credential(); });
  }

  asio::awaitable<halyn_core::Result<std::optional<CodexAccess>, halyn_auth::codex::CodexError>> refresh(
      std::string issuer, CodexCredential current, std::uint64_t now, bool keep_current_when_unexpired) override {
    co_return co_await halyn_auth::codex::refresh_codex_credential(std::move(issuer), std::move(current), now,
                                                                   keep_current_when_unexpired);
  }
};

enum class Acquisition {
  normal,  // renew only a credential about to expire
  forced,  // renew whatever the expiry (the backend refused the one in use)
};

// The access to send with, or none when no usable credential remains. Load
// errors and renewal errors both count as none, silently.
asio::awaitable<std::optional<CodexAccess>> acquire_credential(CodexCredentialSource& source,
                                                               const std::string& issuer, Acquisition form) {
  const std::uint64_t now = source.now();
  // One acquisition at a time in the process: a call that waited here loads
  // what the previous holder saved instead of renewing the same token again.
  auto guard = co_await halyn_auth::codex::CODEX_REFRESH_LOCK.lock();
  auto loaded = co_await source.load();
  if (!loaded || !*loaded || (*loaded)->needs_sign_in) co_return std::nullopt;
  CodexCredential credential = std::move(**loaded);
  if (form == Acquisition::normal && credential.expires_at > saturating::add(now, kRenewalMarginSeconds)) {
    co_return CodexAccess{std::move(credential.access_token), std::move(credential.account_id)};
  }
  // A token still valid may serve while the provider cannot renew it; one
  // the backend has just refused may not.
  const bool keep_current = form == Acquisition::normal;
  auto renewed = co_await source.refresh(issuer, std::move(credential), now, keep_current);
  if (!renewed) co_return std::nullopt;
  co_return std::move(*renewed);
}

// A reply read whole: its status and its body as text.
struct CodexReply {
  int status = 0;
  std::string body;
};

// Collects the body and tells the phase watch that the head arrived.
class CollectingSink final : public halyn_http::HttpBodySink {
 public:
  explicit CollectingSink(asio::steady_timer& head_timer, bool& head_seen)
      : head_timer_(head_timer), head_seen_(head_seen) {}

  asio::awaitable<void> head(const halyn_http::HttpResponse& head) override {
    (void)head;
    head_seen_ = true;
    head_timer_.cancel();
    co_return;
  }
  asio::awaitable<void> chunk(std::string_view bytes) override {
    body_.append(bytes);
    co_return;
  }
  std::string take_body() { return std::move(body_); }

 private:
  asio::steady_timer& head_timer_;
  bool& head_seen_;
  std::string body_;
};

// Ends when a phase runs out: the head, then the whole body, each within
// 300 s (scaled). The head's arrival cuts its wait short; the race cancels
// the watch when the exchange ends first.
asio::awaitable<void> watch_phases(asio::steady_timer& timer, const bool& head_seen) {
  timer.expires_after(scaled_wait(kPhaseTimeout));
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!head_seen) co_return;
  timer.expires_after(scaled_wait(kPhaseTimeout));
  // Cancelled when the exchange ends first: the watch ends quietly then.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One POST, its reply read whole. Runs on the request's own task; the
// strand of the race serialises the sink's wake-up of the timer with the
// watch.
asio::awaitable<halyn_core::Result<CodexReply, InferenceError>> post_once(const RemoteBackend& backend,
                                                                          halyn_http::HttpRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  bool head_seen = false;
  CollectingSink sink(timer, head_seen);
  auto outcome = co_await halyn_core::first_of(backend.client()->stream(std::move(request), sink),
                                               watch_phases(timer, head_seen));
  if (outcome.index() == 1) {
    // The watch ends quietly when cancelled: a cancelled caller is told so.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return std::unexpected(InferenceError::inference_failed(std::string(kTimedOut)));
  }
  auto& response = std::get<0>(outcome);
  if (!response) co_return std::unexpected(backend.request_error(kHttpErrorLabel, response.error()));
  co_return CodexReply{response->status, halyn_core::into_utf8_lossy(sink.take_body())};
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds nominal) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(scaled_wait(nominal));
  co_await timer.async_wait(asio::use_awaitable);
}

halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError> fold_reply(const std::string& body,
                                                                                const CodexSecrets& secrets) {
  HALYN_ASSIGN_OR_RETURN(
      stream::AccumulatedReplyWithItems reply,
      fold_responses_stream(body, kProvider, kStreamWithoutCompletion, [&secrets](stream::StreamEvent event) {
        return redact_codex_stream_event(std::move(event), secrets);
      }));
  if (reply.text.empty() && reply.tool_calls.empty()) {
    return std::unexpected(InferenceError::inference_failed(
        fmt::format("openai-codex returned no content: {}", codex_error_body_excerpt(body, secrets))));
  }
  return reply;
}

}  // namespace

std::shared_ptr<CodexCredentialSource> system_codex_credential_source() {
  static const std::shared_ptr<CodexCredentialSource>& source =
      *new std::shared_ptr<CodexCredentialSource>(std::make_shared<SystemCodexCredentials>());
  return source;
}

asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>> codex_request(
    const RemoteBackend& backend, CodexOptions options, schema::ModelSchema row, std::string endpoint_base,
    protocol::ApiRequest request, RetryObserver observer) {
  HALYN_CO_ASSIGN_OR_RETURN(CodexUrlAndBody target,
                            codex_url_and_body(row, endpoint_base, request, options.backend_base));
  std::shared_ptr<CodexCredentialSource> credentials =
      options.credentials ? options.credentials : system_codex_credential_source();

  std::optional<CodexAccess> access =
      co_await acquire_credential(*credentials, options.oauth_issuer, Acquisition::normal);
  remote::remember_codex_sign_in(access.has_value());
  if (!access) co_return std::unexpected(codex_signed_out_error(row.id, kNoCredentialStored));

  CodexSecrets secrets;
  secrets.remember(access->access_token, access->account_id);
  const std::string body_text = halyn_core::json::write(target.body);
  std::uint32_t attempt = 1;
  bool refreshed = false;
  for (;;) {
    halyn_core::log::debug(kLogTarget, "sending openai-codex request", {{"url", target.url}, {"model", row.id}});
    halyn_http::HttpRequest post;
    post.method = "POST";
    post.url = target.url;
    post.headers = codex_headers(access->access_token, access->account_id);
    post.body = body_text;
    post.deadlines.total = kTotalTimeout;
    post.max_response_bytes = reply_caps::reply_cap(reply_caps::kGenerateReplyCap);
    HALYN_CO_ASSIGN_OR_RETURN(auto reply, co_await post_once(backend, std::move(post)));
    if (reply.status >= 200 && reply.status <= 299) co_return fold_reply(reply.body, secrets);

    const auto status = static_cast<std::uint16_t>(reply.status);
    const std::string excerpt = codex_error_body_excerpt(reply.body, secrets);
    CodexHttpFailure failure = classify_codex_http_failure(status, reply.body);
    switch (failure.kind) {
      case CodexHttpFailure::Kind::sign_in_rejected: {
        if (refreshed) co_return std::unexpected(codex_signed_out_error(row.id, kSignInRejected));
        refreshed = true;
        access = co_await acquire_credential(*credentials, options.oauth_issuer, Acquisition::forced);
        remote::remember_codex_sign_in(access.has_value());
        if (!access) co_return std::unexpected(codex_signed_out_error(row.id, kSignInRejected));
        secrets.remember(access->access_token, access->account_id);
        continue;
      }
      case CodexHttpFailure::Kind::transient: {
        if (attempt >= kMaxAttempts) {
          co_return std::unexpected(InferenceError::inference_failed(fmt::format(
              "openai-codex failed after {} attempts: HTTP {}: {}", attempt, halyn_http::status_text(status), excerpt)));
        }
        const std::chrono::seconds delay(3 * attempt);
        HALYN_CO_TRY(deadline_permits_retry(delay));
        if (observer) {
          observer(InferenceRetryProgress{row.id, "http_status",
                                          static_cast<std::uint64_t>(
                                              std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()),
                                          attempt + 1});
        }
        co_await sleep_for(delay);
        ++attempt;
        continue;
      }
      case CodexHttpFailure::Kind::usage_limit: {
        const std::string detail = failure.detail ? fmt::format(" ({})", secrets.redact(*failure.detail)) : "";
        co_return std::unexpected(InferenceError::account_rejected(
            std::string(kProvider), status,
            fmt::format("ChatGPT subscription usage limit reached{}; wait for the reset or choose another model",
                        detail)));
      }
      case CodexHttpFailure::Kind::other:
        co_return std::unexpected(InferenceError::inference_failed(
            fmt::format("openai-codex request failed: HTTP {}: {}", halyn_http::status_text(status), excerpt)));
    }
  }
}

}  // namespace codex

boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>>
RemoteBackend::codex_request(schema::ModelSchema row, std::string endpoint_base, protocol::ApiRequest request,
                             RetryObserver observer) const {
  co_return co_await codex::codex_request(*this, codex_, std::move(row), std::move(endpoint_base),
                                          std::move(request), std::move(observer));
}

}  // namespace halyn_inference::remote
