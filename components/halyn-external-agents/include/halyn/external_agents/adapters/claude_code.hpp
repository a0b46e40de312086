// Claude Code: its sign-in judged from the member names of its credential
// file, and its readiness asked of the tool through "claude auth status".
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/external_agents/adapters.hpp"

namespace halyn_external_agents::claude_code {

inline constexpr std::string_view kNotLoggedInReason = "Run `claude auth login` to authenticate";

// home/".claude"/".credentials.json", else home/".claude"/"auth.json".
AuthKind probe_auth(const std::filesystem::path& home);

// "ready" when the status command prints an object whose "loggedIn" is true.
boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services);

}  // namespace halyn_external_agents::claude_code
