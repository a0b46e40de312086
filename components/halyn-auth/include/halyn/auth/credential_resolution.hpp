// The maker credential for callers: the reader behind the process's read
// coordinator, and the entry points the rest of the program asks through.
//
// One resolution (`resolve_credential_once`) decides, in order, between the
// environment's override (`OSTREL_ACCESS_TOKEN`), a short in-process cache
// (30 s, and never for a token within 120 s of its expiry), the stored
// credentials of the active account (read from the secret store under the
// auth locks), a proactive renewal of a token about to expire, and a
// reactive renewal after the maker API rejected a bearer. A renewal is the
// refresh-token grant against "{api_base}/connect/token", committed with a
// compare-and-set, so a process that lost the race to another one adopts
// what is stored rather than overwriting newer tokens. After a failed
// renewal the same credentials are not renewed again for 30 s (the back-off
// record, keyed by `proactive_refresh_credential_key`).
//
// Renewal problems are one line each on standard error ("halyn-auth: ..."),
// never with a token in it: texts built from a token endpoint's answer have
// the refresh token sent and the stored access token replaced by
// "[REDACTED]". A refresh token is sent only over https or to this machine.
//
// Locks, outermost first: the process-wide refresh guard (shared with work-
// context renewals), the inter-process refresh lock, then around each state
// read and commit the auth-state queue and the state lock file. Blocking
// work runs on the blocking pool.
//
// Thread-safety: every function from any thread; the cache and the back-off
// record are process-wide, each behind a mutex held only for copying.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/credential_read.hpp"
#include "halyn/auth/state.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::credential_read {

// An entry of the cache is used while fewer whole seconds than this have
// passed since it was stored.
inline constexpr std::chrono::seconds kCacheLifetime{30};
// A token expires "soon" when its expiry is at most this far away.
inline constexpr std::uint64_t kExpiryMarginSeconds = 120;
// How long a failed renewal of the same credentials suppresses the next.
inline constexpr std::chrono::seconds kRenewalBackoff{30};
// The grant request's limit when the process coordinator runs a resolution.
inline constexpr std::chrono::milliseconds kGrantTimeout{30000};
inline constexpr std::string_view kGrantLabel = "refresh Ostrel token";
inline constexpr const char* kAccessTokenEnvVar = "OSTREL_ACCESS_TOKEN";

// Where a resolution reads and writes. Every member must outlive the calls.
struct CredentialSources {
  halyn_secrets::SecretStore* secrets = nullptr;
  halyn_core::FileSystem* fs = nullptr;
  halyn_core::MonotonicClock* clock = nullptr;
};

// The system secret store, the default file system, the steady clock.
CredentialSources system_credential_sources();

// A successful refresh-token grant.
struct RefreshGrant {
  halyn_core::SecretText access_token;
  std::optional<halyn_core::SecretText> refresh_token;  // rotated; none keeps the stored one
  std::optional<std::uint64_t> expires_in;
};

// A failed grant: `transient` is false only when the maker refused the
// refresh token itself.
struct RefreshGrantError {
  bool transient = true;
  std::string message;
};

// POSTs the refresh-token grant (with "organization_id" when `org` is given)
// to `api_base` + "/connect/token", refusing a destination that is neither
// https nor this machine before anything is sent.
boost::asio::awaitable<halyn_core::Result<RefreshGrant, RefreshGrantError>> refresh_grant_for_organization(
    std::string api_base, halyn_core::SecretText refresh_token, std::optional<std::string> org,
    std::chrono::milliseconds timeout);

// One resolution of `mode` over `sources`, the grant limited to `timeout`.
boost::asio::awaitable<CredentialReadResult> resolve_credential_once(CredentialReadMode mode,
                                                                     CredentialSources sources,
                                                                     std::chrono::milliseconds timeout);
// Over the system's sources, with `clock` for the back-off record and the
// cache.
boost::asio::awaitable<CredentialReadResult> resolve_credential_once_with_clock_and_timeout(
    CredentialReadMode mode, halyn_core::MonotonicClock& clock, std::chrono::milliseconds timeout);

// The reader of the process coordinator: a resolution over the system's
// sources with the 30 s grant limit.
class SystemCredentialReader final : public CredentialReader {
 public:
  boost::asio::awaitable<CredentialReadResult> read(CredentialReadMode mode) override;
};

// The process-wide coordinator over a `SystemCredentialReader`; created on
// first use, never destroyed.
const CredentialReadCoordinator& process_coordinator();

// The credential, or none for every completion but `Resolved`. Forced
// (`force_refresh`): a fresh read that lifts the cooldown.
boost::asio::awaitable<halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>>
resolve_credential(bool force_refresh);
boost::asio::awaitable<halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>>
resolve_credential(const CredentialReadCoordinator& coordinator, bool force_refresh);

// The service rejected `bearer`: another credential, or why there is none.
boost::asio::awaitable<CredentialReadResult> refresh_credential_after_rejection(std::string_view bearer);
boost::asio::awaitable<CredentialReadResult> refresh_credential_after_rejection(
    const CredentialReadCoordinator& coordinator, std::string_view bearer);

// The process cache.
std::optional<ResolvedOstrelCredential> cached_credential(
    const halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());
void store_resolved_credential(const ResolvedOstrelCredential& resolved,
                               const halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());
void invalidate_access_token_cache();

ResolvedOstrelCredential resolved_from_active(const state::ActiveCredentials& active);
state::RefreshCas refresh_cas(const state::ActiveCredentials& active);

// The back-off record. The key: SHA-256 over account id, access token,
// refresh token ("" when none) and API base, each as its byte length
// (unsigned 64-bit little-endian) then its bytes, then `expires_at`
// (unsigned 64-bit little-endian).
BearerKey proactive_refresh_credential_key(const state::ActiveCredentials& active);
void record_proactive_refresh_failure(const state::ActiveCredentials& active,
                                      halyn_core::MonotonicClock::time_point now);
bool proactive_refresh_is_suppressed(const state::ActiveCredentials& active,
                                     halyn_core::MonotonicClock::time_point now);
void clear_proactive_refresh_failure(const state::ActiveCredentials& active);

// The active account's credentials, read under the auth-state queue and the
// state lock file (none when no account is active).
boost::asio::awaitable<halyn_core::Result<std::optional<state::ActiveCredentials>, CredentialReadError>>
active_state_for_credential_resolution(CredentialSources sources);

// Publishes the passive hint for `state`; a failure is reported on standard
// error and degrades the hint, never failing the read.
void refresh_authority_hint_after_read(const state::AuthStateV2& state, halyn_core::FileSystem& fs);

// The compare-and-set commit of a renewal, under the auth-state queue and the
// state lock file; a failure as one text.
boost::asio::awaitable<halyn_core::Result<state::CasOutcome, std::string>> commit_refreshed_credentials(
    state::RefreshCas cas, state::RefreshedTokens tokens, CredentialSources sources);

namespace detail {
// Forgets the back-off record (tests start from an empty one).
void forget_proactive_refresh_failure();
}  // namespace detail

}  // namespace halyn_auth::credential_read
