// The coding-agent provider's sign-in credential (an OpenAI Codex account):
// its stored form, the account identity its access token carries, and its
// renewal with the provider's refresh-token grant.
//
// The credential is one item of the secret store, "HALYN_OPENAI_CODEX_OAUTH"
// of the default service, held as compact JSON. Reads and existence checks
// go through the operator-broker-or-keychain lookups of
// halyn/secrets/lookup.hpp, writes through `SecretStore::put_json`. The
// model registry only asks whether the item exists
// (`codex_credential_present_without_reading_it`): that runs the store's
// existence check alone, which never reads the value, so no Keychain prompt
// appears for it. A stored value that is not a credential is a failure and is
// never replaced by a guess.
//
// A renewal must never put older tokens over newer ones. Processes that
// renew the same credential take the lock file
// "openai-codex-oauth.refresh.lock" in the state root for the whole renewal
// (inside the caller's `CODEX_REFRESH_LOCK`), re-read the stored credential
// under it, send nothing when another process already rotated the refresh
// token, and write only while the stored refresh token is still the one they
// sent (a writer that takes no lock, such as a new sign-in, wins). A
// refresh token is sent only over https, or over plain http to this machine.
//
// Tokens are `SecretText` from the moment they are read; they are revealed
// only in the form body that sends a refresh token and by the caller that
// puts the access token in a request header. Failures are texts without
// token values.
//
// Thread-safety: every function may be called from any thread at once. The
// store functions block on the secret store's tool: asynchronous callers run
// them through `halyn_core::run_blocking` (the refresh does).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state_lock.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::codex {

// The item of the default service that holds the credential.
inline constexpr std::string_view kCodexCredentialKey = halyn_secrets::kCodexOAuthKey;

// The provider's values, fixed per deployment. These are PLACEHOLDERS that
// this tree ships with: a deployment must fill in the provider's own claim
// namespaces (two URL-shaped member names of the access token's payload) and
// its four-character client-id prefix before the credential can be used
// against the real provider.
inline constexpr std::string_view kProfileClaimNamespace = "https://issuer.invalid/profile";
inline constexpr std::string_view kAuthClaimNamespace = "https://issuer.invalid/auth";
inline constexpr std::string_view kClientIdPrefix = "XXXX";
// The OAuth client identifier sent with every refresh: the prefix, then this.
inline constexpr std::string_view kClientIdSuffix = "Qv4tRw8NpLs2YkHd6JmXc3Bz";
std::string client_id();

// The token endpoint under the caller's issuer base URL.
inline constexpr std::string_view kTokenPath = "/oauth/token";
inline constexpr std::chrono::milliseconds kRefreshTimeout{30000};
inline constexpr std::string_view kRefreshLabel = "refresh OpenAI Codex token";
// In `halyn_home::root_or_relative()`, beside the maker account's lock files.
inline constexpr std::string_view kRefreshLockFileName = "openai-codex-oauth.refresh.lock";
std::filesystem::path refresh_lock_path();

enum class CodexErrc {
  secret_store,     // the store's display text
  keychain_locked,  // the store said the login keychain is locked
  missing_fields,   // the exchange ("token refresh")
  no_account_id,
  refresh_lock,     // the lock file's text
};

constexpr std::string_view error_format(CodexErrc e) {
  switch (e) {
    case CodexErrc::secret_store: return "{}";
    case CodexErrc::keychain_locked: return "The login keychain is locked. Unlock the login keychain, then retry.";
    case CodexErrc::missing_fields: return "OpenAI Codex {} response missing fields";
    case CodexErrc::no_account_id: return "OpenAI Codex sign-in returned no ChatGPT account id";
    case CodexErrc::refresh_lock: return "{}";
  }
  return "";
}

// A store failure keeps the class of its cause (see `wrap_error`).
constexpr halyn_core::FailureClass failure_class(CodexErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case CodexErrc::secret_store: return FailureClass::internal;
    case CodexErrc::keychain_locked: return FailureClass::unavailable;
    case CodexErrc::missing_fields: return FailureClass::unavailable;
    case CodexErrc::no_account_id: return FailureClass::unauthenticated;
    case CodexErrc::refresh_lock: return FailureClass::unavailable;
  }
  return FailureClass::internal;
}

using CodexError = halyn_core::Error<CodexErrc>;

// A store failure as this module reports it: `keychain_locked` for an
// `unavailable` failure whose text, ASCII letters lower-cased, holds
// "locked" (the macOS keychain's and the Secret Service's locked texts both
// do); otherwise `secret_store` with the failure's display text. The cause's
// class is kept either way.
CodexError wrap_error(std::type_identity<CodexErrc>, const halyn_secrets::SecretError& e);

// The text of `wrap_error(e)`.
std::string codex_secret_error_message(const halyn_secrets::SecretError& e);

// How a renewal ended when it gave no new tokens: the provider refused the
// refresh token for good (sign in again), or anything else went wrong.
enum class CodexRefreshErrc { revoked, failed };

constexpr std::string_view error_format(CodexRefreshErrc e) {
  switch (e) {
    case CodexRefreshErrc::revoked: return "OpenAI Codex refresh token was refused: {}";
    case CodexRefreshErrc::failed: return "OpenAI Codex token refresh failed: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CodexRefreshErrc e) {
  return e == CodexRefreshErrc::revoked ? halyn_core::FailureClass::unauthenticated
                                        : halyn_core::FailureClass::unavailable;
}

using CodexRefreshError = halyn_core::Error<CodexRefreshErrc>;

// The stored credential. Written in member order, "email" as null when none
// and "needs_sign_in" always; read from an object (other members ignored, a
// member given twice refused) or from an array of the values in member order
// (the first five required).
struct CodexCredential {
  halyn_core::SecretText access_token;  // a JSON Web Token
  halyn_core::SecretText refresh_token;
  std::uint64_t expires_at = 0;  // of the access token, seconds since the Unix epoch
  std::string account_id;        // the ChatGPT account id
  std::optional<std::string> email;
  // The provider refused the refresh token: the user must sign in again. A
  // marked credential is still loaded; acting on the mark is the caller's.
  bool needs_sign_in = false;

  friend bool operator==(const CodexCredential&, const CodexCredential&) = default;
};

const halyn_core::json::Record<CodexCredential>& json_record(std::type_identity<CodexCredential>);

// A token endpoint's grant.
struct CodexTokens {
  halyn_core::SecretText access_token;
  halyn_core::SecretText refresh_token;
  std::uint64_t expires_in = 0;  // seconds

  friend bool operator==(const CodexTokens&, const CodexTokens&) = default;
};

// What a request to the provider carries: the access token and the account.
struct CodexAccess {
  halyn_core::SecretText access_token;
  std::string account_id;

  friend bool operator==(const CodexAccess&, const CodexAccess&) = default;
};

// The credential's reference: `kCodexCredentialKey` of the default service.
halyn_secrets::SecretRef codex_credential_ref();

// The stored credential; none when nothing is stored. A value that does not
// read as a credential fails with "stored value is not valid JSON: secret
// item HALYN_OPENAI_CODEX_OAUTH" (the reader's detail, which could quote a
// token, left out).
halyn_core::Result<std::optional<CodexCredential>, CodexError> load_codex_credential(
    halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

halyn_core::Result<void, CodexError> save_codex_credential(
    const CodexCredential& credential, halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

// Whether the item exists, by the store's existence check (the value is not
// read).
halyn_core::Result<bool, CodexError> codex_credential_exists(
    halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

// `codex_credential_exists`, with every failure answered as false.
bool codex_credential_present_without_reading_it(
    halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

// The JSON value of a token's payload: exactly three "."-separated pieces,
// the middle one without trailing "=" decoded as strict unpadded base64url;
// none otherwise. No signature is checked: the claims label the credential,
// they grant nothing.
std::optional<halyn_core::json::Json> jwt_claims(std::string_view token);

// The account's e-mail: the profile namespace's "email" when that is a
// string, else the top-level "email" when that is a string; none when the
// one chosen is empty (an empty one in the namespace does not fall through).
std::optional<std::string> codex_email_from_access_token(std::string_view token);
// The auth namespace's "chatgpt_account_id" when it is a non-empty string.
std::optional<std::string> codex_account_id_from_access_token(std::string_view token);

// The grant in `body`: "access_token" and "refresh_token" non-empty strings
// and "expires_in" a non-negative integer (3600.5 is not one). Anything else,
// an unreadable body included, fails with "OpenAI Codex {context} response
// missing fields".
halyn_core::Result<CodexTokens, CodexError> parse_codex_tokens(std::string_view body, std::string_view context);

// Whether an error answer says the refresh token is gone for good: its
// "error" text, or the "code" text of its "error" object, is one of
// "invalid_grant", "refresh_token_reused", "refresh_token_expired",
// "refresh_token_invalidated".
bool refresh_error_is_revocation(std::string_view body);

// The account a grant's access token names, with the e-mail it gives; when
// the token names none, `fallback` (the current account id and e-mail);
// without one, "OpenAI Codex sign-in returned no ChatGPT account id".
// `expires_at` is `now` + `expires_in`, at most the largest value.
struct CodexIdentity {
  std::string account_id;
  std::optional<std::string> email;
};
halyn_core::Result<CodexCredential, CodexError> codex_credential_from_tokens_with_identity(
    const CodexTokens& tokens, std::uint64_t now, const std::optional<CodexIdentity>& fallback);

// Seconds since the Unix epoch; 0 before it.
std::uint64_t unix_now();

// Renews `current` (the credential the caller loaded) at `issuer` (the
// provider's OAuth issuer base URL; trailing "/" removed, "/oauth/token"
// added) and saves the outcome, under the lock file. `now` is `unix_now()`.
//
// The answer is what a request should carry now, or none when no usable
// credential remains:
// - stored refresh token no longer `current`'s (another process renewed, or
//   the credential was removed): nothing is sent; the stored credential's
//   access when it is unmarked and unexpired at `now`, else none;
// - new tokens: saved, and their access;
// - the refresh token refused for good: `current` saved marked
//   `needs_sign_in`, and none;
// - any other failure (a refused destination, a network failure, another
//   status, an unreadable grant): nothing written; `current`'s access when
//   `keep_current_when_unexpired` and `now` < its expiry, else none.
// A save happens only while the stored refresh token is still `current`'s;
// otherwise the store is left alone and the stored credential answers as
// above. Failures: the lock's text, a store failure, or the identity
// failure of `codex_credential_from_tokens_with_identity`.
//
// Callers hold `CODEX_REFRESH_LOCK` around it.
boost::asio::awaitable<halyn_core::Result<std::optional<CodexAccess>, CodexError>> refresh_codex_credential(
    std::string issuer, CodexCredential current, std::uint64_t now, bool keep_current_when_unexpired);

// Held by callers around a refresh, so that one refresh of this credential
// runs at a time in the process; never destroyed.
inline halyn_core::AsyncMutex& CODEX_REFRESH_LOCK = *new halyn_core::AsyncMutex();

namespace detail {

// What a refresh works with; every member must outlive the call.
struct RefreshOptions {
  halyn_secrets::SecretStore* store = nullptr;  // system_secret_store() when null
  halyn_core::FileSystem* fs = nullptr;         // default_file_system() when null
  std::filesystem::path lock_path;              // refresh_lock_path() when empty
  std::chrono::milliseconds lock_wait = state::kLockTimeout;
  std::chrono::milliseconds request_timeout = kRefreshTimeout;
};

boost::asio::awaitable<halyn_core::Result<std::optional<CodexAccess>, CodexError>> refresh_codex_credential(
    std::string issuer, CodexCredential current, std::uint64_t now, bool keep_current_when_unexpired,
    RefreshOptions options);

// A token endpoint's answer as a grant, or why it gave none: `revoked` for
// 400 or 401 with a revocation code, `failed` for any other status that is
// not 2xx or an unreadable 2xx grant.
halyn_core::Result<CodexTokens, CodexRefreshError> refresh_outcome(const token_request::TokenResponse& response);

}  // namespace detail

}  // namespace halyn_auth::codex
