#include "halyn/auth/state_coordinator.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/default_api_base.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/secrets/lookup.hpp"
#include "report_line.hpp"
#include "state_failures.hpp"

namespace halyn_auth::state {
namespace {

namespace json = halyn_core::json;
using halyn_core::SecretText;

std::uint64_t next_count(std::uint64_t n) { return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1; }

// The eight keys of the older layout that do not name an account.
constexpr std::string_view kFixedLegacyKeys[] = {
    kLegacyAccountsKey,      kLegacyGenerationKey,   kLegacyCompletionKey, kLegacyAccessTokenKey,
    kLegacyActiveAccountKey, kLegacyRefreshTokenKey, kLegacyExpiresAtKey,  kLegacyApiBaseKey,
};

std::string stash_key(std::string_view account_id) { return fmt::format("{}{}", kLegacyTokensPrefix, account_id); }

constexpr std::string_view kDiscardedToken =
    "discarding an unattributable legacy Ostrel token (the fixed keychain slot names no known account) — sign in "
    "again";

}  // namespace

// ---------------------------------------------------------------------------
// Stores.

AuthStateResult<std::optional<SecretText>> SecretAuthStateStore::read(std::string_view key) {
  auto value = halyn_secrets::read_via_operator_broker_or_keychain(
      halyn_secrets::SecretRef::with_default_service(std::string(key)), *secrets_);
  if (value) return std::optional<SecretText>(std::move(*value));
  if (value.error().kind == halyn_secrets::SecretErrc::not_found) return std::optional<SecretText>();
  return detail::storage_failure(fmt::format("read {}: {}", key, value.error().message));
}

AuthStateResult<void> SecretAuthStateStore::publish(std::string_view key, const SecretText& bytes) {
  auto stored = secrets_->publish(halyn_secrets::SecretRef::with_default_service(std::string(key)), bytes);
  if (!stored) return detail::storage_failure(fmt::format("publish {}: {}", key, stored.error().message));
  return {};
}

AuthStateResult<void> SecretAuthStateStore::remove(std::string_view key) {
  auto removed = secrets_->remove(halyn_secrets::SecretRef::with_default_service(std::string(key)));
  if (!removed) return detail::storage_failure(fmt::format("delete {}: {}", key, removed.error().message));
  if (key == kAuthStateKey) {
    if (auto degraded = authority_hint::degrade_to_unknown(*fs_); !degraded) {
      halyn_auth::detail::report_line(fmt::format(
          "credential authority was deleted but its passive hint could not be set to unknown ({})",
          degraded.error().message));
    }
  }
  return {};
}

halyn_core::Result<void, std::string> SecretAuthStateStore::publish_authority_hint(const AuthStateV2& state) {
  if (auto published = authority_hint::publish_for_state(state, *fs_); !published)
    return std::unexpected(published.error().message);
  return {};
}

void SecretAuthStateStore::degrade_authority_hint() {
  if (auto degraded = authority_hint::degrade_to_unknown(*fs_); !degraded) {
    halyn_auth::detail::report_line(
        fmt::format("credential authority hint could not be degraded to unknown ({})", degraded.error().message));
  }
}

}  // namespace halyn_auth::state

namespace halyn_auth {

state::AuthStateResult<std::optional<halyn_core::SecretText>> ReadOnceAuthStateStore::read(std::string_view) {
  return text_;
}

state::AuthStateResult<void> ReadOnceAuthStateStore::publish(std::string_view key, const halyn_core::SecretText&) {
  return halyn_core::fail(state::AuthStateErrc::storage,
                          fmt::format("publish {}: the snapshot already read cannot be written", key));
}

state::AuthStateResult<void> ReadOnceAuthStateStore::remove(std::string_view key) {
  return halyn_core::fail(state::AuthStateErrc::storage,
                          fmt::format("delete {}: the snapshot already read cannot be written", key));
}

halyn_core::Result<void, std::string> ReadOnceAuthStateStore::publish_authority_hint(const state::AuthStateV2&) {
  return {};
}

void ReadOnceAuthStateStore::degrade_authority_hint() {}

}  // namespace halyn_auth

namespace halyn_auth::state {

std::optional<std::uint64_t> parse_legacy_number(std::string_view text) {
  return halyn_core::parse_integer<std::uint64_t>(text, halyn_core::PlusSign::accepted);
}

// ---------------------------------------------------------------------------
// Reads.

AuthStateResult<std::optional<AuthStateV2>> StateCoordinator::read_v2() {
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> text, store_->read(kAuthStateKey));
  if (!text) return std::optional<AuthStateV2>();
  HALYN_ASSIGN_OR_RETURN(AuthStateV2 state, parse_state(text->reveal()));
  HALYN_TRY(state.validate());
  return std::optional<AuthStateV2>(std::move(state));
}

AuthStateResult<std::optional<AuthStateV2>> StateCoordinator::read_published_snapshot() { return read_v2(); }

AuthStateResult<AuthStateV2> StateCoordinator::read_snapshot() {
  HALYN_ASSIGN_OR_RETURN(std::optional<AuthStateV2> stored, read_v2());
  if (stored) return std::move(*stored);
  HALYN_ASSIGN_OR_RETURN(AuthStateV2 migrated, import_legacy());
  HALYN_TRY(migrated.validate());
  HALYN_TRY(publish_state(migrated));
  cleanup_legacy(migrated.accounts);
  return migrated;
}

AuthStateResult<void> StateCoordinator::publish_state(const AuthStateV2& state) {
  HALYN_TRY(state.validate());
  HALYN_ASSIGN_OR_RETURN(const SecretText text, serialize_state(state));
  HALYN_TRY(store_->publish(kAuthStateKey, text));
  if (auto hint = store_->publish_authority_hint(state); !hint) {
    halyn_auth::detail::report_line(
        fmt::format("credential mutation committed but passive authority hint publication failed ({})", hint.error()));
    store_->degrade_authority_hint();
  }
  return {};
}

// ---------------------------------------------------------------------------
// Mutations.

AuthStateResult<CasOutcome> StateCoordinator::commit_refresh(const RefreshCas& expected,
                                                             const RefreshedTokens& refreshed) {
  HALYN_ASSIGN_OR_RETURN(AuthStateV2 state, read_snapshot());
  auto entry = std::ranges::find(state.accounts, expected.account_id, &ActiveCredentials::account_id);
  if (entry == state.accounts.end()) return CasOutcome::stale;

  const bool same_refresh = entry->refresh_token == expected.refresh_token;
  const bool matched = same_refresh && entry->access_token == expected.access_token;
  if (!matched) {
    // Only the bearer differs: go on (adopting a rotated refresh token) only
    // when the bearer the entry holds is also a context's.
    if (!entry->refresh_token || !expected.refresh_token || !same_refresh) return CasOutcome::stale;
    const bool shared = std::ranges::any_of(state.contexts, [&](const context::ContextCredential& c) {
      return c.context.account_id == entry->account_id &&
             c.context.api_base == halyn_core::without_trailing_slashes(entry->api_base) &&
             c.access_token == entry->access_token;
    });
    if (!shared) return CasOutcome::stale;
  }

  const bool is_active = state.active && state.active->account_id == expected.account_id;
  if (matched) {
    entry->access_token = refreshed.access_token;
    entry->expires_at = refreshed.expires_at.value_or(0);
    entry->api_base = refreshed.api_base;
  }
  if (refreshed.refresh_token) entry->refresh_token = *refreshed.refresh_token;
  if (is_active) state.active = *entry;
  state.revision = next_count(state.revision);
  if (is_active && matched && refreshed.advance_generation) {
    state.generation = next_count(state.generation);
    state.completion.reset();
    state.login_lease.reset();
    state.attempt_failure.reset();
  }
  HALYN_TRY(publish_state(state));
  return matched && is_active ? CasOutcome::committed : CasOutcome::committed_detached;
}

AuthStateResult<CasOutcome> StateCoordinator::commit_context_refresh(
    const RefreshCas& expected, const halyn_context::WorkContext& context,
    const std::optional<SecretText>& rotated_refresh_token, const std::optional<context::ContextCredential>& credential) {
  HALYN_ASSIGN_OR_RETURN(AuthStateV2 state, read_snapshot());
  if (state.accounts.empty() || !expected.refresh_token) return CasOutcome::stale;
  auto entry = std::ranges::find_if(state.accounts, [&](const ActiveCredentials& a) {
    return a.account_id == expected.account_id && a.refresh_token && *a.refresh_token == *expected.refresh_token;
  });
  if (entry == state.accounts.end()) return CasOutcome::stale;

  const bool authority = context.account_id == entry->account_id &&
                         halyn_core::without_trailing_slashes(entry->api_base) == context.api_base &&
                         (!credential || credential->context == context);
  if (!authority) return detail::invalid_state("context refresh authority mismatch");

  if (rotated_refresh_token) {
    entry->refresh_token = *rotated_refresh_token;
    if (state.active && state.active->account_id == expected.account_id)
      state.active->refresh_token = *rotated_refresh_token;
  }
  std::erase_if(state.contexts, [&](const context::ContextCredential& c) { return c.context == context; });
  if (credential) state.contexts.push_back(*credential);
  state.revision = next_count(state.revision);
  HALYN_TRY(publish_state(state));
  return CasOutcome::committed;
}

AuthStateResult<void> StateCoordinator::forget_context(const halyn_context::WorkContext& context) {
  HALYN_ASSIGN_OR_RETURN(AuthStateV2 state, read_snapshot());
  std::erase_if(state.contexts, [&](const context::ContextCredential& c) { return c.context == context; });
  state.revision = next_count(state.revision);
  return publish_state(state);
}

// ---------------------------------------------------------------------------
// Migration.

AuthStateResult<AuthStateV2> StateCoordinator::import_legacy() {
  LegacyRegistry registry;
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> registry_text, store_->read(kLegacyAccountsKey));
  if (registry_text) {
    auto parsed = json::read<LegacyRegistry>(registry_text->reveal(), json::kSecretBearing);
    if (!parsed) return detail::invalid_state(fmt::format("parse legacy account registry: {}", parsed.error().message));
    registry = std::move(*parsed);
  }

  AuthStateV2 state;
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> generation_text, store_->read(kLegacyGenerationKey));
  if (generation_text) {
    state.generation = parse_legacy_number(halyn_core::trim_whitespace(generation_text->reveal())).value_or(0);
  }
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> completion_text, store_->read(kLegacyCompletionKey));
  if (completion_text) {
    auto completion = json::read<AuthCompletionRecord>(completion_text->reveal(), json::kSecretBearing);
    if (completion && completion->generation == state.generation) state.completion = std::move(*completion);
  }

  for (const LegacyAccount& account : registry.accounts) {
    HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> stash_text, store_->read(stash_key(account.id)));
    if (!stash_text) continue;
    auto stash = json::read<LegacyStash>(stash_text->reveal(), json::kSecretBearing);
    if (!stash) return detail::invalid_state(fmt::format("parse legacy tokens for {}: {}", account.id, stash.error().message));
    ActiveCredentials credentials;
    credentials.account_id = account.id;
    credentials.email = account.email;
    credentials.name = account.name;
    credentials.access_token = std::move(stash->access);
    if (!stash->refresh.empty()) credentials.refresh_token = std::move(stash->refresh);
    credentials.expires_at = parse_legacy_number(stash->expires_at).value_or(0);
    credentials.api_base = stash->api_base.empty() ? std::string(kDefaultApiBase) : std::move(stash->api_base);
    state.accounts.push_back(std::move(credentials));
  }

  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> access_token, store_->read(kLegacyAccessTokenKey));
  if (!access_token || access_token->empty()) return state;

  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> active_text, store_->read(kLegacyActiveAccountKey));
  std::optional<std::string> active_id;
  if (!active_text) {
    active_id = registry.active;
  } else {
    const std::string& named = active_text->reveal();
    const bool unattributable = halyn_core::trim_whitespace(named).empty() || named == kLegacyUnknownAccount ||
                                (registry.active && *registry.active != named);
    if (!unattributable) active_id = named;
  }
  const auto account = active_id ? std::ranges::find(registry.accounts, *active_id, &LegacyAccount::id)
                                 : registry.accounts.end();
  if (account == registry.accounts.end()) {
    halyn_auth::detail::report_line(kDiscardedToken);
    return state;
  }

  ActiveCredentials active;
  active.account_id = account->id;
  active.email = account->email;
  active.name = account->name;
  active.access_token = *access_token;
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> refresh_token, store_->read(kLegacyRefreshTokenKey));
  if (refresh_token && !refresh_token->empty()) active.refresh_token = *refresh_token;
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> expires_at, store_->read(kLegacyExpiresAtKey));
  if (expires_at) active.expires_at = parse_legacy_number(halyn_core::trim_whitespace(expires_at->reveal())).value_or(0);
  HALYN_ASSIGN_OR_RETURN(const std::optional<SecretText> api_base, store_->read(kLegacyApiBaseKey));
  active.api_base = api_base && !halyn_core::trim_whitespace(api_base->reveal()).empty() ? api_base->reveal()
                                                                                         : std::string(kDefaultApiBase);
  std::erase_if(state.accounts, [&](const ActiveCredentials& a) { return a.account_id == active.account_id; });
  state.accounts.push_back(active);
  state.active = std::move(active);
  return state;
}

void StateCoordinator::cleanup_legacy(const std::vector<ActiveCredentials>& accounts) {
  std::vector<std::string> keys(std::begin(kFixedLegacyKeys), std::end(kFixedLegacyKeys));
  for (const ActiveCredentials& account : accounts) keys.push_back(stash_key(account.account_id));
  // The registry as stored, read loosely: a stash of an account the
  // migration skipped goes too.
  if (auto registry_text = store_->read(kLegacyAccountsKey); registry_text && *registry_text) {
    if (auto registry = json::parse((*registry_text)->reveal()); registry && registry->is_object()) {
      const auto listed = registry->find("accounts");
      if (listed != registry->end() && listed->is_array()) {
        for (const json::Json& element : *listed) {
          if (!element.is_object()) continue;
          const auto id = element.find("id");
          if (id != element.end() && id->is_string()) keys.push_back(stash_key(id->get_ref<const std::string&>()));
        }
      }
    }
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::string& key : keys) (void)store_->remove(key);
}

}  // namespace halyn_auth::state
