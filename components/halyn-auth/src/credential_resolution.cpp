#include "halyn/auth/credential_resolution.hpp"

#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/default_api_base.hpp"
#include "halyn/auth/state_lock.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/secrets/lookup.hpp"
#include "refresh_lock.hpp"
#include "report_line.hpp"

namespace halyn_auth::credential_read {

namespace saturating = halyn_core::saturating;

namespace {

namespace json = halyn_core::json;
namespace tr = halyn_auth::token_request;
using halyn_core::SecretText;
using state::ActiveCredentials;

bool expires_soon(std::uint64_t expires_at) {
  return expires_at != 0 && expires_at <= saturating::add(halyn_core::unix_seconds(), kExpiryMarginSeconds);
}

std::chrono::seconds whole_seconds_between(halyn_core::MonotonicClock::time_point from,
                                           halyn_core::MonotonicClock::time_point to) {
  if (to <= from) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

struct CachedOstrelCredential {
  ResolvedOstrelCredential credential;
  halyn_core::MonotonicClock::time_point cached_at;
};

struct ProactiveRefreshFailure {
  BearerKey credential_key;
  halyn_core::MonotonicClock::time_point failed_at;
};

std::mutex& cache_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::optional<CachedOstrelCredential>& access_token_cache() {
  static auto* cache = new std::optional<CachedOstrelCredential>();
  return *cache;
}
std::mutex& failure_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::optional<ProactiveRefreshFailure>& proactive_refresh_failure() {
  static auto* failure = new std::optional<ProactiveRefreshFailure>();
  return *failure;
}

void append_length_prefixed(std::string& out, std::string_view bytes) {
  std::uint64_t length = bytes.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out.append(bytes);
}

void report_reactive(const RefreshGrantError& e) {
  if (e.transient) {
    halyn_auth::detail::report_line(fmt::format(
        "reactive Ostrel token refresh is temporarily unavailable; retaining retry/backoff behavior ({})", e.message));
  } else {
    halyn_auth::detail::report_line(
        fmt::format("reactive Ostrel token refresh was rejected — re-run `halyn auth login` ({})", e.message));
  }
}

CredentialReadCompletion signed_out_for(bool rejected) {
  if (rejected) return SignedOutAfterRejection{};
  return SignedOut{};
}

CredentialReadError worker_failed(std::string_view text, std::string_view reason) {
  return halyn_core::make_error(CredentialReadErrc::unreadable, fmt::format("{}: {}", text, reason));
}

// Steps 5 to 16 of a resolution: both refresh locks are held.
boost::asio::awaitable<CredentialReadResult> resolve_with_refresh_locks(CredentialReadMode mode,
                                                                        CredentialSources sources,
                                                                        std::chrono::milliseconds timeout) {
  const bool reactive_mode = mode.kind == CredentialReadModeKind::after_rejection;
  auto read = co_await active_state_for_credential_resolution(sources);
  if (!read) co_return std::unexpected(read.error());
  if (!*read) co_return signed_out_for(reactive_mode);
  const ActiveCredentials active = std::move(**read);
  const ResolvedOstrelCredential resolved = resolved_from_active(active);

  bool rejected = false;
  if (reactive_mode) {
    if (rejected_bearer_key(active.access_token.reveal()) != mode.key) {
      // Already renewed by someone else: the stored token is another one.
      store_resolved_credential(resolved, *sources.clock);
      co_return Resolved{resolved};
    }
    rejected = true;
  }
  const bool renewal = mode.kind == CredentialReadModeKind::refresh;
  const bool expiring = expires_soon(active.expires_at);
  if (!renewal && !expiring && !rejected) {
    store_resolved_credential(resolved, *sources.clock);
    co_return Resolved{resolved};
  }
  if (!active.refresh_token) {
    if (!renewal && !rejected) co_return Resolved{resolved};
    halyn_auth::detail::report_line("reactive Ostrel refresh: no refresh token stored — run `halyn auth login`");
    if (rejected) co_return SignInExpired{active.expires_at};
    co_return SignedOut{};
  }
  if ((mode.kind == CredentialReadModeKind::cached || rejected) &&
      proactive_refresh_is_suppressed(active, sources.clock->now())) {
    if (rejected) co_return RefreshDeferred{};
    co_return Resolved{resolved};
  }

  state::RefreshCas cas = refresh_cas(active);
  std::optional<std::string> org = tr::token_org_hint(active.access_token.reveal());
  auto grant = co_await refresh_grant_for_organization(active.api_base, *active.refresh_token, std::move(org), timeout);
  if (!grant) {
    RefreshGrantError failure = std::move(grant.error());
    failure.message = tr::redact_tokens(std::move(failure.message), {active.access_token.reveal()});
    if (renewal) {
      report_reactive(failure);
      co_return SignedOut{};
    }
    record_proactive_refresh_failure(active, sources.clock->now());
    if (rejected) {
      report_reactive(failure);
      if (failure.transient) co_return RefreshDeferred{};
      co_return SignInExpired{active.expires_at};
    }
    halyn_auth::detail::report_line(fmt::format(
        "proactive Ostrel token refresh failed; using stored token (it may 401 — re-run `halyn auth login`) ({})",
        failure.message));
    co_return Resolved{resolved};
  }

  const std::optional<std::uint64_t> new_expiry =
      grant->expires_in ? std::optional(saturating::add(halyn_core::unix_seconds(), *grant->expires_in)) : std::nullopt;
  ResolvedOstrelCredential refreshed;
  refreshed.access_token = grant->access_token;
  refreshed.api_base = std::string(halyn_core::without_trailing_slashes(active.api_base));
  refreshed.expires_at = new_expiry.value_or(0);
  state::RefreshedTokens tokens;
  tokens.expires_at = new_expiry;
  tokens.access_token = grant->access_token;
  tokens.api_base = refreshed.api_base;
  tokens.refresh_token = grant->refresh_token;
  tokens.advance_generation = false;
  auto committed = co_await commit_refreshed_credentials(std::move(cas), std::move(tokens), sources);
  invalidate_access_token_cache();
  if (!committed) {
    if (renewal || rejected) {
      if (rejected) record_proactive_refresh_failure(active, sources.clock->now());
      co_return halyn_core::fail(CredentialReadErrc::unreadable,
                                 fmt::format("reactive Ostrel refresh commit failed: {}", committed.error()));
    }
    record_proactive_refresh_failure(active, sources.clock->now());
    halyn_auth::detail::report_line(fmt::format(
        "refreshed Ostrel token could not be committed; using current token ({})", committed.error()));
    co_return Resolved{resolved};
  }
  clear_proactive_refresh_failure(active);
  switch (*committed) {
    case state::CasOutcome::committed:
      store_resolved_credential(refreshed, *sources.clock);
      co_return Resolved{refreshed};
    case state::CasOutcome::committed_detached: co_return Resolved{refreshed};
    case state::CasOutcome::stale: break;
  }
  // Another process renewed first: what is stored now wins.
  auto reread = co_await active_state_for_credential_resolution(sources);
  if (!reread) co_return std::unexpected(reread.error());
  if (!*reread) co_return signed_out_for(rejected);
  const ResolvedOstrelCredential current = resolved_from_active(**reread);
  store_resolved_credential(current, *sources.clock);
  co_return Resolved{current};
}

}  // namespace

CredentialSources system_credential_sources() {
  CredentialSources sources;
  sources.secrets = &halyn_secrets::system_secret_store();
  sources.fs = &halyn_core::default_file_system();
  sources.clock = &halyn_core::steady_clock_source();
  return sources;
}

boost::asio::awaitable<halyn_core::Result<RefreshGrant, RefreshGrantError>> refresh_grant_for_organization(
    std::string api_base, SecretText refresh_token, std::optional<std::string> org, std::chrono::milliseconds timeout) {
  const std::string url = fmt::format("{}/connect/token", halyn_core::without_trailing_slashes(api_base));
  auto redacted = [&refresh_token](std::string text) {
    return tr::redact_tokens(std::move(text), {refresh_token.reveal()});
  };
  if (auto allowed = tr::check_refresh_token_destination(url, kGrantLabel); !allowed) {
    co_return std::unexpected(RefreshGrantError{true, allowed.error().message});
  }
  std::vector<std::pair<std::string_view, std::string_view>> fields = {{"grant_type", "refresh_token"},
                                                                        {"refresh_token", refresh_token.reveal()}};
  if (org) fields.emplace_back("organization_id", *org);
  std::string body = tr::form_body(fields);
  std::string label(kGrantLabel);
  auto answer = co_await tr::post_token_form_with_timeout(url, std::move(body), timeout, std::move(label));
  if (!answer) co_return std::unexpected(RefreshGrantError{true, redacted(answer.error().message)});
  if (answer->status < 200 || answer->status > 299) {
    const bool refused = tr::refresh_token_was_rejected(static_cast<std::uint16_t>(answer->status), answer->body);
    std::string message =
        redacted(fmt::format("refresh Ostrel token: HTTP {}: {}", halyn_http::status_text(answer->status), answer->body));
    co_return std::unexpected(RefreshGrantError{!refused, std::move(message)});
  }
  auto parsed = tr::read_token_grant(answer->body);
  if (!parsed || !parsed->access_token) {
    const std::string fault = parsed ? std::string("missing field `access_token`") : parsed.error().message;
    std::string message = redacted(fmt::format("parse Ostrel token response: {}", fault));
    co_return std::unexpected(RefreshGrantError{true, std::move(message)});
  }
  RefreshGrant grant;
  grant.access_token = std::move(*parsed->access_token);
  grant.refresh_token = std::move(parsed->refresh_token);
  grant.expires_in = parsed->expires_in;
  co_return grant;
}

boost::asio::awaitable<CredentialReadResult> resolve_credential_once(CredentialReadMode mode,
                                                                     CredentialSources sources,
                                                                     std::chrono::milliseconds timeout) {
  if (auto override_token = halyn_core::env_text(kAccessTokenEnvVar); override_token && !override_token->empty()) {
    if (mode.kind == CredentialReadModeKind::refresh) co_return SignedOut{};
    if (mode.kind == CredentialReadModeKind::after_rejection && mode.key == rejected_bearer_key(*override_token)) {
      co_return OverrideRejected{};
    }
    auto base = halyn_core::env_text(std::string(kApiBaseEnvVar).c_str());
    const std::string_view chosen = base && !halyn_core::trim_whitespace(*base).empty() ? *base : kDefaultApiBase;
    ResolvedOstrelCredential overridden;
    overridden.access_token = SecretText(std::move(*override_token));
    overridden.api_base = std::string(halyn_core::without_trailing_slashes(chosen));
    co_return Resolved{overridden};
  }
  if (mode.kind == CredentialReadModeKind::cached) {
    if (auto cached = cached_credential(*sources.clock)) co_return Resolved{*cached};
  }

  auto guard = co_await state::lock_auth_state_queue(tr::refresh_guard(), state::kLockTimeout);
  if (!guard) co_return halyn_core::fail(CredentialReadErrc::unreadable, guard.error().message);
  auto refresh_lock = co_await halyn_auth::detail::acquire_refresh_lock(*sources.fs);
  if (!refresh_lock) co_return halyn_core::fail(CredentialReadErrc::unreadable, refresh_lock.error());
  // Both locks are released when this returns: the lock file first (it was
  // declared last), then the guard.
  co_return co_await resolve_with_refresh_locks(mode, sources, timeout);
}

boost::asio::awaitable<CredentialReadResult> resolve_credential_once_with_clock_and_timeout(
    CredentialReadMode mode, halyn_core::MonotonicClock& clock, std::chrono::milliseconds timeout) {
  CredentialSources sources = system_credential_sources();
  sources.clock = &clock;
  co_return co_await resolve_credential_once(mode, sources, timeout);
}

boost::asio::awaitable<CredentialReadResult> SystemCredentialReader::read(CredentialReadMode mode) {
  co_return co_await resolve_credential_once_with_clock_and_timeout(mode, halyn_core::steady_clock_source(),
                                                                    kGrantTimeout);
}

const CredentialReadCoordinator& process_coordinator() {
  static const auto* coordinator = new CredentialReadCoordinator(std::make_shared<SystemCredentialReader>());
  return *coordinator;
}

boost::asio::awaitable<halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>>
resolve_credential(const CredentialReadCoordinator& coordinator, bool force_refresh) {
  CredentialReadRequest request;
  if (force_refresh) {
    request.mode = CredentialReadMode::fresh();
    request.explicit_retry = true;
    request.forced_generation = coordinator.take_forced_ticket();
  }
  HALYN_CO_ASSIGN_OR_RETURN(auto result, co_await coordinator.resolve_for(request));
  if (auto* resolved = std::get_if<Resolved>(&result)) co_return std::optional(std::move(resolved->credential));
  co_return std::optional<ResolvedOstrelCredential>();
}

boost::asio::awaitable<halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>>
resolve_credential(bool force_refresh) {
  co_return co_await resolve_credential(process_coordinator(), force_refresh);
}

boost::asio::awaitable<CredentialReadResult> refresh_credential_after_rejection(
    const CredentialReadCoordinator& coordinator, std::string_view bearer) {
  CredentialReadRequest request;
  request.mode = CredentialReadMode::after_rejection(rejected_bearer_key(bearer));
  request.reactive_generation = coordinator.take_reactive_ticket();
  co_return co_await coordinator.resolve_for(request);
}

boost::asio::awaitable<CredentialReadResult> refresh_credential_after_rejection(std::string_view bearer) {
  co_return co_await refresh_credential_after_rejection(process_coordinator(), bearer);
}

std::optional<ResolvedOstrelCredential> cached_credential(const halyn_core::MonotonicClock& clock) {
  std::lock_guard lock(cache_mutex());
  const auto& entry = access_token_cache();
  if (!entry) return std::nullopt;
  if (whole_seconds_between(entry->cached_at, clock.now()) >= kCacheLifetime) return std::nullopt;
  const std::uint64_t expires_at = entry->credential.expires_at;
  if (expires_at != 0 && saturating::add(halyn_core::unix_seconds(), kExpiryMarginSeconds) >= expires_at) {
    return std::nullopt;
  }
  return entry->credential;
}

void store_resolved_credential(const ResolvedOstrelCredential& resolved, const halyn_core::MonotonicClock& clock) {
  CachedOstrelCredential entry{resolved, clock.now()};
  std::lock_guard lock(cache_mutex());
  access_token_cache() = std::move(entry);
}

void invalidate_access_token_cache() {
  std::optional<CachedOstrelCredential> dropped;
  std::lock_guard lock(cache_mutex());
  dropped.swap(access_token_cache());
}

ResolvedOstrelCredential resolved_from_active(const ActiveCredentials& active) {
  ResolvedOstrelCredential out;
  out.access_token = active.access_token;
  out.api_base = std::string(halyn_core::without_trailing_slashes(active.api_base));
  out.expires_at = active.expires_at;
  return out;
}

state::RefreshCas refresh_cas(const ActiveCredentials& active) {
  state::RefreshCas cas;
  cas.account_id = active.account_id;
  cas.access_token = active.access_token;
  cas.refresh_token = active.refresh_token;
  return cas;
}

BearerKey proactive_refresh_credential_key(const ActiveCredentials& active) {
  SecretText material;
  std::string bytes;
  append_length_prefixed(bytes, active.account_id);
  append_length_prefixed(bytes, active.access_token.reveal());
  append_length_prefixed(bytes, active.refresh_token ? std::string_view(active.refresh_token->reveal()) : "");
  append_length_prefixed(bytes, active.api_base);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((active.expires_at >> (8 * i)) & 0xFF));
  // Held as a secret from here so that its bytes are wiped afterwards.
  material = SecretText(std::move(bytes));
  return halyn_proto::canonical::sha256_digest(material.reveal());
}

void record_proactive_refresh_failure(const ActiveCredentials& active, halyn_core::MonotonicClock::time_point now) {
  ProactiveRefreshFailure failure{proactive_refresh_credential_key(active), now};
  std::lock_guard lock(failure_mutex());
  proactive_refresh_failure() = failure;
}

bool proactive_refresh_is_suppressed(const ActiveCredentials& active, halyn_core::MonotonicClock::time_point now) {
  const BearerKey key = proactive_refresh_credential_key(active);
  std::lock_guard lock(failure_mutex());
  auto& record = proactive_refresh_failure();
  if (!record) return false;
  if (whole_seconds_between(record->failed_at, now) < kRenewalBackoff) return record->credential_key == key;
  record.reset();
  return false;
}

void clear_proactive_refresh_failure(const ActiveCredentials& active) {
  const BearerKey key = proactive_refresh_credential_key(active);
  std::lock_guard lock(failure_mutex());
  auto& record = proactive_refresh_failure();
  if (record && record->credential_key == key) record.reset();
}

void refresh_authority_hint_after_read(const state::AuthStateV2& state, halyn_core::FileSystem& fs) {
  auto published = authority_hint::publish_for_state(state, fs);
  if (published) return;
  halyn_auth::detail::report_line(fmt::format(
      "authoritative credential read succeeded but its passive hint could not be refreshed ({})",
      published.error().message));
  if (auto degraded = authority_hint::degrade_to_unknown(fs); !degraded) {
    halyn_auth::detail::report_line(
        fmt::format("credential authority hint could not be degraded after read ({})", degraded.error().message));
  }
}

boost::asio::awaitable<halyn_core::Result<std::optional<ActiveCredentials>, CredentialReadError>>
active_state_for_credential_resolution(CredentialSources sources) {
  using Answer = halyn_core::Result<std::optional<ActiveCredentials>, CredentialReadError>;
  auto queued = co_await state::lock_auth_state_queue(AUTH_STATE_MUTEX, state::kLockTimeout);
  if (!queued) co_return halyn_core::fail(CredentialReadErrc::timed_out, queued.error().message);
  const halyn_core::AsyncMutex::Guard guard = std::move(*queued);
  auto work = [&sources]() -> Answer {
    HALYN_ASSIGN_OR_RETURN(state::ProcessAuthLock lock, state::ProcessAuthLock::acquire(*sources.fs));
    auto text = halyn_secrets::read_via_operator_broker_or_keychain(
        halyn_secrets::SecretRef::with_default_service(std::string(state::kAuthStateKey)), *sources.secrets);
    std::optional<state::AuthStateV2> snapshot;
    if (text) {
      ReadOnceAuthStateStore once(std::move(*text));
      HALYN_ASSIGN_OR_RETURN(snapshot, state::StateCoordinator(once).read_published_snapshot());
    } else if (text.error().kind == halyn_secrets::SecretErrc::not_found) {
      state::SecretAuthStateStore store(*sources.secrets, *sources.fs);
      HALYN_ASSIGN_OR_RETURN(snapshot, state::StateCoordinator(store).read_snapshot());
    } else {
      return std::unexpected(wrap_error(std::type_identity<CredentialReadErrc>{}, text.error()));
    }
    if (!snapshot) return std::optional<ActiveCredentials>();
    refresh_authority_hint_after_read(*snapshot, *sources.fs);
    return std::move(snapshot->active);
  };
  std::optional<Answer> answer;
  std::string worker_error;
  try {
    answer.emplace(co_await halyn_core::run_blocking(std::move(work)));
  } catch (const std::exception& error) {
    worker_error = error.what();
  }
  if (!answer) co_return std::unexpected(worker_failed("Ostrel credential worker failed", worker_error));
  co_return std::move(*answer);
}

boost::asio::awaitable<halyn_core::Result<state::CasOutcome, std::string>> commit_refreshed_credentials(
    state::RefreshCas cas, state::RefreshedTokens tokens, CredentialSources sources) {
  state::SecretAuthStateStore store(*sources.secrets, *sources.fs);
  state::StateOperation<state::CasOutcome> operation = [&cas, &tokens](state::StateCoordinator& coordinator) {
    return coordinator.commit_refresh(cas, tokens);
  };
  state::detail::LockedStateOptions options;
  options.queue = &AUTH_STATE_MUTEX;
  options.store = &store;
  options.fs = sources.fs;
  options.lock_path = state::state_lock_path();
  auto outcome = co_await state::detail::with_locked_state(std::move(operation), std::move(options));
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  co_return *outcome;
}

namespace detail {

void forget_proactive_refresh_failure() {
  std::lock_guard lock(failure_mutex());
  proactive_refresh_failure().reset();
}

}  // namespace detail

}  // namespace halyn_auth::credential_read
