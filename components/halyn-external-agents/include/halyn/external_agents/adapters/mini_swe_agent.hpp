// mini-swe-agent: its version is read from its help text, and with no status
// command its sign-in and readiness are judged from the names of provider
// API-key variables set in the environment or assigned in its global ".env"
// file. Only names and emptiness are looked at; no value is kept, compared,
// logged or returned.
//
// Thread-safety: any thread that does not change the environment meanwhile.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/process.hpp"
#include "halyn/external_agents/adapters.hpp"

namespace halyn_external_agents::mini_swe_agent {

// The provider key variables the tool can use, in the order they are listed.
inline constexpr std::array<std::string_view, 11> kProviderKeys = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",     "GEMINI_API_KEY",   "GOOGLE_API_KEY",
    "AZURE_API_KEY",     "OPENROUTER_API_KEY", "DEEPSEEK_API_KEY", "MISTRAL_API_KEY",
    "TOGETHERAI_API_KEY", "GROQ_API_KEY",      "XAI_API_KEY",
};

inline constexpr std::string_view kNoHomeReason = "HOME/USERPROFILE unset; cannot locate mini-swe-agent's .env";
inline constexpr std::string_view kKeyFoundReason =
    "mini-swe-agent has no auth-status command; readiness is inferred from a resolvable provider key name. A key "
    "that does not match the pinned model surfaces as a litellm error at invocation.";
inline constexpr std::string_view kNoKeyReason =
    "no provider API key found in the environment or mini-swe-agent's global .env \u2014 run `mini-extra config set "
    "OPENAI_API_KEY <key>` (or export the key for your provider)";
inline constexpr std::string_view kProbeText = "file+environment (no upstream auth-status command exists)";

// The token after a piece that is "version" under ASCII case folding, its
// ends cut to ASCII letters and digits, when it then starts with a digit.
std::optional<std::string> parse_version(std::string_view text);

// Keeps the tool's start-up banner (which carries the version) and points
// its configuration at a directory of its own under the system's temporary
// directory, which is not created.
void prepare_probe(halyn_core::ProcessSpec& command);

// `MSWEA_GLOBAL_CONFIG_DIR` when set, else home/"Library"/"Application
// Support"/"mini-swe-agent"; the file ".env" in it.
std::filesystem::path global_env_file(const std::filesystem::path& home);

// The key name a ".env" line assigns a non-empty value to; the value itself
// is dropped at once.
std::optional<std::string> env_file_key_names(std::string_view line);

struct ProviderKeys {
  // Names of `kProviderKeys` set to a non-empty value, in its order.
  std::vector<std::string> from_environment;
  // Names of `kProviderKeys` assigned in the global ".env", in its order.
  std::vector<std::string> in_global_env_file;
};

ProviderKeys resolvable_provider_keys(const std::filesystem::path& home);

// "api_key" when any provider key is resolvable, else "unauthenticated".
AuthKind probe_auth(const std::filesystem::path& home);

// "ready" when any provider key is resolvable; the binary is not run.
boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services);

}  // namespace halyn_external_agents::mini_swe_agent
