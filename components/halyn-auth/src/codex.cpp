#include "halyn/auth/codex.hpp"

#include <algorithm>
#include <utility>

namespace halyn_auth::codex {

namespace {

using halyn_secrets::SecretErrc;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool says_locked(std::string_view text) {
  constexpr std::string_view kLocked = "locked";
  return std::ranges::search(text, kLocked, {}, ascii_lower).begin() != text.end();
}

}  // namespace

CodexError wrap_error(std::type_identity<CodexErrc>, const halyn_secrets::SecretError& e) {
  if (e.kind == SecretErrc::unavailable && says_locked(e.message)) {
    return halyn_core::make_error(CodexErrc::keychain_locked).keep_cause(e);
  }
  return halyn_core::make_error(CodexErrc::secret_store, e.display()).keep_cause(e);
}

std::string codex_secret_error_message(const halyn_secrets::SecretError& e) {
  return wrap_error(std::type_identity<CodexErrc>{}, e).message;
}

halyn_secrets::SecretRef codex_credential_ref() {
  return halyn_secrets::SecretRef::with_default_service(std::string(kCodexCredentialKey));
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

}  // namespace halyn_auth::codex
