// The requests of `RemoteBackend` to the maker's hosted services: the
// identity lookup, the managed inference request and the decision service
// request.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/body_text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::remote {
namespace {

namespace json = halyn_core::json;

using halyn_core::SecretText;
using halyn_core::json::Json;

// The texts of these requests.
constexpr std::string_view kOrgLookupLabel = "Ostrel org lookup";
constexpr std::string_view kOrgParseFailed = "parse Ostrel org: {}";
constexpr std::string_view kOrgSignInRejected =
    "Ostrel org lookup failed: HTTP {}. Your Ostrel sign-in is no longer accepted — run `halyn auth login` to sign "
    "in again. {}";
constexpr std::string_view kOrgLookupFailed = "Ostrel org lookup failed: HTTP {}: {}";
constexpr std::string_view kNoWorkspaceProvider = "Ostrel";
constexpr std::string_view kNoWorkspaceMessage = "finish setting up at {}, then try again";
constexpr std::string_view kEmptyPrompt = "Ostrel inference: empty prompt";
constexpr std::string_view kChatLabel = "Ostrel chat HTTP error";
constexpr std::string_view kChatReadBody = "Ostrel chat read body: {}";
constexpr std::string_view kChatHeadTimedOut = "Ostrel chat request timed out (150s)";
constexpr std::string_view kChatBodyTimedOut = "Ostrel chat body read timed out (120s)";
constexpr std::string_view kStreamWithoutCompletion = "managed inference stream ended without response.completed";
constexpr std::string_view kNoContent = "Ostrel inference returned no content (HTTP {}); raw response: {}";
constexpr std::string_view kChatFailed = "Ostrel chat failed: HTTP {}: {}";
constexpr std::string_view kProvider = "ostrel";
constexpr std::string_view kNoClient = "the remote backend has no HTTP client";

// The bounds of the two waits of a managed inference request; the texts
// above name them.
constexpr std::chrono::seconds kChatHeadBound{150};
constexpr std::chrono::seconds kChatBodyBound{120};
// The most characters of a reply body the no-content failure quotes.
constexpr std::size_t kNoContentExcerpt = 600;

constexpr std::string_view kOrgIdPlaceholder = "{orgId}";
constexpr std::string_view kTarvicPathMissing = "{}: a Tarvic row needs a protocol path containing {{orgId}}";
constexpr std::string_view kTarvicTimedOut = "Ostrel Tarvic request timed out (150s)";
constexpr std::string_view kTarvicLabel = "Ostrel Tarvic HTTP error";
constexpr std::string_view kTarvicReadBody = "Ostrel Tarvic read body: {}";
constexpr std::string_view kTarvicInvalidJson = "Ostrel Tarvic returned invalid JSON: {}";
constexpr std::string_view kTarvicTransient = "Ostrel Tarvic: {}";
constexpr std::string_view kTarvicFailed = "Ostrel Tarvic failed: HTTP {}: {}";

// Only the wait for the answer's head is bounded here; its body may take
// as long as the client allows.
constexpr std::chrono::seconds kTarvicHeadBound{150};
// The most characters of a failure body quoted.
constexpr std::size_t kTarvicExcerpt = 400;

std::string replaced_everywhere(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Built in place, so that no copy of the token is left behind unwiped.
SecretText bearer(const SecretText& token) {
  std::string value;
  value.reserve(7 + token.reveal().size());
  value += "Bearer ";
  value += token.reveal();
  return SecretText(std::move(value));
}

// The process-wide identity cache. Entries are never removed; the token
// stays a secret in memory and is compared, never printed.
struct IdentityCache {
  struct Entry {
    std::string base;
    SecretText token;
    OstrelIdentity identity;
  };
  halyn_core::AsyncMutex mutex;
  std::vector<Entry> entries;

  Entry* find(std::string_view base, const SecretText& token) {
    for (Entry& entry : entries) {
      if (entry.base == base && entry.token == token) return &entry;
    }
    return nullptr;
  }
};

IdentityCache& identity_cache() {
  // Leaked on purpose: lookups may still run while the process exits.
  static auto* cache = new IdentityCache;
  return *cache;
}

// The organisation member of the maker's answer: "organizationId" when
// present at all, "OrganizationId" only in its absence; a text or nothing.
std::optional<std::string> organization_id(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto chosen = answer.find("organizationId");
  if (chosen == answer.end()) chosen = answer.find("OrganizationId");
  if (chosen == answer.end() || !chosen->is_string()) return std::nullopt;
  return chosen->get<std::string>();
}

std::optional<std::string> session_email(const halyn_http::HttpResponse& response) {
  if (!is_success(response.status)) return std::nullopt;
  auto answer = halyn_core::json::parse(halyn_http::body_text(response));
  if (!answer) return std::nullopt;
  auto email = json::string_of(json::member_path(*answer, {"account", "email"}));
  if (!email) return std::nullopt;
  return std::string(*email);
}

std::string trim_end(std::string text) {
  const std::string_view trimmed = halyn_core::trim_whitespace(text);
  // Only the end goes: the message starts with fixed text.
  text.resize(static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
  return text;
}

// Collects a streamed reply, telling whether its head came, and starts the
// bound of the body wait (when there is one) as the head arrives. In a race
// it runs on the race's strand, as the watch does.
class ReplyCollector final : public halyn_http::HttpBodySink {
 public:
  ReplyCollector() = default;
  explicit ReplyCollector(boost::asio::steady_timer& body_timer) : body_timer_(&body_timer) {}

  boost::asio::awaitable<void> head(const halyn_http::HttpResponse& head) override {
    head_seen_ = true;
    if (auto type = head.header("content-type")) content_type_ = std::string(*type);
    if (body_timer_ != nullptr) body_timer_->expires_after(scaled_wait(kChatBodyBound));
    co_return;
  }
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    bytes_.append(bytes);
    co_return;
  }

  bool head_seen() const { return head_seen_; }
  // The body as text, taken out: the collector holds nothing afterwards.
  std::string take_text() { return halyn_http::decode_body_text(std::move(bytes_), content_type_); }

 private:
  boost::asio::steady_timer* body_timer_ = nullptr;
  bool head_seen_ = false;
  std::optional<std::string> content_type_;
  std::string bytes_;
};

// Ends when `timer` expires. Until the head arrives it is set to never; the
// head moves its expiry, which aborts the wait in progress, and the watch
// waits again for the new one. A cancelled watch (the request won the race)
// ends as well.
boost::asio::awaitable<void> watch(boost::asio::steady_timer& timer) {
  while (true) {
    const auto [outcome] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!outcome) co_return;
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
  }
}

// The texts a failed exchange of one request kind ends with.
struct ExchangeTexts {
  std::string_view head_timed_out;  // no head within its bound
  std::string_view read_body;       // failed after the head: "{}" is the chain
  std::string_view label;           // any other transport failure
};

InferenceError exchange_failure(const ExchangeTexts& texts, const std::optional<halyn_http::Degradation>& degradation,
                                bool head_seen, const halyn_http::HttpError& error) {
  if (error.kind == halyn_http::HttpErrc::first_byte_deadline) {
    return InferenceError::inference_failed(std::string(texts.head_timed_out));
  }
  if (head_seen) return InferenceError::inference_failed(fmt::format(fmt::runtime(texts.read_body), error_chain(error)));
  return request_error(degradation, texts.label, error);
}

}  // namespace

boost::asio::awaitable<halyn_core::Result<OstrelIdentity, InferenceError>> RemoteBackend::ostrel_identity(
    std::string api_base, SecretText access_token) const {
  HALYN_CO_TRY(verify_bound_authority(api_base));
  const std::string base(halyn_core::without_trailing_slashes(api_base));
  IdentityCache& cache = identity_cache();
  std::optional<OstrelIdentity> cached;
  {
    auto guard = co_await cache.mutex.lock();
    if (const IdentityCache::Entry* entry = cache.find(base, access_token)) cached = entry->identity;
  }
  if (cached) {
    HALYN_CO_TRY(verify_bound_org(api_base, cached->org_id));
    co_return std::move(*cached);
  }

  if (!client_) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoClient)));
  halyn_http::HttpRequest org_request;
  org_request.url = base + "/api/v1/organizations/me";
  org_request.secret_header("Authorization", bearer(access_token));
  org_request.max_response_bytes = reply_caps::reply_cap(reply_caps::kIdentityReplyCap);
  auto org_reply = co_await client_->send(std::move(org_request));
  if (!org_reply) co_return std::unexpected(request_error(kOrgLookupLabel, org_reply.error()));
  if (!is_success(org_reply->status)) {
    const int status = org_reply->status;
    if ((status == 401 || status == 403) && !work_context_) ostrel_credential::note_credential_rejected();
    const std::string body = halyn_http::body_text(*org_reply);
    if (status == 401) {
      co_return std::unexpected(InferenceError::no_credential(
          std::string(kProvider), "",
          trim_end(fmt::format(fmt::runtime(kOrgSignInRejected), halyn_http::status_text(status), body)),
          CredentialGap::login_expired()));
    }
    co_return std::unexpected(InferenceError::inference_failed(
        fmt::format(fmt::runtime(kOrgLookupFailed), halyn_http::status_text(status), body)));
  }
  if (!work_context_) ostrel_credential::clear_credential_rejected();
  auto answer = halyn_core::json::parse(halyn_http::body_text(*org_reply));
  if (!answer) {
    co_return std::unexpected(InferenceError::inference_failed(
        fmt::format(fmt::runtime(kOrgParseFailed), error_chain(answer.error().message, {}))));
  }
  std::optional<std::string> org_id = organization_id(*answer);
  if (!org_id) {
    co_return std::unexpected(InferenceError::no_workspace(
        std::string(kNoWorkspaceProvider), fmt::format(fmt::runtime(kNoWorkspaceMessage), ostrel_web_address())));
  }
  HALYN_CO_TRY(verify_bound_org(api_base, *org_id));

  halyn_http::HttpRequest session_request;
  session_request.url = base + "/connect/session";
  session_request.secret_header("Authorization", bearer(access_token));
  session_request.max_response_bytes = reply_caps::reply_cap(reply_caps::kIdentityReplyCap);
  auto session_reply = co_await client_->send(std::move(session_request));
  std::optional<std::string> email = session_reply ? session_email(*session_reply) : std::nullopt;

  OstrelIdentity identity{std::move(*org_id), email ? std::move(*email) : std::string(kDefaultUserLabel)};
  {
    auto guard = co_await cache.mutex.lock();
    if (IdentityCache::Entry* entry = cache.find(base, access_token)) {
      entry->identity = identity;
    } else {
      cache.entries.push_back({base, std::move(access_token), identity});
    }
  }
  co_return identity;
}

boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>>
RemoteBackend::ostrel_assistant_request(std::string api_base, SecretText access_token,
                                        protocol::ApiRequest request) const {
  // An empty conversation is refused before anything is sent, the identity
  // lookup included.
  std::vector<Json> items = ostrel_input_items(request.system, request.messages);
  if (items.empty()) co_return std::unexpected(InferenceError::inference_failed(std::string(kEmptyPrompt)));

  HALYN_CO_ASSIGN_OR_RETURN(OstrelIdentity identity, co_await ostrel_identity(api_base, access_token));

  Json body = ostrel_request_body({.user_label = std::move(identity.user_label),
                                   .input = std::move(items),
                                   .max_output_tokens = request.max_tokens,
                                   .tools = request.tools,
                                   .tool_choice = request.tool_choice,
                                   .model = request.model});
  halyn_http::HttpRequest post;
  post.method = "POST";
  post.url = fmt::format("{}/api/v1/orgs/{}/inference/responses", halyn_core::without_trailing_slashes(api_base),
                         identity.org_id);
  post.secret_header("Authorization", bearer(access_token));
  post.header("content-type", "application/json");
  post.header("accept", "text/event-stream");
  post.body = halyn_core::json::write(body);
  post.deadlines.first_byte = std::chrono::duration_cast<std::chrono::milliseconds>(scaled_wait(kChatHeadBound));
  post.max_response_bytes = reply_caps::reply_cap(reply_caps::kGenerateReplyCap);

  if (!client_) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoClient)));
  boost::asio::steady_timer body_timer(co_await boost::asio::this_coro::executor,
                                       boost::asio::steady_timer::time_point::max());
  ReplyCollector collector(body_timer);
  auto raced = co_await halyn_core::first_of(client_->stream(std::move(post), collector), watch(body_timer));
  if (raced.index() == 1) co_return std::unexpected(InferenceError::inference_failed(std::string(kChatBodyTimedOut)));
  auto& reply = std::get<0>(raced);
  if (!reply) {
    co_return std::unexpected(exchange_failure({kChatHeadTimedOut, kChatReadBody, kChatLabel}, degradation_,
                                               collector.head_seen(), reply.error()));
  }
  const int status = reply->status;
  const std::string text = collector.take_text();

  if (!is_success(status)) {
    if (auto detail = gateway_unconfigured_detail(status, text)) {
      co_return std::unexpected(gateway_unconfigured_error(status, std::move(*detail), request.model));
    }
    co_return std::unexpected(
        InferenceError::inference_failed(fmt::format(fmt::runtime(kChatFailed), halyn_http::status_text(status), text)));
  }

  HALYN_CO_ASSIGN_OR_RETURN(stream::AccumulatedReplyWithItems finished,
                            fold_responses_stream(text, kProvider, kStreamWithoutCompletion));
  if (finished.text.empty() && finished.tool_calls.empty()) {
    co_return std::unexpected(InferenceError::inference_failed(
        fmt::format(fmt::runtime(kNoContent), halyn_http::status_text(status),
                    halyn_core::leading_characters(halyn_core::trim_whitespace(text), kNoContentExcerpt))));
  }
  co_return finished;
}

boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, InferenceError>> RemoteBackend::tarvic_request(
    std::string api_base, halyn_core::SecretText access_token, std::string body, std::string idempotency_key,
    schema::ModelSchema row) const {
  HALYN_CO_ASSIGN_OR_RETURN(OstrelIdentity identity, co_await ostrel_identity(api_base, access_token));

  const auto* source = std::get_if<schema::ModelSource::Proprietary>(&row.source);
  if (source == nullptr || source->protocol.chat_path.find(kOrgIdPlaceholder) == std::string::npos) {
    co_return std::unexpected(InferenceError::inference_failed(fmt::format(fmt::runtime(kTarvicPathMissing), row.id)));
  }

  halyn_http::HttpRequest post;
  post.method = "POST";
  post.url = std::string(halyn_core::without_trailing_slashes(api_base)) +
             replaced_everywhere(source->protocol.chat_path, kOrgIdPlaceholder, identity.org_id);
  post.secret_header("Authorization", bearer(access_token));
  post.header("content-type", "application/json");
  post.header("Idempotency-Key", std::move(idempotency_key));
  post.body = std::move(body);
  post.deadlines.first_byte = std::chrono::duration_cast<std::chrono::milliseconds>(scaled_wait(kTarvicHeadBound));
  post.max_response_bytes = reply_caps::reply_cap(reply_caps::kGenerateReplyCap);

  if (!client_) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoClient)));
  ReplyCollector collector;
  auto reply = co_await client_->stream(std::move(post), collector);
  if (!reply) {
    co_return std::unexpected(exchange_failure({kTarvicTimedOut, kTarvicReadBody, kTarvicLabel}, degradation_,
                                               collector.head_seen(), reply.error()));
  }
  const int status = reply->status;
  const std::string text = collector.take_text();
  if (is_success(status)) {
    auto answer = halyn_core::json::parse(text);
    if (!answer) {
      co_return std::unexpected(
          InferenceError::inference_failed(fmt::format(fmt::runtime(kTarvicInvalidJson), answer.error().message)));
    }
    co_return std::move(*answer);
  }
  if (auto detail = gateway_unconfigured_detail(status, text)) {
    co_return std::unexpected(gateway_unconfigured_error(status, std::move(*detail), row.name));
  }
  const std::string excerpt(halyn_core::leading_characters(text, kTarvicExcerpt));
  if (status == 429 || status == 502 || status == 503 || status == 504) {
    co_return std::unexpected(InferenceError::transient_remote(static_cast<std::uint16_t>(status),
                                                               fmt::format(fmt::runtime(kTarvicTransient), excerpt)));
  }
  co_return std::unexpected(
      InferenceError::inference_failed(fmt::format(fmt::runtime(kTarvicFailed), halyn_http::status_text(status), excerpt)));
}

}  // namespace halyn_inference::remote
