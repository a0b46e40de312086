// Codex CLI: its sign-in judged from the member names of its "auth.json",
// and its readiness asked of the tool through "codex login status".
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/external_agents/adapters.hpp"

namespace halyn_external_agents::codex {

inline constexpr std::string_view kNotLoggedInReason = "Run `codex login` to authenticate";

// home/".codex"/"auth.json".
AuthKind probe_auth(const std::filesystem::path& home);

// "ready" when the status command exits 0 saying it is logged in.
boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services);

}  // namespace halyn_external_agents::codex
