// Whether a catalog row can be used now: the rules the availability refresh
// of UnifiedRegistry applies, and `available_now` of one row.
//
// A refresh gathers the credential names its rows refer to into a sorted
// set first and looks each up once: a "remote_api" row its `api_key_env`
// (never its `api_key_envs`), a "proprietary" row with `api_key_env` or
// `bearer_token_env` authentication its `env_var`. An empty name is never
// looked up and never present: the secret store would take an empty key for
// "any item". Then each row's `available`, by source kind:
//
//   local            a "model.gguf" exists in its model directory, else its
//                    `hf_repo` is not empty (it can be downloaded); never for
//                    a name that gives no model directory
//   remote_api       OpenRouter protocol: an OpenRouter credential source is
//                    in effect; else its `api_key_env` is present
//   codex_cli        the coding-agent command-line tool is found
//   ollama, whisper_cpp                                   always
//   mlx, windows_speech, managed_vllm_mlx, apple_foundation_models  never
//   vllm_mlx         `VLLM_MLX_ENDPOINT` is set to UTF-8 text (empty too);
//                    unset keeps the flag it had
//   proprietary      proprietary_auth_available
//   delegated        a host inference runner is registered
//
// and `weights_ready` = physical_weights_ready_with_huggingface_hub with the
// hub cache of the environment.
//
// Maker rows: row `provider` "ostrel" and a "proprietary" source whose
// `provider` is "ostrel", both ignoring ASCII case.
//
// Thread-safety: the free functions may be called from any thread.
// Secret-store lookups block.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_inference::registry {

enum class CredentialPresence { present, absent, undetermined };

// The environment variable `name` is set, UTF-8 and not blank: present.
// Else the secret store's existence check of ("halyn", `name`), which never
// reads the value: exists, present; does not, absent; fails, undetermined.
CredentialPresence credential_presence(std::string_view name,
                                       halyn_secrets::SecretStore& store = halyn_secrets::system_secret_store());

// Whether a "proprietary" row's authentication is satisfied, by the first
// rule that applies:
// 1. a curated managed-gateway alias while the gateway was last observed
//    unconfigured: false;
// 2. OAuth while the maker credential was last observed rejected: false;
// 3. a key or bearer token variable: its value in `presence` (false when
//    missing);
// 4. OAuth: `maker_configured` when both providers are "ostrel" (ASCII case
//    ignored), else false;
// 5. the subscription: whether a sign-in was seen (remote::codex_signed_in) when
//    both providers are "openai-codex" (ASCII case ignored), else false.
bool proprietary_auth_available(std::string_view model_id, std::string_view row_provider,
                                std::string_view source_provider, const schema::ProprietaryAuth& auth,
                                bool maker_configured, const std::map<std::string, bool>& presence);

// Whether `row` can be used now: never for Apple's on-device model; for the
// Codex command-line tool, whether it is found
// (backend::codex_cli::is_available); for an OpenRouter remote source, the
// `available` flag and an OpenRouter credential source in effect
// (openrouter::credential_source); for every other source, the flag.
bool available_now(const schema::ModelSchema& row);

// The refreshes of a registry's rows by these rules. None reports an error;
// each needs exclusive access to the registry.

// Rewrites `available` and `weights_ready` of every row and replaces
// `unknown_credentials`. With `clear_markers`, first forgets the
// gateway-unconfigured observation and the maker credential rejection
// mark; with `secret_lookup`, credentials are also looked for in the secret
// store (one existence check per distinct name) and the OpenRouter and
// coding-agent sign-ins are re-detected, else only the environment and the
// remembered OpenRouter source count.
void refresh_availability_with(UnifiedRegistry& registry, bool maker_configured, bool clear_markers, bool secret_lookup,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());
// Points every maker row at `api_base` without its trailing "/"s (when
// given), then refreshes with `maker_configured` = whether it was given,
// `clear_markers` = `signed_out` and the secret store consulted.
void refresh_routing_availability(UnifiedRegistry& registry, std::optional<std::string_view> api_base, bool signed_out,
                                  halyn_core::FileSystem& fs = halyn_core::default_file_system());
// Refreshes from the maker authority hint without the secret store, then
// points the maker rows signing in with OAuth at `api_base` (trailing "/"s
// removed) and sets their `available` to `credential_ok`.
void refresh_work_context_availability(UnifiedRegistry& registry, std::string_view api_base, bool credential_ok,
                                       halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A maker row (see above).
bool is_maker_row(const schema::ModelSchema& row);

}  // namespace halyn_inference::registry
