#include "halyn/inference/remote/backend.hpp"

#include <fmt/format.h>

#include "halyn/auth/credential_resolution.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/secrets/lookup.hpp"
#include "remote/request_frame.hpp"

namespace halyn_inference::remote {
namespace {

using halyn_auth::credential_read::CredentialReadErrc;
using halyn_auth::credential_read::CredentialReadError;
using halyn_auth::credential_read::ResolvedOstrelCredential;
using halyn_auth::context::ContextCredentialErrc;
using halyn_auth::context::ContextCredentialError;
using halyn_core::Result;
using schema::ModelSource;
using schema::ProprietaryAuth;

using halyn_core::ascii_iequals;

InferenceError not_remote(const schema::ModelSchema& row) {
  return InferenceError::inference_failed(fmt::format("model {} is not remote", row.id));
}

// `["A", "B"]`: each name double-quoted, comma and blank between.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += halyn_core::json::Json(names[i]).dump();
  }
  return out + "]";
}

std::string_view read_failure_hint(CredentialReadErrc kind) {
  switch (kind) {
    case CredentialReadErrc::access_denied:
      return "Keychain access was denied. Explicitly retry Keychain access when you are ready";
    case CredentialReadErrc::cancelled:
      return "the Keychain prompt was cancelled. Explicitly retry Keychain access when you are ready";
    case CredentialReadErrc::timed_out:
      return "the bounded Keychain helper timed out. Unlock the login keychain, then explicitly retry Keychain access";
    case CredentialReadErrc::unreadable:
      return "the credential store could not be read. Unlock the login keychain, then explicitly retry Keychain access";
    case CredentialReadErrc::cooling_down:
      return "credential access is cooling down after a previous failure. Explicitly retry Keychain access; ordinary "
             "use will not prompt again";
  }
  return "";
}

class SystemAuthoritySources final : public AuthoritySources {
 public:
  std::optional<halyn_core::SecretText> named_credential(std::string_view name) override {
    return halyn_secrets::resolve_env_or_keychain(name);
  }
  std::optional<openrouter::ResolvedCredential> openrouter_credential() override {
    return openrouter::resolve_credential();
  }
  boost::asio::awaitable<Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>> maker_credential()
      override {
    co_return co_await halyn_auth::credential_read::resolve_credential(false);
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> context_credential(
      halyn_context::WorkContext context) override {
    co_return co_await halyn_auth::context::resolve_context_credential(context);
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> renewed_context_credential(
      halyn_context::WorkContext context, halyn_core::SecretText rejected) override {
    std::optional<halyn_core::SecretText> refused(std::move(rejected));
    co_return co_await halyn_auth::context::resolve_owned(std::move(context), std::move(refused));
  }
  boost::asio::awaitable<halyn_auth::credential_read::CredentialReadResult> renewed_maker_credential(
      halyn_core::SecretText rejected) override {
    co_return co_await halyn_auth::credential_read::refresh_credential_after_rejection(rejected.reveal());
  }
};

struct ExpiryWarnings {
  std::mutex check_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_check;
  std::mutex warned_mutex;
  std::optional<std::uint64_t> last_warned_expiry;
};

ExpiryWarnings& expiry_warnings() {
  static ExpiryWarnings& state = *new ExpiryWarnings;
  return state;
}

constexpr std::chrono::seconds kExpiryCheckInterval{300};
constexpr std::uint64_t kExpiryRewarnDistance = 301;
constexpr std::uint64_t kExpiryWindow = 900;

}  // namespace

halyn_core::Result<RemoteEndpoint, InferenceError> extract_remote_endpoint(const schema::ModelSchema& row) {
  if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source)) {
    std::string endpoint = remote->endpoint;
    if (remote->protocol == schema::ApiProtocol::open_router && halyn_core::env_value("HALYN_OPENROUTER_TEST_MODE") == "1") {
      if (auto base = halyn_core::env_text("OPENROUTER_API_BASE")) endpoint = std::move(*base);
    }
    return RemoteEndpoint{std::move(endpoint), remote->protocol};
  }
  if (const auto* vllm = std::get_if<ModelSource::VllmMlx>(&row.source)) {
    return RemoteEndpoint{vllm->endpoint, schema::ApiProtocol::open_ai_compat};
  }
  if (const auto* ollama = std::get_if<ModelSource::Ollama>(&row.source)) {
    return RemoteEndpoint{ollama->host, schema::ApiProtocol::open_ai_compat};
  }
  if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source)) {
    const bool subscription = std::holds_alternative<ProprietaryAuth::ChatGptSubscription>(proprietary->auth);
    return RemoteEndpoint{proprietary->endpoint,
                          subscription ? schema::ApiProtocol::open_ai_responses : schema::ApiProtocol::open_ai_compat};
  }
  return std::unexpected(not_remote(row));
}

halyn_core::Result<void, InferenceError> deadline_permits_retry(std::chrono::nanoseconds delay,
                                                                const halyn_core::MonotonicClock& clock) {
  const std::optional<remote::RemoteDeadline> deadline = remote::current_remote_deadline();
  if (!deadline) return {};
  const auto now = clock.now();
  const auto remaining = deadline->deadline > now ? deadline->deadline - now : std::chrono::nanoseconds(0);
  if (remaining > scaled_wait(delay + kRetryMargin)) return {};
  const auto remaining_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count());
  const std::uint64_t elapsed = deadline->budget_ms > remaining_ms ? deadline->budget_ms - remaining_ms : 0;
  return std::unexpected(InferenceError::deadline_exceeded(deadline->budget_ms, elapsed,
                                                           "remaining deadline cannot fit another retry attempt"));
}

std::shared_ptr<AuthoritySources> system_authority_sources() {
  static const std::shared_ptr<AuthoritySources>& sources =
      *new std::shared_ptr<AuthoritySources>(std::make_shared<SystemAuthoritySources>());
  return sources;
}

halyn_core::Result<halyn_http::DegradedClient, InferenceError> SharedClientCell::get_or_build(const Build& build) {
  // Held across the build: concurrent first binders wait for it and take
  // its client.
  const std::lock_guard lock(mutex_);
  if (client_) return *client_;
  HALYN_ASSIGN_OR_RETURN(auto built, build());
  client_ = built;
  return built;
}

RemoteBackend::RemoteBackend(Options options)
    : degradation_(std::move(options.degradation)),
      client_(std::move(options.client)),
      key_pool_(options.key_pool ? std::move(options.key_pool) : std::make_shared<key_pool::KeyPool>()),
      shared_client_(std::make_shared<SharedClientCell>()),
      request_frames_(std::make_shared<detail::RequestFrames>()),
      build_shared_client_(options.build_shared_client ? std::move(options.build_shared_client)
                                                       : SharedClientCell::Build(&RemoteBackend::build_http_client)),
      sources_(options.sources ? std::move(options.sources) : system_authority_sources()),
      bedrock_runtime_host_(std::move(options.bedrock_runtime_host)),
      codex_(std::move(options.codex)) {}

std::string RemoteBackend::bedrock_runtime_host(std::string_view region) const {
  if (!bedrock_runtime_host_.empty()) return bedrock_runtime_host_;
  return fmt::format("bedrock-runtime.{}.amazonaws.com", region);
}

halyn_core::Result<halyn_http::DegradedClient, InferenceError> RemoteBackend::build_http_client() {
  return build_remote_http_client();
}

halyn_core::Result<RemoteBackend, InferenceError> RemoteBackend::with_work_context(
    std::optional<halyn_context::WorkContext> context) const {
  RemoteBackend bound = *this;
  bound.work_context_ = std::move(context);
  if (bound.work_context_) {
    HALYN_ASSIGN_OR_RETURN(auto shared, shared_client_->get_or_build(build_shared_client_));
    bound.client_ = std::move(shared.client);
    bound.degradation_ = std::move(shared.degradation);
  }
  return bound;
}

InferenceError RemoteBackend::request_error(std::string_view label, const halyn_http::HttpError& error) const {
  return remote::request_error(degradation_, label, error);
}

AttemptFailure RemoteBackend::transport_attempt_error(std::string_view label, const halyn_http::HttpError& error) const {
  return remote::transport_attempt_error(degradation_, label, error);
}

InferenceError RemoteBackend::gateway_unconfigured_error(int status, std::string detail, std::string_view model) const {
  return remote::gateway_unconfigured_error(status, std::move(detail), model, !work_context_.has_value());
}

boost::asio::awaitable<halyn_core::Result<RequestAuthority, InferenceError>> RemoteBackend::resolve_request_authority(
    const schema::ModelSchema& row) const {
  HALYN_CO_ASSIGN_OR_RETURN(auto resolved, extract_remote_endpoint(row));
  RequestAuthority authority;
  authority.endpoint = std::move(resolved.endpoint);
  authority.protocol = resolved.protocol;

  if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source)) {
    if (std::holds_alternative<ProprietaryAuth::ChatGptSubscription>(proprietary->auth)) {
      if (!ascii_iequals(proprietary->provider, "openai-codex") || !ascii_iequals(row.provider, "openai-codex")) {
        co_return std::unexpected(InferenceError::inference_failed(fmt::format(
            "ChatGPT subscription credentials are supported only for provider 'openai-codex'; refusing model {} from "
            "provider '{}'",
            row.id, proprietary->provider)));
      }
      co_return authority;
    }
    if (std::holds_alternative<ProprietaryAuth::OAuth2Pkce>(proprietary->auth)) {
      if (!ascii_iequals(proprietary->provider, "ostrel") || !ascii_iequals(row.provider, "ostrel")) {
        co_return std::unexpected(InferenceError::inference_failed(fmt::format(
            "OAuth2 PKCE credentials are supported only for provider 'ostrel'; refusing model {} from proprietary "
            "provider '{}'",
            row.id, proprietary->provider)));
      }
      std::optional<ResolvedOstrelCredential> credential;
      if (!work_context_) {
        auto read = co_await sources_->maker_credential();
        if (!read) co_return std::unexpected(ostrel_credential_read_error(row, proprietary->provider, read.error()));
        if (!*read) co_return std::unexpected(ostrel_signed_out_error(row, proprietary->provider));
        credential = std::move(**read);
      } else if (!work_context_->organization_id) {
        co_return std::unexpected(
            InferenceError::inference_failed("Ostrel managed inference requires an explicit organization context"));
      } else {
        halyn_context::WorkContext context = *work_context_;
        auto read = co_await sources_->context_credential(std::move(context));
        if (!read) co_return std::unexpected(work_context_credential_error(row.id, read.error()));
        credential = std::move(*read);
      }
      warn_if_token_expires_soon(credential->expires_at);
      authority.endpoint = credential->api_base;
      authority.api_key = std::move(credential->access_token);
      co_return authority;
    }
    // A key or bearer token in a named variable.
    const std::string& variable = std::visit(
        [](const auto& auth) -> const std::string& {
          using Auth = std::decay_t<decltype(auth)>;
          static const std::string none;
          if constexpr (std::is_same_v<Auth, ProprietaryAuth::ApiKeyEnv> ||
                        std::is_same_v<Auth, ProprietaryAuth::BearerTokenEnv>) {
            return auth.env_var;
          } else {
            return none;
          }
        },
        proprietary->auth);
    auto key = co_await halyn_core::run_blocking([&] { return sources_->named_credential(variable); });
    if (!key) {
      co_return std::unexpected(InferenceError::no_credential(
          proprietary->provider, row.id, fmt::format("set ${} for provider '{}'", variable, proprietary->provider),
          CredentialGap::env_var_missing(variable)));
    }
    authority.api_key = std::move(*key);
    co_return authority;
  }

  if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source)) {
    if (remote->protocol == schema::ApiProtocol::open_router) {
      auto credential = co_await halyn_core::run_blocking([&] { return sources_->openrouter_credential(); });
      if (!credential) {
        std::vector<std::string> variables = {std::string(openrouter::kApiKeyEnvVar)};
        co_return std::unexpected(InferenceError::missing_api_keys(
            row.provider, row.id, std::move(variables),
            "OpenRouter requires a key \u2014 run `halyn keys set openrouter` or connect your OpenRouter account in "
            "HalynHost"));
      }
      authority.api_key = std::move(credential->key);
      authority.key_id = fmt::format("OPENROUTER_API_KEY:{}", openrouter::source_name(credential->source));
      co_return authority;
    }
    std::vector<std::string> variables = row.all_api_key_envs();
    if (!variables.empty()) {
      std::string endpoint = authority.endpoint;
      std::vector<std::string> names = variables;
      co_await key_pool_->register_endpoint(std::move(endpoint), std::move(names));
    }
    std::string endpoint = authority.endpoint;
    std::optional<key_pool::KeyLease> lease = co_await key_pool_->lease(std::move(endpoint));
    if (!lease) {
      auto value = co_await halyn_core::run_blocking([&] { return sources_->named_credential(remote->api_key_env); });
      if (value) {
        std::string again = authority.endpoint;
        std::vector<std::string> single = {remote->api_key_env};
        co_await key_pool_->register_endpoint(std::move(again), std::move(single));
        std::string retry = authority.endpoint;
        lease = co_await key_pool_->lease(std::move(retry));
      }
    }
    if (!lease) {
      std::string message = fmt::format("no API keys available for endpoint {} (checked env vars: {})",
                                        authority.endpoint, quoted_list(variables));
      co_return std::unexpected(
          InferenceError::missing_api_keys(row.provider, row.id, std::move(variables), std::move(message)));
    }
    authority.api_key = std::move(lease->key);
    authority.key_id = std::move(lease->env_var);
    co_return authority;
  }
  if (std::holds_alternative<ModelSource::Ollama>(row.source) || std::holds_alternative<ModelSource::VllmMlx>(row.source)) {
    co_return authority;
  }
  co_return std::unexpected(not_remote(row));
}

halyn_core::Result<void, InferenceError> RemoteBackend::verify_bound_authority(std::string_view api_base) const {
  if (!work_context_) return {};
  if (halyn_core::without_trailing_slashes(api_base) != work_context_->api_base) {
    return std::unexpected(InferenceError::inference_failed("Ostrel authority differs from the immutable work context"));
  }
  return {};
}

halyn_core::Result<void, InferenceError> RemoteBackend::verify_bound_org(std::string_view api_base,
                                                                         std::string_view org_id) const {
  HALYN_TRY(verify_bound_authority(api_base));
  if (work_context_ && work_context_->organization_id != org_id) {
    return std::unexpected(
        InferenceError::inference_failed("Ostrel organization lookup differs from the immutable work context"));
  }
  return {};
}

boost::asio::awaitable<BoundCredentialRefresh> RemoteBackend::refresh_bound_credentials(
    halyn_core::SecretText rejected) const {
  using Kind = BoundCredentialRefresh::Kind;
  BoundCredentialRefresh outcome;
  if (work_context_) {
    halyn_context::WorkContext context = *work_context_;
    auto renewed = co_await sources_->renewed_context_credential(std::move(context), std::move(rejected));
    if (renewed) {
      outcome.kind = Kind::refreshed;
      outcome.credential = std::move(*renewed);
    } else if (renewed.error().kind == ContextCredentialErrc::signed_out) {
      outcome.kind = Kind::signed_out;
    } else if (renewed.error().kind == ContextCredentialErrc::sign_in_required) {
      outcome.kind = Kind::sign_in_expired;
    } else {
      outcome.kind = Kind::failed;
      outcome.message = renewed.error().message;
    }
    co_return outcome;
  }
  auto renewed = co_await sources_->renewed_maker_credential(std::move(rejected));
  if (!renewed) {
    if (renewed.error().kind == CredentialReadErrc::cooling_down) {
      outcome.kind = Kind::keep_original;
    } else {
      outcome.kind = Kind::failed;
      outcome.message = renewed.error().message;
      outcome.read_failure = renewed.error().kind;
    }
    co_return outcome;
  }
  namespace read = halyn_auth::credential_read;
  std::visit(
      [&outcome](auto& completion) {
        using Completion = std::decay_t<decltype(completion)>;
        if constexpr (std::is_same_v<Completion, read::Resolved>) {
          outcome.kind = Kind::refreshed;
          outcome.credential = std::move(completion.credential);
        } else if constexpr (std::is_same_v<Completion, read::SignInExpired>) {
          outcome.kind = Kind::sign_in_expired;
        } else if constexpr (std::is_same_v<Completion, read::RefreshDeferred>) {
          outcome.kind = Kind::keep_original;
        } else if constexpr (std::is_same_v<Completion, read::OverrideRejected>) {
          outcome.kind = Kind::override_rejected;
        } else {
          outcome.kind = Kind::signed_out;
        }
      },
      *renewed);
  co_return outcome;
}

halyn_core::Result<std::pair<std::string, halyn_core::SecretText>, InferenceError>
RemoteBackend::refreshed_bound_authority(BoundCredentialRefresh refresh, std::string_view model,
                                         const InferenceError& triggering) const {
  using Kind = BoundCredentialRefresh::Kind;
  switch (refresh.kind) {
    case Kind::refreshed:
      return std::pair(std::move(refresh.credential->api_base), std::move(refresh.credential->access_token));
    case Kind::failed:
      if (work_context_) {
        return std::unexpected(InferenceError::inference_failed(
            fmt::format("Original work-context credential renewal failed: {}", refresh.message)));
      }
      return std::unexpected(ostrel_credential_read_error_for_model(
          std::string(model), "ostrel",
          CredentialReadError(refresh.read_failure.value_or(CredentialReadErrc::unreadable), refresh.message)));
    case Kind::keep_original: return std::unexpected(triggering);
    case Kind::override_rejected:
      return std::unexpected(InferenceError::inference_failed(
          "the OSTREL_ACCESS_TOKEN override was rejected; replace or remove the override before retrying"));
    case Kind::sign_in_expired:
      return std::unexpected(InferenceError::no_credential("ostrel", std::string(model),
                                                           "Your Ostrel sign-in has expired. Sign in again to continue.",
                                                           CredentialGap::login_expired()));
    case Kind::signed_out: return std::unexpected(ostrel_signed_out_error_for_model(std::string(model), "ostrel"));
  }
  return std::unexpected(triggering);
}

void warn_if_token_expires_soon(std::uint64_t expires_at, const halyn_core::WallClock& wall,
                                const halyn_core::MonotonicClock& steady) {
  if (expires_at == 0) return;
  ExpiryWarnings& state = expiry_warnings();
  {
    const auto now = steady.now();
    const std::lock_guard lock(state.check_mutex);
    if (state.last_check && now - *state.last_check < kExpiryCheckInterval) return;
    state.last_check = now;
  }
  const std::uint64_t now_unix = halyn_core::unix_seconds(wall);
  const std::uint64_t remaining = expires_at > now_unix ? expires_at - now_unix : 0;
  if (remaining > kExpiryWindow) return;
  {
    const std::lock_guard lock(state.warned_mutex);
    if (state.last_warned_expiry) {
      const std::uint64_t last = *state.last_warned_expiry;
      const std::uint64_t distance = last > expires_at ? last - expires_at : expires_at - last;
      if (distance < kExpiryRewarnDistance) return;
    }
    state.last_warned_expiry = expires_at;
  }
  halyn_core::log::warn(kAuthLogTarget,
                        fmt::format("Ostrel token expires in {}m \u2014 an operation longer than that will fail partway "
                                    "unless it can resume. Re-authenticate with `halyn auth login` first if you are "
                                    "starting a long run.",
                                    remaining / 60),
                        {{"remaining_secs", remaining}, {"expires_at_unix", expires_at}});
}

void reset_token_expiry_warnings() {
  ExpiryWarnings& state = expiry_warnings();
  {
    const std::lock_guard lock(state.check_mutex);
    state.last_check.reset();
  }
  const std::lock_guard lock(state.warned_mutex);
  state.last_warned_expiry.reset();
}

InferenceError ostrel_signed_out_error_for_model(std::string model, std::string provider) {
  return InferenceError::no_credential(std::move(provider), std::move(model),
                                       "no account is signed in. Run `halyn auth login`", CredentialGap::login_absent());
}

InferenceError ostrel_credential_read_error_for_model(std::string model, std::string provider,
                                                      const CredentialReadError& error) {
  return InferenceError::no_credential(std::move(provider), std::move(model),
                                       fmt::format("{} ({})", read_failure_hint(error.kind), error.message),
                                       CredentialGap::store_unreadable());
}

InferenceError work_context_credential_error(std::string model, const ContextCredentialError& error) {
  std::string message = fmt::format("Original work-context credentials unavailable: {}", error.message);
  std::optional<CredentialGap> gap;
  switch (error.kind) {
    case ContextCredentialErrc::signed_out: gap = CredentialGap::login_absent(); break;
    case ContextCredentialErrc::sign_in_required: gap = CredentialGap::login_expired(); break;
    case ContextCredentialErrc::renewal_failed: gap = CredentialGap::store_unreadable(); break;
    case ContextCredentialErrc::account_changed: gap = CredentialGap::account_changed(); break;
    default: break;
  }
  if (!gap) return InferenceError::inference_failed(std::move(message));
  return InferenceError::no_credential("ostrel", std::move(model), std::move(message), std::move(*gap));
}

InferenceError ostrel_signed_out_error(const schema::ModelSchema& row, std::string provider) {
  return ostrel_signed_out_error_for_model(row.id, std::move(provider));
}

InferenceError ostrel_credential_read_error(const schema::ModelSchema& row, std::string provider,
                                            const CredentialReadError& error) {
  return ostrel_credential_read_error_for_model(row.id, std::move(provider), error);
}

}  // namespace halyn_inference::remote
