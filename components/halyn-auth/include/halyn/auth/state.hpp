// The maker account's signed-in state: one JSON document, `AuthStateV2`,
// kept in the secret store under "OSTREL_AUTH_STATE_V2" and changed by
// several processes at once (see state_coordinator.hpp for who reads and
// writes it, state_lock.hpp for the locks around that).
//
// The document holds every signed-in account with its tokens, which account
// is active, the bearers issued per work context, and the records of a
// sign-in in progress (lease, completion, failure). `revision` counts
// committed mutations; `generation` counts sign-ins, and the sign-in records
// carry the generation they belong to.
//
// JSON form, per record in the order written (compact, members in this
// order). "default" members take their default only when absent (null is
// refused); optional members read absent and null alike.
//   AuthStateV2: schema (u8, required; only 2 is valid), revision, generation
//     (required), active (optional, omitted when none), accounts (default
//     empty, always written), contexts (default empty, written when not
//     empty), completion, login_lease, attempt_failure (optional, omitted when
//     none), tombstone (default false, always written).
//   ActiveCredentials: account_id (required), email, name (optional,
//     omitted), access_token (required), refresh_token (optional, omitted),
//     expires_at (default 0, always), api_base (required).
//   AuthCompletionRecord: attempt_id, generation (required), account_id,
//     session (optional, written as null when none).
//   LoginAttemptLease: attempt_id, revision, generation (required),
//     attempt_expires_at_unix_ms (default 0), worker_owner_id, worker_id,
//     worker_expires_at_unix_ms (optional, omitted).
//   StoredAttemptFailure: one flat object attempt_id, generation, error_code,
//     message, retryable, all required; it alone has no array form.
// Every record but StoredAttemptFailure also reads from the array of its
// member values in this order. Unknown members are skipped (the work
// context inside a context credential excepted); a member given twice, a
// number out of range or a value of the wrong type makes the document
// unreadable. Documents are read with `json::kSecretBearing`, so no reading
// fault quotes a value: a token may sit in the wrong member.
//
// Every access and refresh token is a `SecretText`.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/auth/context_credential.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_auth {

// Why a sign-in attempt failed.
struct AuthAttemptFailure {
  std::string error_code;
  std::string message;
  bool retryable = false;
  friend bool operator==(const AuthAttemptFailure&, const AuthAttemptFailure&) = default;
};

// The outcome of the last completed sign-in attempt.
struct AuthCompletionRecord {
  std::string attempt_id;
  std::uint64_t generation = 0;
  std::optional<std::string> account_id;
  std::optional<std::string> session;
  friend bool operator==(const AuthCompletionRecord&, const AuthCompletionRecord&) = default;
};

inline const auto& json_record(std::type_identity<AuthCompletionRecord>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AuthCompletionRecord> record("AuthCompletionRecord", {
      field("attempt_id", &AuthCompletionRecord::attempt_id),
      field("generation", &AuthCompletionRecord::generation),
      field("account_id", &AuthCompletionRecord::account_id).null_when_none(),
      field("session", &AuthCompletionRecord::session).null_when_none(),
  });
  return record;
}

// The sign-in attempt in progress. The three worker members are the
// worker's claim: all present or all absent (`validate` checks it).
struct LoginAttemptLease {
  std::string attempt_id;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  std::uint64_t attempt_expires_at_unix_ms = 0;
  std::optional<std::string> worker_owner_id;
  std::optional<std::string> worker_id;
  std::optional<std::uint64_t> worker_expires_at_unix_ms;
  friend bool operator==(const LoginAttemptLease&, const LoginAttemptLease&) = default;
};

inline const auto& json_record(std::type_identity<LoginAttemptLease>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LoginAttemptLease> record("LoginAttemptLease", {
      field("attempt_id", &LoginAttemptLease::attempt_id),
      field("revision", &LoginAttemptLease::revision),
      field("generation", &LoginAttemptLease::generation),
      field("attempt_expires_at_unix_ms", &LoginAttemptLease::attempt_expires_at_unix_ms).or_default(),
      field("worker_owner_id", &LoginAttemptLease::worker_owner_id),
      field("worker_id", &LoginAttemptLease::worker_id),
      field("worker_expires_at_unix_ms", &LoginAttemptLease::worker_expires_at_unix_ms),
  });
  return record;
}

}  // namespace halyn_auth

namespace halyn_auth::state {

// The secret key of the document (default service "halyn").
inline constexpr std::string_view kAuthStateKey = "OSTREL_AUTH_STATE_V2";
// The one schema this program reads and writes.
inline constexpr std::uint8_t kAuthStateSchema = 2;

enum class AuthStateErrc {
  lock_timeout,      // a lock not obtained within its time limit
  login_superseded,  // a sign-in attempt replaced by a newer one
  storage,           // a failing secret store or lock file
  invalid_state,     // a document that cannot be read, written or validated
};

constexpr std::string_view error_format(AuthStateErrc e) {
  switch (e) {
    case AuthStateErrc::lock_timeout: return "{}";
    case AuthStateErrc::login_superseded: return "Ostrel login superseded: {}";
    case AuthStateErrc::storage: return "{}";
    case AuthStateErrc::invalid_state: return "invalid Ostrel auth state: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(AuthStateErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case AuthStateErrc::lock_timeout: return FailureClass::deadline_exceeded;
    case AuthStateErrc::login_superseded: return FailureClass::conflict;
    case AuthStateErrc::storage: return FailureClass::unavailable;
    case AuthStateErrc::invalid_state: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

using AuthStateError = halyn_core::Error<AuthStateErrc>;

template <class T>
using AuthStateResult = halyn_core::Result<T, AuthStateError>;

// One account's credentials (the active account, and each `accounts` entry).
struct ActiveCredentials {
  std::string account_id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  halyn_core::SecretText access_token;
  std::optional<halyn_core::SecretText> refresh_token;
  // Seconds since the Unix epoch; 0 when none is known.
  std::uint64_t expires_at = 0;
  std::string api_base;
  friend bool operator==(const ActiveCredentials&, const ActiveCredentials&) = default;
};

inline const auto& json_record(std::type_identity<ActiveCredentials>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ActiveCredentials> record("ActiveCredentials", {
      field("account_id", &ActiveCredentials::account_id),
      field("email", &ActiveCredentials::email),
      field("name", &ActiveCredentials::name),
      field("access_token", &ActiveCredentials::access_token),
      field("refresh_token", &ActiveCredentials::refresh_token),
      field("expires_at", &ActiveCredentials::expires_at).or_default(),
      field("api_base", &ActiveCredentials::api_base),
  });
  return record;
}

// The failure of the last sign-in attempt; in JSON one flat object, the
// failure's members beside the attempt's own.
struct StoredAttemptFailure {
  std::string attempt_id;
  std::uint64_t generation = 0;
  AuthAttemptFailure failure;
  friend bool operator==(const StoredAttemptFailure&, const StoredAttemptFailure&) = default;
};

namespace detail {
// Reads and writes StoredAttemptFailure through its flat wire record.
struct StoredAttemptFailureCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, StoredAttemptFailure& out) const;
  void write(halyn_core::json::Writer& w, const StoredAttemptFailure& value) const;
};
}  // namespace detail

inline detail::StoredAttemptFailureCodec json_codec(std::type_identity<StoredAttemptFailure>) { return {}; }

struct AuthStateV2 {
  std::uint8_t schema = kAuthStateSchema;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  std::optional<ActiveCredentials> active;
  std::vector<ActiveCredentials> accounts;
  std::vector<context::ContextCredential> contexts;
  std::optional<AuthCompletionRecord> completion;
  std::optional<LoginAttemptLease> login_lease;
  std::optional<StoredAttemptFailure> attempt_failure;
  // Signed out: stored work-context credentials are not to be used.
  bool tombstone = false;

  // The first of these rules that the document breaks, as `invalid_state`
  // with its text; the document is not changed:
  // 1. schema 2 ("unsupported schema N");
  // 2. an active account has a non-blank id, a non-empty access token and a
  //    non-blank API base ("active credentials are incomplete"), and its id
  //    names an entry of `accounts` ("active account is absent from accounts");
  // 3. each context credential, in order: its context validates (that
  //    message), and its token is not empty, no earlier entry has the same
  //    context, and an account has its account id and an API base equal to
  //    the context's once trailing "/" are removed ("invalid or orphaned
  //    context credential");
  // 4. a lease has a non-blank attempt id, the document's generation and a
  //    revision not above the document's ("login lease does not match the
  //    authoritative revision/generation"), and a whole worker claim or none
  //    ("login lease has an incomplete worker claim");
  // 5. a failure record has a non-blank attempt id and the document's
  //    generation ("attempt failure does not match the authoritative
  //    generation").
  // Blank means Unicode white space only; every comparison is byte for byte.
  AuthStateResult<void> validate() const;

  friend bool operator==(const AuthStateV2&, const AuthStateV2&) = default;
};

inline const auto& json_record(std::type_identity<AuthStateV2>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AuthStateV2> record("AuthStateV2", {
      field("schema", &AuthStateV2::schema),
      field("revision", &AuthStateV2::revision),
      field("generation", &AuthStateV2::generation),
      field("active", &AuthStateV2::active),
      field("accounts", &AuthStateV2::accounts).or_default(),
      field("contexts", &AuthStateV2::contexts).or_default().omit_when_empty(),
      field("completion", &AuthStateV2::completion),
      field("login_lease", &AuthStateV2::login_lease),
      field("attempt_failure", &AuthStateV2::attempt_failure),
      field("tombstone", &AuthStateV2::tombstone).or_default(),
  });
  return record;
}

// The document of `text`, read in the secret-bearing mode; not validated.
// Fails with `invalid_state` "parse V2 record: {reason}".
AuthStateResult<AuthStateV2> parse_state(std::string_view text);

// The compact text of `state`; fails with `invalid_state` "serialize V2
// record: {reason}" should the writer fail.
AuthStateResult<halyn_core::SecretText> serialize_state(const AuthStateV2& state);


}  // namespace halyn_auth::state
