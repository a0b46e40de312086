// The coding-agent provider's sign-in credential (an OpenAI Codex account):
// where it is stored and whether it is there.
//
// The credential is one item of the secret store, "HALYN_OPENAI_CODEX_OAUTH"
// of the default service. Existence checks go through the
// operator-broker-or-keychain lookup of halyn/secrets/lookup.hpp. The model
// registry only asks whether the item exists
// (`codex_credential_present_without_reading_it`): that runs the store's
// existence check alone, which never reads the value, so no Keychain prompt
// appears for it.
//
// Secret-store failures come back as texts; a login keychain that is locked
// gets one fixed instruction instead of the store's own text.
//
// Thread-safety: every function may be called from any thread at once. They
// block on the secret store's tool: asynchronous callers run them through
// `halyn_core::run_blocking`.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::codex {

// The item of the default service that holds the credential.
inline constexpr std::string_view kCodexCredentialKey = halyn_secrets::kCodexOAuthKey;

enum class CodexErrc {
  secret_store,     // the store's display text
  keychain_locked,  // the store said the login keychain is locked
};

constexpr std::string_view error_format(CodexErrc e) {
  switch (e) {
    case CodexErrc::secret_store: return "{}";
    case CodexErrc::keychain_locked: return "The login keychain is locked. Unlock the login keychain, then retry.";
  }
  return "";
}

// A store failure keeps the class of its cause (see `wrap_error`).
constexpr halyn_core::FailureClass failure_class(CodexErrc e) {
  switch (e) {
    case CodexErrc::secret_store: return halyn_core::FailureClass::internal;
    case CodexErrc::keychain_locked: return halyn_core::FailureClass::unavailable;
  }
  return halyn_core::FailureClass::internal;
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

// The credential's reference: `kCodexCredentialKey` of the default service.
halyn_secrets::SecretRef codex_credential_ref();

// Whether the item exists, by the store's existence check (the value is not
// read).
halyn_core::Result<bool, CodexError> codex_credential_exists(
    halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

// `codex_credential_exists`, with every failure answered as false.
bool codex_credential_present_without_reading_it(
    halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

}  // namespace halyn_auth::codex
