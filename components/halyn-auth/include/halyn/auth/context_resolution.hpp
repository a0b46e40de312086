// The bearer credential of one work context: served from the auth state when
// a stored one is fresh, renewed otherwise.
//
// A stored credential is fresh while it has more than 120 s left; one that
// carries a bearer the service just rejected is never served. A renewal
// posts the account's refresh token (and the context's organisation) to
// "{api_base}/connect/token", checks that the bearer it gets really belongs
// to the context (its `sub` claim, and `active_org` for an organisation),
// and commits the rotated refresh token and the new credential in one
// compare-and-set: if another writer rotated the refresh token meanwhile,
// nothing is stored and the caller is told to retry. When the service denies
// the organisation membership, the context's stored credential is forgotten
// and a default work context equal to it is cleared (a "halyn: " line says
// so on standard error).
//
// Every renewal of the process holds the one refresh guard (shared with the
// maker credential) and the inter-process refresh lock, so two resolutions
// of one expired context send one request: the second finds what the first
// committed. A resolution runs on a task of its own, which finishes even when
// the caller stops waiting, so a renewal is never abandoned between the
// request and the commit. Texts never carry a token.
//
// Thread-safety: any thread, any number of resolutions at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/credential_read.hpp"
#include "halyn/auth/state.hpp"
#include "halyn/auth/state_lock.hpp"
#include "halyn/context/work_context.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::context {

enum class ContextCredentialErrc {
  invalid_context,     // the context's validation message
  signed_out,
  sign_in_required,
  membership_denied,
  renewal_failed,      // the request, refresh guard or refresh lock failure
  coordinator_failed,  // the auth-state queue, read, commit or forget failure
  invalid_response,    // an unusable renewal answer
  account_changed,
};

constexpr std::string_view error_format(ContextCredentialErrc e) {
  switch (e) {
    case ContextCredentialErrc::signed_out: return "this context's account is no longer signed in";
    case ContextCredentialErrc::sign_in_required: return "this context's account requires sign-in to renew credentials";
    case ContextCredentialErrc::membership_denied:
      return "membership in this context's organization was denied; other contexts remain available";
    case ContextCredentialErrc::account_changed: return "the account changed during context renewal; retry this context";
    case ContextCredentialErrc::invalid_context:
    case ContextCredentialErrc::renewal_failed:
    case ContextCredentialErrc::coordinator_failed:
    case ContextCredentialErrc::invalid_response: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ContextCredentialErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case ContextCredentialErrc::invalid_context: return FailureClass::invalid_input;
    case ContextCredentialErrc::signed_out:
    case ContextCredentialErrc::sign_in_required: return FailureClass::unauthenticated;
    case ContextCredentialErrc::membership_denied: return FailureClass::permission_denied;
    case ContextCredentialErrc::renewal_failed:
    case ContextCredentialErrc::coordinator_failed:
    case ContextCredentialErrc::invalid_response: return FailureClass::unavailable;
    case ContextCredentialErrc::account_changed: return FailureClass::conflict;
  }
  return FailureClass::internal;
}

using ContextCredentialError = halyn_core::Error<ContextCredentialErrc>;
using ContextCredentialResult =
    halyn_core::Result<credential_read::ResolvedOstrelCredential, ContextCredentialError>;

// A stored credential is served only with more than this left.
inline constexpr std::uint64_t kFreshnessMarginSeconds = 120;
inline constexpr std::chrono::milliseconds kRenewalTimeout{30000};
inline constexpr std::string_view kRenewalLabel = "renew organization credential";
inline constexpr std::string_view kDeniedReason = "membership was denied";
inline constexpr std::string_view kMembershipDeniedCode = "invalid_organization";

// Where a resolution reads and writes; every member must outlive the calls.
struct ContextSources {
  halyn_secrets::SecretStore* secrets = nullptr;
  halyn_core::FileSystem* fs = nullptr;
  std::chrono::milliseconds renewal_timeout = kRenewalTimeout;
  // The time of day that stored expiries are compared with and a grant's
  // lifetime is added to.
  const halyn_core::WallClock* wall_clock = &halyn_core::system_clock_source();
};

// The system secret store and the default file system.
ContextSources system_context_sources();

// Held for the whole of a renewal: the process's refresh guard and the
// inter-process refresh lock, released in that order.
class RefreshGuard {
 public:
  RefreshGuard(state::ProcessAuthLock lock, halyn_core::AsyncMutex::Guard guard)
      : lock_(std::move(lock)), guard_(std::move(guard)) {}

 private:
  // Members are destroyed in reverse: the guard first, then the lock file.
  state::ProcessAuthLock lock_;
  halyn_core::AsyncMutex::Guard guard_;
};

// The stored credential of `context` when it is fresh at `now` (seconds since
// the Unix epoch) and is not the `rejected` bearer; none under a tombstone.
std::optional<credential_read::ResolvedOstrelCredential> cached_from_state(
    const state::AuthStateV2& state, const halyn_context::WorkContext& context, std::uint64_t now,
    std::optional<std::string_view> rejected);

boost::asio::awaitable<ContextCredentialResult> resolve_context_credential(const halyn_context::WorkContext& context);

// As above, never serving `rejected` (the bearer the service just refused).
boost::asio::awaitable<ContextCredentialResult> resolve_owned(halyn_context::WorkContext context,
                                                              std::optional<halyn_core::SecretText> rejected);
boost::asio::awaitable<ContextCredentialResult> resolve_owned(halyn_context::WorkContext context,
                                                              std::optional<halyn_core::SecretText> rejected,
                                                              ContextSources sources);

}  // namespace halyn_auth::context
