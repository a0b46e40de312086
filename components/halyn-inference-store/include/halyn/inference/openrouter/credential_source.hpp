// The OpenRouter key: where it comes from, in which order the places are
// tried, and which place is in effect for the process.
//
// Three sources, tried in this order:
//   environment  `OPENROUTER_API_KEY`                            name "env"
//   pasted       secret-store entry ("halyn", "OPENROUTER_API_KEY")  "pasted"
//   oauth        secret-store entry (oauth_keychain_service(),
//                "OPENROUTER_OAUTH_API_KEY"), the key obtained by
//                connecting an OpenRouter account                  "oauth"
// A source counts only when its value, with Unicode white space trimmed, is
// not empty; the key itself is handed out exactly as stored (not trimmed). An
// environment value that is not UTF-8 counts as absent, and so does a secret
// that cannot be read.
//
// The remembered source is process-wide, none at start, and changes only
// through `resolve_credential`, `refresh_credential_source` and
// `remember_credential_source`. `credential_source` answers from the
// environment and that memory alone: it never reads a secret.
//
// Nothing here fails toward its caller. Thread-safety: any thread; the
// remembered source is kept under a process-wide lock, never held across a
// secret-store call. The secret-store calls block (a tool run): asynchronous
// callers run them through `halyn_core::run_blocking`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/secret_text.hpp"

namespace halyn_inference::openrouter {

enum class CredentialSource {
  environment,  // `OPENROUTER_API_KEY`
  pasted,       // the secret-store entry "OPENROUTER_API_KEY"
  oauth,        // the key obtained by connecting an OpenRouter account
};

// "env", "pasted" or "oauth": how the source is reported, and the suffix of
// the key identity "OPENROUTER_API_KEY:{name}".
std::string_view source_name(CredentialSource source);

inline constexpr std::string_view kApiKeyEnvVar = "OPENROUTER_API_KEY";
inline constexpr std::string_view kPastedKeyName = "OPENROUTER_API_KEY";
inline constexpr std::string_view kOAuthKeyName = "OPENROUTER_OAUTH_API_KEY";
// Names the secret-store service of the OAuth key.
inline constexpr std::string_view kOAuthServiceEnvVar = "HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE";

struct ResolvedCredential {
  halyn_core::SecretText key;
  CredentialSource source = CredentialSource::environment;
};

// The first source that holds a key, with the key as stored; none when no
// source does. The answer (none included) becomes the remembered source.
std::optional<ResolvedCredential> resolve_credential();

// The environment when its key exists, else the remembered source.
std::optional<CredentialSource> credential_source();

// The first source that exists now, checked without reading any secret
// (the store is asked whether the entry exists); remembered and returned.
std::optional<CredentialSource> refresh_credential_source();

// Remembers `source` (none included) for the rest of the process.
void remember_credential_source(std::optional<CredentialSource> source);

// Whether `OPENROUTER_API_KEY` holds UTF-8 text that is not blank.
bool environment_key_exists();
// Whether the store holds the pasted or the OAuth entry; a failed check is
// false. Neither reads the value.
bool pasted_key_exists();
bool oauth_key_exists();

// `HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE` when set, used unchanged even
// when blank; else "halyn".
std::string oauth_keychain_service();

}  // namespace halyn_inference::openrouter
