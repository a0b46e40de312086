// Gemini CLI: no status command exists (running the tool bare starts a
// browser sign-in), so both its sign-in and its readiness are judged from the
// member names of its files.
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/external_agents/adapters.hpp"

namespace halyn_external_agents::gemini {

inline constexpr std::string_view kNoHomeReason = "HOME/USERPROFILE unset; cannot inspect ~/.gemini";
inline constexpr std::string_view kFileShapeReason =
    "gemini CLI has no headless auth-status command (running it without args triggers a browser OAuth flow); "
    "falling back to credential-file shape inspection. Ground truth requires an actual invocation.";

// home/".gemini"/"oauth_creds.json", else home/".gemini"/"settings.json".
AuthKind probe_auth(const std::filesystem::path& home);

// `probe_auth` under `HOME` (else `USERPROFILE`); the binary is not run.
boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services);

}  // namespace halyn_external_agents::gemini
