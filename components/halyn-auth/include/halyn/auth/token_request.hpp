// The pieces every OAuth token request of this program shares: where the
// maker API lives (`api_base`), the form encoding, the one POST of a form with a total time-out, how a refused
// refresh token is recognised, the claims of a maker access token, the
// wall-clock seconds that expiries are written in, and the process-wide
// refresh guard.
//
// `post_token_form_with_timeout` builds an HTTP client of its own for each
// request (no connection is reused between renewals), trusts only the
// system's certificate authorities and follows no redirect: a 3xx comes back
// as a status. Every status is an answer here; the callers decide what a
// status means. Its body comes back as text, decoded by the answer's
// charset (halyn/http/body_text.hpp).
//
// A refresh token travels only over https, or over plain http to this
// machine (`check_refresh_token_destination`, asked before anything is
// sent). Texts built from a token endpoint's answer go through
// `redact_tokens` first, since a server may echo what it was sent.
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_auth::token_request {

enum class TokenRequestErrc {
  timed_out,          // label, whole milliseconds of the limit
  send_failed,        // label, the HTTP error
  client_failed,      // why the client could not be built
  read_failed,        // the HTTP error while the body came in
  cleartext_refused,  // label, the (redacted) URL
};

constexpr std::string_view error_format(TokenRequestErrc e) {
  switch (e) {
    case TokenRequestErrc::timed_out: return "{} timed out after {}ms";
    case TokenRequestErrc::send_failed: return "{}: {}";
    case TokenRequestErrc::client_failed: return "build Ostrel token client: {}";
    case TokenRequestErrc::read_failed: return "read Ostrel token response: {}";
    case TokenRequestErrc::cleartext_refused:
      return "{}: refusing to send a refresh token over unencrypted http to non-loopback URL {}; use https";
  }
  return "";
}

// Every failure of a token request may pass on a later try; a refused
// destination does not, whatever the try.
constexpr halyn_core::FailureClass failure_class(TokenRequestErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case TokenRequestErrc::timed_out: return FailureClass::deadline_exceeded;
    case TokenRequestErrc::send_failed:
    case TokenRequestErrc::read_failed: return FailureClass::unavailable;
    case TokenRequestErrc::client_failed: return FailureClass::internal;
    case TokenRequestErrc::cleartext_refused: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

using TokenRequestError = halyn_core::Error<TokenRequestErrc>;

// The answer of a token endpoint: any status, the body as text.
struct TokenResponse {
  int status = 0;
  std::string body;
};

// The maker API base, first match wins: `explicit_base` when given (even
// empty); `OSTREL_API_BASE` when set, UTF-8 and not blank (its value as set,
// untrimmed); the active account's API base in the published state (read
// without migration; any failure falls through); the built-in default.
// Every trailing "/" is removed. Never fails; may read the secret store.
std::string api_base(std::optional<std::string_view> explicit_base);
// As above, the state read through `store`.
std::string api_base(std::optional<std::string_view> explicit_base, state::AuthStateStore& store);

// The published auth state (none when nothing is stored), never importing
// the older layout; a failure as its display text.
halyn_core::Result<std::optional<state::AuthStateV2>, std::string> read_published_state_without_migration();
halyn_core::Result<std::optional<state::AuthStateV2>, std::string> read_published_state_without_migration(
    state::AuthStateStore& store);

// The members of a token endpoint's grant that this program reads; others
// are ignored, a member given twice is refused. Read in the reading mode for
// secret-bearing documents, so a fault never quotes a value.
struct TokenGrant {
  std::optional<halyn_core::SecretText> access_token;
  std::optional<halyn_core::SecretText> refresh_token;  // rotated; none keeps the stored one
  std::optional<std::uint64_t> expires_in;
};

halyn_core::Result<TokenGrant, halyn_core::json::JsonError> read_token_grant(std::string_view body);

// Percent-encoding of the UTF-8 bytes of `text`: the unreserved characters
// "A"-"Z", "a"-"z", "0"-"9", "-", ".", "_", "~" stay, every other byte is
// "%XX" in upper-case hexadecimal.
std::string urlencode(std::string_view text);

// "k1=v1&k2=v2" of the pairs in order, keys and values url-encoded; "" for
// no pair.
std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// The largest answer of a token endpoint that is read. A grant is a few
// kilobytes (two tokens and an expiry), an error a few hundred bytes; a body
// past this comes from a broken or hostile endpoint, and holding it would
// only grow the process.
inline constexpr std::uint64_t kMaxTokenAnswerBytes = std::uint64_t{4} << 20;

// POSTs `body` as "application/x-www-form-urlencoded" to `url`, connecting,
// sending and reading the whole answer within `timeout`; `label` names the
// request in failure texts ("refresh Ostrel token"). An answer over
// `kMaxTokenAnswerBytes` fails as `read_failed`, the cap named in its text.
boost::asio::awaitable<halyn_core::Result<TokenResponse, TokenRequestError>> post_token_form_with_timeout(
    std::string url, std::string body, std::chrono::milliseconds timeout, std::string label);

// Success when a refresh token may be sent to `url`: it is https, or its
// host is this machine (halyn_core::is_local_host). Otherwise
// `cleartext_refused`, to be answered before anything is sent.
halyn_core::Result<void, TokenRequestError> check_refresh_token_destination(std::string_view url,
                                                                            std::string_view label);

// Whether a token endpoint refused the refresh token itself (sign in again)
// rather than failing for a while: by the OAuth "error" member when the
// body is a JSON object with a string there ("invalid_grant" or
// "invalid_token"), else by the status (401 or 403).
bool refresh_token_was_rejected(std::uint16_t status, std::string_view body);

// The largest payload segment of a token that is decoded.
inline constexpr std::size_t kMaxClaimsSegmentBytes = 65'536;

// The JSON value in the second dot-separated segment of `token` (strict
// unpadded base64url), or none. The other segments are not looked at, and
// no signature is checked: the claims are hints, never proof.
std::optional<halyn_core::json::Json> token_claims(std::string_view token);

// The token's "active_org" claim when it is a string.
std::optional<std::string> token_org_hint(std::string_view token);

// `text` with every occurrence of each non-empty secret replaced by
// "[REDACTED]".
std::string redact_tokens(std::string text, std::initializer_list<std::string_view> secrets);

// The one process-wide guard that every renewal of a maker or work-context
// credential holds while it runs; it guards no data. Created on first use,
// never destroyed. Wait for it through the auth-state queue's timed wait.
halyn_core::AsyncMutex& refresh_guard();

}  // namespace halyn_auth::token_request
