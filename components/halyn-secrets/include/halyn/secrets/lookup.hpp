// Named credentials (provider API keys, search keys, integration tokens):
// where a name is looked up, in a fixed order, and which names belong to the
// daemon alone.
//
// `resolve_env_or_keychain(name)` asks, in order: the process environment
// (set, UTF-8 and not empty; never trimmed); unless the process is a
// supervised agent, the state root's "env" file (dotenv.hpp); then the secret
// store under the default service "halyn". A supervised agent (both
// `HALYN_AGENT_ID` and `HALYN_AGENT_TOKEN` not blank) never reads the local
// store: it asks the daemon's secret broker, created on first need and kept
// for the rest of the process, and falls back to nothing else.
//
// A by-name lookup never fails: every problem becomes "absent", with a
// warning log line (target "halyn_secrets::lookup") carrying the fields
// `env_var` and `error`, never a value. Daemon-owned credentials (the sign-in
// state and its tokens, the coding-agent sign-in) are never handed out by
// name, whatever asks for them: the store and the broker are not even asked.
// Nothing is cached: every lookup asks again.
//
// Thread-safety: every function may be called from any thread. Lookups
// block (a tool run, a broker request): asynchronous callers run them
// through `halyn_core::run_blocking`.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_secrets {

// The name of the state root's dotenv file.
inline constexpr std::string_view kEnvFileName = "env";

// The coding-agent provider's stored sign-in, owned by the daemon although
// outside the daemon-private names.
inline constexpr std::string_view kCodexOAuthKey = "HALYN_OPENAI_CODEX_OAUTH";

std::optional<halyn_core::SecretText> resolve_env_or_keychain(std::string_view name);

// The value of `name` in the state root's "env" file, read whatever its
// owner and mode: none without a state root, a file that cannot be read, or
// an empty value.
std::optional<halyn_core::SecretText> halyn_env_file_value(std::string_view name);

// The secret store step of the lookup order, for ("halyn", name).
std::optional<halyn_core::SecretText> resolve_secret_store_value(std::string_view name);

// True for a key the daemon keeps to itself: with service exactly "halyn",
// one of the ten sign-in names, a key beginning with "OSTREL_TOKENS_", or one
// of the ten followed by "#chunk" and anything. Exact and case-sensitive.
bool is_daemon_private_secret(std::string_view service, std::string_view key);

// Both HALYN_AGENT_ID and HALYN_AGENT_TOKEN set and not blank after trimming.
bool supervised_agent_credentials_present();

// Reads and existence checks by reference. No operator-side broker is ever
// installed in this program, so these are the store's own `get` and
// `status`, errors unchanged.
SecretResult<halyn_core::SecretText> read_via_operator_broker_or_keychain(
    const SecretRef& ref, SecretStore& store = system_secret_store());
SecretResult<SecretStatus> status_via_operator_broker_or_keychain(const SecretRef& ref,
                                                                  SecretStore& store = system_secret_store());

}  // namespace halyn_secrets
