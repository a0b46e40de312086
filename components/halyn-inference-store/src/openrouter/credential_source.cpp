#include "halyn/inference/openrouter/credential_source.hpp"

#include <mutex>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_inference::openrouter {

namespace {

struct Remembered {
  std::mutex mutex;
  std::optional<CredentialSource> source;
};

// Process-wide and never destroyed, so that a call during exit still finds it.
Remembered& remembered() {
  static Remembered& value = *new Remembered;
  return value;
}

bool holds_key(std::string_view value) { return !halyn_core::trim_whitespace(value).empty(); }

halyn_secrets::SecretRef pasted_ref() { return halyn_secrets::SecretRef::with_default_service(std::string(kPastedKeyName)); }

halyn_secrets::SecretRef oauth_ref() { return halyn_secrets::SecretRef(oauth_keychain_service(), std::string(kOAuthKeyName)); }

std::optional<halyn_core::SecretText> stored_key(const halyn_secrets::SecretRef& ref) {
  auto value = halyn_secrets::read_via_operator_broker_or_keychain(ref);
  if (!value || !holds_key(value->reveal())) return std::nullopt;
  return std::move(*value);
}

bool entry_exists(const halyn_secrets::SecretRef& ref) {
  auto status = halyn_secrets::system_secret_store().status(ref);
  return status && status->exists;
}

std::optional<ResolvedCredential> remembered_as(std::optional<ResolvedCredential> found) {
  remember_credential_source(found ? std::optional(found->source) : std::nullopt);
  return found;
}

}  // namespace

std::string_view source_name(CredentialSource source) {
  switch (source) {
    case CredentialSource::environment: return "env";
    case CredentialSource::pasted: return "pasted";
    case CredentialSource::oauth: return "oauth";
  }
  return "";
}

std::optional<ResolvedCredential> resolve_credential() {
  if (auto key = halyn_core::env_text(kApiKeyEnvVar.data()); key && holds_key(*key)) {
    return remembered_as(ResolvedCredential{halyn_core::SecretText(std::move(*key)), CredentialSource::environment});
  }
  if (auto key = stored_key(pasted_ref())) {
    return remembered_as(ResolvedCredential{std::move(*key), CredentialSource::pasted});
  }
  if (auto key = stored_key(oauth_ref())) {
    return remembered_as(ResolvedCredential{std::move(*key), CredentialSource::oauth});
  }
  return remembered_as(std::nullopt);
}

bool environment_key_exists() {
  const std::optional<std::string> key = halyn_core::env_text(kApiKeyEnvVar.data());
  return key && holds_key(*key);
}

bool pasted_key_exists() { return entry_exists(pasted_ref()); }

bool oauth_key_exists() { return entry_exists(oauth_ref()); }

std::string oauth_keychain_service() {
  if (auto service = halyn_core::env_text(kOAuthServiceEnvVar.data())) return std::move(*service);
  return std::string(halyn_secrets::kDefaultService);
}

std::optional<CredentialSource> credential_source() {
  if (environment_key_exists()) return CredentialSource::environment;
  Remembered& slot = remembered();
  const std::lock_guard lock(slot.mutex);
  return slot.source;
}

std::optional<CredentialSource> refresh_credential_source() {
  std::optional<CredentialSource> found;
  if (environment_key_exists()) {
    found = CredentialSource::environment;
  } else if (pasted_key_exists()) {
    found = CredentialSource::pasted;
  } else if (oauth_key_exists()) {
    found = CredentialSource::oauth;
  }
  remember_credential_source(found);
  return found;
}

void remember_credential_source(std::optional<CredentialSource> source) {
  Remembered& slot = remembered();
  const std::lock_guard lock(slot.mutex);
  slot.source = source;
}

}  // namespace halyn_inference::openrouter
