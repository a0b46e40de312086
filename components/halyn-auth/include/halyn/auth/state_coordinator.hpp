// The one reader and writer of the signed-in state document (state.hpp).
//
// `StateCoordinator` works through an `AuthStateStore`: the secret store and
// the passive authority hint in production (`SecretAuthStateStore`), a text
// already read by the caller (`ReadOnceAuthStateStore`), or a test's own. It
// offers snapshot reads, which on first use migrate the older layout (one
// secret per value) into the document, three mutations (the compare-and-set
// commits `commit_refresh` and `commit_context_refresh`, and
// `forget_context`), and `publish_state`, which validates, stores and then
// refreshes the hint.
//
// What must stay true:
// - Nothing that fails validation is ever stored, and a stored document that
//   fails reading or validation is reported as `invalid_state`, never used
//   and never overwritten by a read.
// - A failed operation changes nothing it has not already published: a
//   failing validation or store write leaves the previous document in force.
// - The secret is written first and the hint second; a hint failure is one
//   line on standard error (prefix "halyn-auth: "), degrades the hint to
//   "unknown" and never undoes or fails the commit.
// - The compare of a mutation is on the account entry's tokens, never on the
//   counters; it is a compare-and-set only because the caller holds the
//   state lock across read, modify and publish (state_lock.hpp).
// - The legacy keys are deleted only after the migrated document was
//   published; if publication fails they stay and the next read migrates
//   again.
//
// Thread-safety: every operation blocks (secret store runs, files); call them
// on the blocking pool with the state lock held (`with_locked_state_classified`
// does both). `read_v2` alone may run without the lock. A coordinator holds
// only its store and is made afresh for each operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/auth/context_credential.hpp"
#include "halyn/auth/state.hpp"
#include "halyn/context/work_context.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::state {

// What the coordinator reads and writes through.
class AuthStateStore {
 public:
  virtual ~AuthStateStore() = default;
  // The text stored under `key`, none when nothing is.
  virtual AuthStateResult<std::optional<halyn_core::SecretText>> read(std::string_view key) = 0;
  virtual AuthStateResult<void> publish(std::string_view key, const halyn_core::SecretText& bytes) = 0;
  // The delete operation; deleting an absent key succeeds.
  virtual AuthStateResult<void> remove(std::string_view key) = 0;
  // Rewrites the passive hint for `state`; the failure's text otherwise.
  virtual halyn_core::Result<void, std::string> publish_authority_hint(const AuthStateV2& state) = 0;
  // Degrades the hint to "unknown"; failures are reported on standard error.
  virtual void degrade_authority_hint() = 0;
};

// The secret store (default service "halyn"), read through
// `read_via_operator_broker_or_keychain`, and the hint in the state root.
// Texts: "read {key}: {error}", "publish {key}: {error}", "delete {key}:
// {error}", all `storage`. After the document's own key is deleted the hint
// is degraded; a failure of that is a line on standard error and the delete
// still succeeds.
class SecretAuthStateStore final : public AuthStateStore {
 public:
  // `secrets` and `fs` must outlive the store.
  explicit SecretAuthStateStore(halyn_secrets::SecretStore& secrets = halyn_secrets::system_secret_store(),
                                halyn_core::FileSystem& fs = halyn_core::default_file_system())
      : secrets_(&secrets), fs_(&fs) {}

  AuthStateResult<std::optional<halyn_core::SecretText>> read(std::string_view key) override;
  AuthStateResult<void> publish(std::string_view key, const halyn_core::SecretText& bytes) override;
  AuthStateResult<void> remove(std::string_view key) override;
  halyn_core::Result<void, std::string> publish_authority_hint(const AuthStateV2& state) override;
  void degrade_authority_hint() override;

 private:
  halyn_secrets::SecretStore* secrets_;
  halyn_core::FileSystem* fs_;
};

}  // namespace halyn_auth::state

namespace halyn_auth {

// The document as the caller already read it from the secret store: reading
// any key gives that text (or none), so the snapshot is not read twice. It
// stores and deletes nothing (`storage` "publish {key}: ..." / "delete
// {key}: ..."), and touches no hint.
class ReadOnceAuthStateStore final : public state::AuthStateStore {
 public:
  explicit ReadOnceAuthStateStore(std::optional<halyn_core::SecretText> text) : text_(std::move(text)) {}

  state::AuthStateResult<std::optional<halyn_core::SecretText>> read(std::string_view key) override;
  state::AuthStateResult<void> publish(std::string_view key, const halyn_core::SecretText& bytes) override;
  state::AuthStateResult<void> remove(std::string_view key) override;
  halyn_core::Result<void, std::string> publish_authority_hint(const state::AuthStateV2& state) override;
  void degrade_authority_hint() override;

 private:
  std::optional<halyn_core::SecretText> text_;
};

}  // namespace halyn_auth

namespace halyn_auth::state {

// What a caller saw in an account entry before it started a refresh.
struct RefreshCas {
  std::string account_id;
  halyn_core::SecretText access_token;
  std::optional<halyn_core::SecretText> refresh_token;
};

// What a refresh brought back.
struct RefreshedTokens {
  // Seconds since the Unix epoch; none stores 0.
  std::optional<std::uint64_t> expires_at;
  halyn_core::SecretText access_token;
  // The API base that issued the bearer.
  std::string api_base;
  // Rotated refresh token; none when the issuer kept the old one.
  std::optional<halyn_core::SecretText> refresh_token;
  // A matching commit on the active account starts a new generation.
  bool advance_generation = false;
};

enum class CasOutcome {
  // The expected tokens matched and the change was published (for
  // commit_refresh: on the active account).
  committed,
  // commit_refresh only: a change was published, but the new bearer did not
  // become the active one (another account, or only the rotated refresh
  // token was adopted).
  committed_detached,
  // The expected tokens are gone from the document; nothing was written.
  stale,
};

// The older layout, read only by the migration.
inline constexpr std::string_view kLegacyAccountsKey = "OSTREL_ACCOUNTS";
inline constexpr std::string_view kLegacyGenerationKey = "OSTREL_AUTH_GENERATION";
inline constexpr std::string_view kLegacyCompletionKey = "OSTREL_AUTH_COMPLETION";
inline constexpr std::string_view kLegacyTokensPrefix = "OSTREL_TOKENS_";
inline constexpr std::string_view kLegacyAccessTokenKey = "OSTREL_ACCESS_TOKEN";
inline constexpr std::string_view kLegacyActiveAccountKey = "OSTREL_ACTIVE_ACCOUNT_ID";
inline constexpr std::string_view kLegacyRefreshTokenKey = "OSTREL_REFRESH_TOKEN";
inline constexpr std::string_view kLegacyExpiresAtKey = "OSTREL_ACCESS_TOKEN_EXPIRES_AT";
inline constexpr std::string_view kLegacyApiBaseKey = "OSTREL_API_BASE";
// The active id that names no account.
inline constexpr std::string_view kLegacyUnknownAccount = "__unknown__";

struct LegacyAccount {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

inline const auto& json_record(std::type_identity<LegacyAccount>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LegacyAccount> record("LegacyAccount", {
      field("id", &LegacyAccount::id),
      field("email", &LegacyAccount::email),
      field("name", &LegacyAccount::name),
  });
  return record;
}

// "OSTREL_ACCOUNTS".
struct LegacyRegistry {
  std::optional<std::string> active;
  std::vector<LegacyAccount> accounts;
};

inline const auto& json_record(std::type_identity<LegacyRegistry>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LegacyRegistry> record("LegacyRegistry", {
      field("active", &LegacyRegistry::active),
      field("accounts", &LegacyRegistry::accounts).or_default(),
  });
  return record;
}

// "OSTREL_TOKENS_<id>".
struct LegacyStash {
  halyn_core::SecretText access;
  halyn_core::SecretText refresh;
  std::string api_base;
  std::string expires_at;
};

inline const auto& json_record(std::type_identity<LegacyStash>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LegacyStash> record("LegacyStash", {
      field("access", &LegacyStash::access),
      field("refresh", &LegacyStash::refresh).or_default(),
      field("api_base", &LegacyStash::api_base).or_default(),
      field("expires_at", &LegacyStash::expires_at).or_default(),
  });
  return record;
}

// An unsigned 64-bit decimal number with an optional leading "+", nothing
// else around it; none otherwise.
std::optional<std::uint64_t> parse_legacy_number(std::string_view text);

class StateCoordinator {
 public:
  // `store` must outlive the coordinator.
  explicit StateCoordinator(AuthStateStore& store) : store_(&store) {}

  // The stored document, parsed and validated; none when nothing is stored.
  // No migration. Needs no lock.
  AuthStateResult<std::optional<AuthStateV2>> read_v2();

  // `read_v2` over the text a `ReadOnceAuthStateStore` holds; never migrates.
  AuthStateResult<std::optional<AuthStateV2>> read_published_snapshot();

  // The stored document; when none is stored, the migrated one, which is
  // validated, published, and then the legacy keys deleted.
  AuthStateResult<AuthStateV2> read_snapshot();

  // Validates, stores, refreshes the hint.
  AuthStateResult<void> publish_state(const AuthStateV2& state);

  // Swaps `refreshed` into the entry of `expected.account_id` when its tokens
  // are still those expected (see CasOutcome); revision + 1 on every commit.
  AuthStateResult<CasOutcome> commit_refresh(const RefreshCas& expected, const RefreshedTokens& refreshed);

  // Replaces the stored credential of `context` by `credential` (or only
  // removes it), adopting `rotated_refresh_token`, when the account's refresh
  // token is still the expected one. A context or credential that does not
  // belong to that account fails with "context refresh authority mismatch".
  AuthStateResult<CasOutcome> commit_context_refresh(const RefreshCas& expected,
                                                     const halyn_context::WorkContext& context,
                                                     const std::optional<halyn_core::SecretText>& rotated_refresh_token,
                                                     const std::optional<context::ContextCredential>& credential);

  // Removes the stored credential of `context`; revision + 1 even when there
  // was none.
  AuthStateResult<void> forget_context(const halyn_context::WorkContext& context);

  // The document the legacy keys describe (not validated, not published).
  AuthStateResult<AuthStateV2> import_legacy();

  // Deletes every legacy key, in byte order: the eight fixed ones, and the
  // token stash of each of `accounts` and of each account the stored
  // registry names. Failures are ignored.
  void cleanup_legacy(const std::vector<ActiveCredentials>& accounts);

 private:
  AuthStateStore* store_;
};

}  // namespace halyn_auth::state
