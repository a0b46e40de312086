// The remote backend: the object through which the inference engine reaches
// remote model providers, what every request needs before it is sent (where
// it goes, with which credential), and the record of a retry's back-off.
//
// One `RemoteBackend` per engine holds the engine's client with its TLS
// degradation note, the shared API-key pool and a shared client cell; a
// request binds a copy to its work context (`with_work_context`). A copy
// bound to a work context uses the cell's client, built on the first such
// binding and then shared by every copy; one without keeps the engine's
// client. The key pool, the cell and the prepared request frames (the URL
// and headers of a row's requests) are shared by all copies, never copied.
//
// A bound backend acts only for its work context's organisation and never
// falls back to the process-wide sign-in.
//
// Credentials: every key and bearer is a `SecretText`, revealed only into
// the header that sends it. What the backend reads besides the row and the
// key pool (named credentials, the OpenRouter key, the maker's sign-in and
// the work contexts' credentials) comes from its `AuthoritySources`, the
// system's by default.
//
// Thread-safety: one backend serves many calls at once from any thread; a
// bound copy lives for one engine call. The shared cell is filled once even
// when copies race: concurrent first binders wait for the one build.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/context_resolution.hpp"
#include "halyn/auth/credential_read.hpp"
#include "halyn/context/work_context.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/degraded_client.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/key_pool/key_pool.hpp"
#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/remote/codex_options.hpp"
#include "halyn/inference/remote/errors.hpp"
#include "halyn/inference/remote/ostrel.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::remote {

namespace detail {
class RequestFrames;
}  // namespace detail

inline constexpr std::string_view kLogTarget = "halyn_inference::remote";
inline constexpr std::string_view kAuthLogTarget = "halyn_inference::auth";

// Given to the engine's retry observer before each back-off sleep of a
// remote path.
struct InferenceRetryProgress {
  std::string model_id;  // the row's `id`
  std::string reason;    // "transport" or "http_status"
  std::uint64_t delay_ms = 0;
  std::uint32_t attempt = 0;  // the attempt that follows the delay: 2, then 3
  friend bool operator==(const InferenceRetryProgress&, const InferenceRetryProgress&) = default;
};

using RetryObserver = std::function<void(const InferenceRetryProgress&)>;

// Where a row's requests go and in which wire protocol.
struct RemoteEndpoint {
  std::string endpoint;
  schema::ApiProtocol protocol = schema::ApiProtocol::open_ai_compat;
  friend bool operator==(const RemoteEndpoint&, const RemoteEndpoint&) = default;
};

// By the row's source: a remote API's endpoint and protocol (for OpenRouter,
// `OPENROUTER_API_BASE` instead while `HALYN_OPENROUTER_TEST_MODE` is exactly
// "1"); vllm-mlx's endpoint and ollama's host, both OpenAI-compatible; a
// proprietary endpoint, OpenAI Responses for a ChatGPT subscription and
// OpenAI-compatible otherwise. Any other source: "model {id} is not remote".
halyn_core::Result<RemoteEndpoint, InferenceError> extract_remote_endpoint(const schema::ModelSchema& row);

// The retry margin the caller's deadline must leave beyond the back-off.
inline constexpr std::chrono::seconds kRetryMargin{5};

// Admits a retry after `delay` unless the task's remote deadline leaves no
// more than `delay` + 5 s (both scaled by the test time scale); the refusal
// is the deadline exceeded "remaining deadline cannot fit another retry
// attempt". Without a deadline every retry is admitted. `clock` tells the
// time the deadline is measured on.
halyn_core::Result<void, InferenceError> deadline_permits_retry(
    std::chrono::nanoseconds delay, const halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

// The endpoint, protocol and credential of one request.
struct RequestAuthority {
  std::string endpoint;
  schema::ApiProtocol protocol = schema::ApiProtocol::open_ai_compat;
  halyn_core::SecretText api_key;  // empty: no credential is sent
  std::string key_id;              // a pooled key's identity; empty otherwise
};

// The outcome of renewing the maker credential after the maker rejected it.
struct BoundCredentialRefresh {
  enum class Kind { refreshed, sign_in_expired, signed_out, keep_original, override_rejected, failed };
  Kind kind = Kind::failed;
  std::optional<halyn_auth::credential_read::ResolvedOstrelCredential> credential;  // refreshed
  std::string message;                                                              // failed
  std::optional<halyn_auth::credential_read::CredentialReadErrc> read_failure;      // failed, unbound
};

// What resolving an authority reads besides the row and the key pool. The
// system's sources ask halyn-secrets and halyn-auth; tests stand in their own.
class AuthoritySources {
 public:
  virtual ~AuthoritySources() = default;
  // The named-credential lookup (environment, env file, store). Blocks.
  virtual std::optional<halyn_core::SecretText> named_credential(std::string_view name) = 0;
  // The OpenRouter key and its source (openrouter::resolve_credential). Blocks.
  virtual std::optional<openrouter::ResolvedCredential> openrouter_credential() = 0;
  // The process-wide maker credential, without forcing a refresh.
  virtual boost::asio::awaitable<
      halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                         halyn_auth::credential_read::CredentialReadError>>
  maker_credential() = 0;
  virtual boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> context_credential(
      halyn_context::WorkContext context) = 0;
  // A work context's credential, never the `rejected` bearer.
  virtual boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> renewed_context_credential(
      halyn_context::WorkContext context, halyn_core::SecretText rejected) = 0;
  // The process-wide renewal after the maker refused `rejected`.
  virtual boost::asio::awaitable<halyn_auth::credential_read::CredentialReadResult> renewed_maker_credential(
      halyn_core::SecretText rejected) = 0;
};

std::shared_ptr<AuthoritySources> system_authority_sources();

// The client a bound copy uses, built at most once and shared by the backend
// and all its copies. A build that fails fills nothing: the next binder
// tries again.
class SharedClientCell {
 public:
  using Build = std::function<halyn_core::Result<halyn_http::DegradedClient, InferenceError>()>;
  halyn_core::Result<halyn_http::DegradedClient, InferenceError> get_or_build(const Build& build);

 private:
  std::mutex mutex_;
  std::optional<halyn_http::DegradedClient> client_;
};

class RemoteBackend {
 public:
  struct Options {
    std::shared_ptr<halyn_http::HttpClient> client;
    std::optional<halyn_http::Degradation> degradation;
    std::shared_ptr<key_pool::KeyPool> key_pool;           // a fresh pool when null
    std::shared_ptr<AuthoritySources> sources;             // the system's when null
    // Builds the shared cell's client; `build_http_client` when empty.
    SharedClientCell::Build build_shared_client;
    // The host (and port) Bedrock requests go to and are signed for; empty:
    // the provider's regional runtime host of the request's region.
    std::string bedrock_runtime_host;
    // The subscription coding-agent backend's base, OAuth issuer and
    // credential source (`codex_request`).
    codex::CodexOptions codex;
  };

  explicit RemoteBackend(Options options);

  // The remote backend's client ("remote inference backend" site, the
  // remote client's settings); a client that cannot be built even without
  // built-in roots is `halyn_http::client_build_failure`.
  static halyn_core::Result<halyn_http::DegradedClient, InferenceError> build_http_client();

  // A copy bound to `context` (the shared cell's client) or to none (this
  // backend's own client).
  halyn_core::Result<RemoteBackend, InferenceError> with_work_context(
      std::optional<halyn_context::WorkContext> context) const;

  const std::optional<halyn_context::WorkContext>& work_context() const { return work_context_; }
  const std::shared_ptr<halyn_http::HttpClient>& client() const { return client_; }
  const std::optional<halyn_http::Degradation>& degradation() const { return degradation_; }
  const std::shared_ptr<key_pool::KeyPool>& key_pool() const { return key_pool_; }
  // The URL and headers the generic provider path built for each row and
  // credential, shared by all copies (src/remote/request_frame.hpp).
  detail::RequestFrames& request_frames() const { return *request_frames_; }
  // The Bedrock runtime host for `region` ("bedrock-runtime.{region}.amazonaws.com"
  // unless the options named one).
  std::string bedrock_runtime_host(std::string_view region) const;

  // One remote generate request end to end: `prepare_request`
  // (request_preparation.hpp) on this backend, then, on the bound copy,
  // `execute_request_observed` inside the INFO span "inference.remote_call"
  // (`execute_prepared`). `row` and `request` must stay live until it ends.
  boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>>
  generate_with_tools_multi_observed(const schema::ModelSchema& row, const tasks::generate::GenerateRequest& request,
                                     RetryObserver observer) const;

  // Sends a prepared request: the authority first (`resolve_request_authority`,
  // for every path), then the path by the row's source: the subscription
  // coding-agent backend, the maker's managed inference (refusing decision
  // rows and response formats), Bedrock, or the generic provider path with
  // its phases, retries and key-pool reports. `row` must stay live until it
  // ends; the observer is called on this task before each back-off.
  boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execute_request_observed(
      protocol::ApiRequest request, const schema::ModelSchema& row, RetryObserver observer) const;

  // The error texts of this backend's transport failures (errors.hpp).
  InferenceError request_error(std::string_view label, const halyn_http::HttpError& error) const;
  AttemptFailure transport_attempt_error(std::string_view label, const halyn_http::HttpError& error) const;
  // `gateway_unconfigured_error`, noting only for a backend bound to nothing.
  InferenceError gateway_unconfigured_error(int status, std::string detail, std::string_view model) const;

  // Where the row's request goes and with which credential; the failures are
  // the messages of the authority table (see the source).
  boost::asio::awaitable<halyn_core::Result<RequestAuthority, InferenceError>> resolve_request_authority(
      const schema::ModelSchema& row) const;

  // An unbound backend passes; a bound one needs `api_base` without its
  // trailing "/" to be its work context's, byte for byte, and (for the org
  // check) the work context's organisation to be `org_id`.
  halyn_core::Result<void, InferenceError> verify_bound_authority(std::string_view api_base) const;
  halyn_core::Result<void, InferenceError> verify_bound_org(std::string_view api_base, std::string_view org_id) const;

  // Renews the maker credential after `rejected` was refused.
  boost::asio::awaitable<BoundCredentialRefresh> refresh_bound_credentials(halyn_core::SecretText rejected) const;

  // The (API base, access token) to repeat the request with, or the error to
  // return instead (`triggering` itself when renewal must wait).
  halyn_core::Result<std::pair<std::string, halyn_core::SecretText>, InferenceError> refreshed_bound_authority(
      BoundCredentialRefresh refresh, std::string_view model, const InferenceError& triggering) const;

  // The maker's hosted services (ostrel.hpp, ostrel_requests.cpp). The
  // access token is revealed only into the sensitive `Authorization`
  // header; the backend must outlive each call.
  //
  // The organisation and user label of `access_token` at `api_base`, cached
  // for the process under (base without trailing "/", token); a bound
  // backend checks the base and the organisation against its work context.
  boost::asio::awaitable<halyn_core::Result<OstrelIdentity, InferenceError>> ostrel_identity(
      std::string api_base, halyn_core::SecretText access_token) const;
  // One managed inference POST, its streamed reply read whole and folded.
  boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>>
  ostrel_assistant_request(std::string api_base, halyn_core::SecretText access_token,
                           protocol::ApiRequest request) const;
  // One POST of a ready decision request `body` for the token's
  // organisation, to the row's protocol path with "{orgId}" filled in; the
  // answer's JSON value.
  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, InferenceError>> tarvic_request(
      std::string api_base, halyn_core::SecretText access_token, std::string body, std::string idempotency_key,
      schema::ModelSchema row) const;

  // The subscription coding-agent backend (remote/codex.hpp) for a row whose
  // source is proprietary with ChatGPT-subscription authentication:
  // `endpoint_base` is the resolved endpoint (blank: the default backend),
  // `observer` hears each back-off. The options' `codex` settings and
  // credential source; the backend must outlive the call.
  boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>> codex_request(
      schema::ModelSchema row, std::string endpoint_base, protocol::ApiRequest request,
      RetryObserver observer) const;

 private:
  std::optional<halyn_http::Degradation> degradation_;
  std::optional<halyn_context::WorkContext> work_context_;
  std::shared_ptr<halyn_http::HttpClient> client_;
  std::shared_ptr<key_pool::KeyPool> key_pool_;
  std::shared_ptr<SharedClientCell> shared_client_;
  std::shared_ptr<detail::RequestFrames> request_frames_;
  SharedClientCell::Build build_shared_client_;
  std::shared_ptr<AuthoritySources> sources_;
  std::string bedrock_runtime_host_;
  codex::CodexOptions codex_;
};

// Warns (target `halyn_inference::auth`) when the maker token expiring at
// `expires_at` (Unix seconds; 0: unknown) has 900 seconds or less left: at
// most one check per 300 seconds, and not again for an expiry within 301
// seconds of the one last warned about. `wall` and `steady` tell the time.
void warn_if_token_expires_soon(std::uint64_t expires_at,
                                const halyn_core::WallClock& wall = halyn_core::system_clock_source(),
                                const halyn_core::MonotonicClock& steady = halyn_core::steady_clock_source());

// Tests only: forgets the last check and the last warned expiry.
void reset_token_expiry_warnings();

// The user-facing credential errors.
InferenceError ostrel_signed_out_error_for_model(std::string model, std::string provider);
InferenceError ostrel_credential_read_error_for_model(std::string model, std::string provider,
                                                      const halyn_auth::credential_read::CredentialReadError& error);
InferenceError work_context_credential_error(std::string model,
                                             const halyn_auth::context::ContextCredentialError& error);
// The same for a catalog row, its `id` as the model.
InferenceError ostrel_signed_out_error(const schema::ModelSchema& row, std::string provider);
InferenceError ostrel_credential_read_error(const schema::ModelSchema& row, std::string provider,
                                            const halyn_auth::credential_read::CredentialReadError& error);

}  // namespace halyn_inference::remote
