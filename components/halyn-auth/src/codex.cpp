#include "halyn/auth/codex.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/base64.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "refresh_lock.hpp"

namespace halyn_auth::codex {

namespace saturating = halyn_core::saturating;

namespace {

namespace json = halyn_core::json;
using halyn_core::SecretText;
using halyn_secrets::SecretErrc;
using json::Json;
using Access = std::optional<CodexAccess>;
using RefreshResult = halyn_core::Result<Access, CodexError>;

constexpr std::string_view kLogTarget = "halyn_auth::codex";

bool says_locked(std::string_view text) {
  constexpr std::string_view kLocked = "locked";
  return halyn_core::contains_ascii_ci(text, kLocked);
}

using halyn_core::json::member;
using halyn_core::json::string_member;

const std::string& profile_namespace() {
  static const std::string name(kProfileClaimNamespace);
  return name;
}

const std::string& auth_namespace() {
  static const std::string name(kAuthClaimNamespace);
  return name;
}

std::optional<std::string> email_from_claims(const Json& claims) {
  static const std::string kEmail = "email";
  std::optional<std::string_view> email;
  if (const Json* profile = member(claims, profile_namespace())) email = string_member(*profile, kEmail);
  if (!email) email = string_member(claims, kEmail);
  if (!email || email->empty()) return std::nullopt;
  return std::string(*email);
}

std::optional<std::string> account_id_from_claims(const Json& claims) {
  static const std::string kAccountId = "chatgpt_account_id";
  const Json* auth = member(claims, auth_namespace());
  const auto account = auth ? string_member(*auth, kAccountId) : std::nullopt;
  if (!account || account->empty()) return std::nullopt;
  return std::string(*account);
}

bool is_revocation_code(std::string_view code) {
  return code == "invalid_grant" || code == "refresh_token_reused" || code == "refresh_token_expired" ||
         code == "refresh_token_invalidated";
}

// What a request may carry from `credential`: its access while it is not
// marked and has not expired at `now`.
Access usable_access(const std::optional<CodexCredential>& credential, std::uint64_t now) {
  if (!credential || credential->needs_sign_in || now >= credential->expires_at) return std::nullopt;
  return CodexAccess{credential->access_token, credential->account_id};
}

// Whether the stored credential still carries the refresh token this
// process holds; a removed credential does not.
bool still_holds(const std::optional<CodexCredential>& stored, const SecretText& refresh_token) {
  return stored && stored->refresh_token == refresh_token;
}

// Writes `credential` only while the stored refresh token is still `sent`
// (the re-read and the write both under the caller's lock file), answering
// `when_saved`; otherwise the stored credential answers. Runs on the
// blocking pool.
RefreshResult save_unless_rotated(halyn_secrets::SecretStore& store, const CodexCredential& credential,
                                  const SecretText& sent, std::uint64_t now, const Access& when_saved) {
  HALYN_ASSIGN_OR_RETURN(const std::optional<CodexCredential> stored, load_codex_credential(store));
  if (!still_holds(stored, sent)) return usable_access(stored, now);
  HALYN_TRY(save_codex_credential(credential, store));
  return when_saved;
}

}  // namespace

std::string client_id() { return fmt::format("{}{}", kClientIdPrefix, kClientIdSuffix); }

std::filesystem::path refresh_lock_path() { return halyn_home::root_or_relative() / kRefreshLockFileName; }

CodexError wrap_error(std::type_identity<CodexErrc>, const halyn_secrets::SecretError& e) {
  if (e.kind == SecretErrc::unavailable && says_locked(e.message)) {
    return halyn_core::make_error(CodexErrc::keychain_locked).keep_cause(e);
  }
  return halyn_core::make_error(CodexErrc::secret_store, e.display()).keep_cause(e);
}

std::string codex_secret_error_message(const halyn_secrets::SecretError& e) {
  return wrap_error(std::type_identity<CodexErrc>{}, e).message;
}

const json::Record<CodexCredential>& json_record(std::type_identity<CodexCredential>) {
  using json::field;
  static const json::Record<CodexCredential> record("CodexCredential", {
      field("access_token", &CodexCredential::access_token),
      field("refresh_token", &CodexCredential::refresh_token),
      field("expires_at", &CodexCredential::expires_at),
      field("account_id", &CodexCredential::account_id),
      field("email", &CodexCredential::email).null_when_none().counted_in_array(),
      field("needs_sign_in", &CodexCredential::needs_sign_in).or_default(),
  });
  return record;
}

halyn_secrets::SecretRef codex_credential_ref() {
  return halyn_secrets::SecretRef::with_default_service(std::string(kCodexCredentialKey));
}

halyn_core::Result<std::optional<CodexCredential>, CodexError> load_codex_credential(
    halyn_secrets::SecretStore& store) {
  auto value = halyn_secrets::read_via_operator_broker_or_keychain(codex_credential_ref(), store);
  if (!value) {
    if (value.error().kind == SecretErrc::not_found) return std::nullopt;
    return std::unexpected(CodexError(value.error()));
  }
  auto credential = json::read<CodexCredential>(value->reveal(), json::kSecretBearing);
  if (!credential) {
    const halyn_secrets::SecretError unreadable =
        halyn_core::make_error(SecretErrc::invalid_json, fmt::format("secret item {}", kCodexCredentialKey));
    return std::unexpected(CodexError(unreadable));
  }
  return std::move(*credential);
}

halyn_core::Result<void, CodexError> save_codex_credential(const CodexCredential& credential,
                                                           halyn_secrets::SecretStore& store) {
  HALYN_TRY(store.put_json(codex_credential_ref(), credential));
  return {};
}

halyn_core::Result<bool, CodexError> codex_credential_exists(halyn_secrets::SecretStore& store) {
  HALYN_ASSIGN_OR_RETURN(const halyn_secrets::SecretStatus status,
                         halyn_secrets::status_via_operator_broker_or_keychain(codex_credential_ref(), store));
  return status.exists;
}

bool codex_credential_present_without_reading_it(halyn_secrets::SecretStore& store) {
  auto exists = codex_credential_exists(store);
  return exists && *exists;
}

std::optional<Json> jwt_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1, second - first - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = halyn_core::decode_base64url(payload);
  if (!bytes) return std::nullopt;
  auto claims = json::parse(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

std::optional<std::string> codex_email_from_access_token(std::string_view token) {
  auto claims = jwt_claims(token);
  return claims ? email_from_claims(*claims) : std::nullopt;
}

std::optional<std::string> codex_account_id_from_access_token(std::string_view token) {
  auto claims = jwt_claims(token);
  return claims ? account_id_from_claims(*claims) : std::nullopt;
}

halyn_core::Result<CodexTokens, CodexError> parse_codex_tokens(std::string_view body, std::string_view context) {
  auto grant = token_request::read_token_grant(body);
  if (!grant || !grant->access_token || grant->access_token->empty() || !grant->refresh_token ||
      grant->refresh_token->empty() || !grant->expires_in) {
    return halyn_core::fail(CodexErrc::missing_fields, context);
  }
  return CodexTokens{std::move(*grant->access_token), std::move(*grant->refresh_token), *grant->expires_in};
}

bool refresh_error_is_revocation(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return false;
  static const std::string kError = "error";
  static const std::string kCode = "code";
  const Json* error = member(*parsed, kError);
  if (error == nullptr) return false;
  const auto code = error->is_string() ? halyn_core::json::string_of(error) : string_member(*error, kCode);
  return code && is_revocation_code(*code);
}

halyn_core::Result<CodexCredential, CodexError> codex_credential_from_tokens_with_identity(
    const CodexTokens& tokens, std::uint64_t now, const std::optional<CodexIdentity>& fallback) {
  CodexCredential credential;
  const std::optional<Json> claims = jwt_claims(tokens.access_token.reveal());
  if (std::optional<std::string> account = claims ? account_id_from_claims(*claims) : std::nullopt) {
    credential.account_id = std::move(*account);
    credential.email = email_from_claims(*claims);
  } else if (fallback) {
    credential.account_id = fallback->account_id;
    credential.email = fallback->email;
  } else {
    return halyn_core::fail(CodexErrc::no_account_id);
  }
  credential.access_token = tokens.access_token;
  credential.refresh_token = tokens.refresh_token;
  credential.expires_at = saturating::add(now, tokens.expires_in);
  return credential;
}

std::uint64_t unix_now() { return halyn_core::unix_seconds(); }

namespace detail {

halyn_core::Result<CodexTokens, CodexRefreshError> refresh_outcome(const token_request::TokenResponse& response) {
  const int status = response.status;
  if ((status == 400 || status == 401) && refresh_error_is_revocation(response.body)) {
    return halyn_core::fail(CodexRefreshErrc::revoked, fmt::format("status {}", status));
  }
  if (status < 200 || status > 299) return halyn_core::fail(CodexRefreshErrc::failed, fmt::format("status {}", status));
  auto tokens = parse_codex_tokens(response.body, "token refresh");
  if (!tokens) return halyn_core::fail(CodexRefreshErrc::failed, tokens.error().message);
  return std::move(*tokens);
}

boost::asio::awaitable<RefreshResult> refresh_codex_credential(std::string issuer, CodexCredential current,
                                                               std::uint64_t now, bool keep_current_when_unexpired,
                                                               RefreshOptions options) {
  halyn_secrets::SecretStore& store = options.store ? *options.store : halyn_secrets::system_secret_store();
  halyn_core::FileSystem& fs = options.fs ? *options.fs : halyn_core::default_file_system();
  std::filesystem::path lock_path = options.lock_path.empty() ? codex::refresh_lock_path() : options.lock_path;
  std::string url = fmt::format("{}{}", halyn_core::without_trailing_slashes(issuer), kTokenPath);
  // What a failed refresh answers: the caller's own token while it lasts.
  const Access kept_current = keep_current_when_unexpired && now < current.expires_at
                                  ? Access(CodexAccess{current.access_token, current.account_id})
                                  : std::nullopt;

  if (auto allowed = token_request::check_refresh_token_destination(url, kRefreshLabel); !allowed) {
    halyn_core::log::warn(kLogTarget, "OpenAI Codex token refresh refused", {{"error", allowed.error().message}});
    co_return kept_current;
  }

  auto lock = co_await halyn_auth::detail::acquire_refresh_lock(fs, std::move(lock_path), options.lock_wait);
  if (!lock) co_return halyn_core::fail(CodexErrc::refresh_lock, lock.error());
  const state::ProcessAuthLock held = std::move(*lock);

  auto reread = [&store] { return load_codex_credential(store); };
  const halyn_core::Result<std::optional<CodexCredential>, CodexError> stored =
      co_await halyn_core::run_blocking(std::move(reread));
  if (!stored) co_return std::unexpected(stored.error());
  // Another process renewed (or the credential was removed) since the caller
  // loaded it: its refresh token is spent, so nothing is sent.
  if (!still_holds(*stored, current.refresh_token)) co_return usable_access(*stored, now);

  const std::string id = client_id();
  const std::vector<std::pair<std::string_view, std::string_view>> form = {
      {"grant_type", "refresh_token"}, {"refresh_token", current.refresh_token.reveal()}, {"client_id", id}};
  std::string body = token_request::form_body(form);
  std::string label(kRefreshLabel);
  auto answer = co_await token_request::post_token_form_with_timeout(std::move(url), std::move(body),
                                                                      options.request_timeout, std::move(label));
  halyn_core::Result<CodexTokens, CodexRefreshError> outcome =
      answer ? refresh_outcome(*answer) : halyn_core::fail(CodexRefreshErrc::failed, answer.error().message);

  std::optional<CodexCredential> to_save;
  Access when_saved;
  if (outcome) {
    const CodexIdentity identity{current.account_id, current.email};
    HALYN_CO_ASSIGN_OR_RETURN(CodexCredential renewed,
                              codex_credential_from_tokens_with_identity(*outcome, now, identity));
    when_saved = CodexAccess{renewed.access_token, renewed.account_id};
    to_save = std::move(renewed);
  } else {
    halyn_core::log::warn(kLogTarget, "OpenAI Codex token refresh gave no new tokens",
                          {{"error", outcome.error().message}});
    if (outcome.error().kind != CodexRefreshErrc::revoked) co_return kept_current;
    to_save = current;
    to_save->needs_sign_in = true;
  }
  auto save = [&store, &to_save, &current, &now, &when_saved] {
    return save_unless_rotated(store, *to_save, current.refresh_token, now, when_saved);
  };
  co_return co_await halyn_core::run_blocking(std::move(save));
}

}  // namespace detail

boost::asio::awaitable<RefreshResult> refresh_codex_credential(std::string issuer, CodexCredential current,
                                                               std::uint64_t now, bool keep_current_when_unexpired) {
  detail::RefreshOptions options;
  co_return co_await detail::refresh_codex_credential(std::move(issuer), std::move(current), now,
                                                      keep_current_when_unexpired, std::move(options));
}

}  // namespace halyn_auth::codex
