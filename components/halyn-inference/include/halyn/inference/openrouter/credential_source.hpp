// Which OpenRouter credential source is in effect.
//
// The environment key `OPENROUTER_API_KEY` counts whenever it holds UTF-8
// text that is not blank after trimming Unicode white space. Otherwise the
// answer is the source last remembered for the process (by the credential
// refresh of the remote client, which tries the environment, then a pasted
// key in the secret store, then an OAuth key), none until one is
// remembered. Asking never fails and touches neither the secret store nor
// the network.
//
// Thread-safety: any thread; the remembered source is kept under a
// process-wide lock.
#pragma once

#include <optional>

namespace halyn_inference::openrouter {

enum class CredentialSource {
  environment,  // `OPENROUTER_API_KEY`
  pasted,       // the secret-store entry "OPENROUTER_API_KEY"
  oauth,        // the key obtained by connecting an OpenRouter account
};

// Whether `OPENROUTER_API_KEY` holds UTF-8 text that is not blank.
bool environment_key_exists();

// The environment when its key exists, else the remembered source.
std::optional<CredentialSource> credential_source();

// Remembers `source` (none included) for the rest of the process.
void remember_credential_source(std::optional<CredentialSource> source);

}  // namespace halyn_inference::openrouter
