#include "halyn/auth/token_request.hpp"

#include <exception>
#include <memory>

#include "halyn/core/base64.hpp"
#include "halyn/auth/default_api_base.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/core/url.hpp"
#include "halyn/http/body_text.hpp"
#include "halyn/http/client.hpp"

namespace halyn_auth::token_request {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_deadline(halyn_http::HttpErrc kind) {
  using halyn_http::HttpErrc;
  return kind == HttpErrc::connect_deadline || kind == HttpErrc::first_byte_deadline ||
         kind == HttpErrc::idle_deadline || kind == HttpErrc::total_deadline;
}

// Keeps the answer's head and body, so that a failure once the head came in
// is known to be one of reading the body.
class CollectingSink final : public halyn_http::HttpBodySink {
 public:
  boost::asio::awaitable<void> head(const halyn_http::HttpResponse& head) override {
    head_ = head;
    co_return;
  }
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    body_.append(bytes);
    co_return;
  }

  const std::optional<halyn_http::HttpResponse>& head() const { return head_; }
  std::string take_body() { return std::move(body_); }

 private:
  std::optional<halyn_http::HttpResponse> head_;
  std::string body_;
};

}  // namespace

static const auto& json_record(std::type_identity<TokenGrant>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<TokenGrant> record("TokenGrant", {
      field("access_token", &TokenGrant::access_token),
      field("refresh_token", &TokenGrant::refresh_token),
      field("expires_in", &TokenGrant::expires_in),
  });
  return record;
}

halyn_core::Result<TokenGrant, halyn_core::json::JsonError> read_token_grant(std::string_view body) {
  return halyn_core::json::read<TokenGrant>(body, halyn_core::json::kSecretBearing);
}

halyn_core::Result<std::optional<state::AuthStateV2>, std::string> read_published_state_without_migration(
    state::AuthStateStore& store) {
  state::StateCoordinator coordinator(store);
  auto published = coordinator.read_v2();
  if (!published) return std::unexpected(published.error().message);
  return std::move(*published);
}

halyn_core::Result<std::optional<state::AuthStateV2>, std::string> read_published_state_without_migration() {
  state::SecretAuthStateStore store;
  return read_published_state_without_migration(store);
}

std::string api_base(std::optional<std::string_view> explicit_base, state::AuthStateStore& store) {
  if (explicit_base) return std::string(halyn_core::without_trailing_slashes(*explicit_base));
  if (auto variable = halyn_core::env_text(std::string(kApiBaseEnvVar).c_str());
      variable && !halyn_core::trim_whitespace(*variable).empty()) {
    return std::string(halyn_core::without_trailing_slashes(*variable));
  }
  if (auto published = read_published_state_without_migration(store); published && *published && (*published)->active) {
    return std::string(halyn_core::without_trailing_slashes((*published)->active->api_base));
  }
  return std::string(halyn_core::without_trailing_slashes(kDefaultApiBase));
}

std::string api_base(std::optional<std::string_view> explicit_base) {
  if (explicit_base) return std::string(halyn_core::without_trailing_slashes(*explicit_base));
  state::SecretAuthStateStore store;
  return api_base(explicit_base, store);
}

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += urlencode(key);
    out += '=';
    out += urlencode(value);
  }
  return out;
}

boost::asio::awaitable<halyn_core::Result<TokenResponse, TokenRequestError>> post_token_form_with_timeout(
    std::string url, std::string body, std::chrono::milliseconds timeout, std::string label) {
  std::unique_ptr<halyn_http::HttpClient> client;
  try {
    // A form post that never left for the server goes once more on a fresh
    // connection; one that did is not sent twice.
    client = std::make_unique<halyn_http::HttpClient>(halyn_http::HttpClientOptions{.retry_stale_connection = true});
  } catch (const std::exception& error) {
    co_return halyn_core::fail(TokenRequestErrc::client_failed, error.what());
  }
  halyn_http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.header("content-type", "application/x-www-form-urlencoded");
  request.body = std::move(body);
  request.deadlines.total = timeout;
  request.follow_redirects = false;
  request.max_response_bytes = kMaxTokenAnswerBytes;

  CollectingSink sink;
  auto answer = co_await client->stream(std::move(request), sink);
  if (!answer) {
    if (is_deadline(answer.error().kind)) {
      co_return halyn_core::fail(TokenRequestErrc::timed_out, label, timeout.count());
    }
    if (sink.head()) co_return halyn_core::fail(TokenRequestErrc::read_failed, answer.error().message);
    co_return halyn_core::fail(TokenRequestErrc::send_failed, label, answer.error().message);
  }
  TokenResponse response;
  response.status = answer->status;
  response.body = halyn_http::decode_body_text(sink.take_body(), answer->header("content-type"));
  co_return response;
}

halyn_core::Result<void, TokenRequestError> check_refresh_token_destination(std::string_view url,
                                                                            std::string_view label) {
  auto parsed = halyn_core::parse_absolute_url(url);
  if (parsed && (parsed->scheme == "https" || halyn_core::is_local_host(*parsed))) return {};
  return halyn_core::fail(TokenRequestErrc::cleartext_refused, label, halyn_http::redacted_url(url));
}

bool refresh_token_was_rejected(std::uint16_t status, std::string_view body) {
  auto parsed = halyn_core::json::parse(body);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) {
      const auto& code = error->get_ref<const std::string&>();
      return code == "invalid_grant" || code == "invalid_token";
    }
  }
  return status == 401 || status == 403;
}

std::optional<halyn_core::json::Json> token_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  if (payload.size() > kMaxClaimsSegmentBytes) return std::nullopt;
  auto bytes = halyn_core::decode_base64url(payload);
  if (!bytes) return std::nullopt;
  auto claims = halyn_core::json::parse(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

std::optional<std::string> token_org_hint(std::string_view token) {
  auto claims = token_claims(token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto org = claims->find("active_org");
  if (org == claims->end() || !org->is_string()) return std::nullopt;
  return org->get<std::string>();
}

std::string redact_tokens(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + halyn_core::SecretText::kRedacted.size())) {
      text.replace(at, secret.size(), halyn_core::SecretText::kRedacted);
    }
  }
  return text;
}

halyn_core::AsyncMutex& refresh_guard() {
  static auto* guard = new halyn_core::AsyncMutex();
  return *guard;
}

}  // namespace halyn_auth::token_request
