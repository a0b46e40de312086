// The guard against coding agents launching each other in loops or in
// chains without bound.
//
// Every child agent starts with `HALYN_INVOKED_BY` listing, outermost first,
// the agents whose invocations led to it (trimmed, ASCII lower-cased ids
// joined by ","). Before a spawn the runner asks `spawn_block_reason`: an
// agent already in the chain is refused (a loop), and so is any agent once
// the chain holds `HALYN_AGENT_MAX_CHAIN` entries (3 when unset or not a
// plain unsigned decimal; 0 refuses every spawn). The loop refusal wins
// when both hold.
//
// Thread-safety: the functions read the environment afresh on every call
// and keep nothing; call them from any thread that does not change the
// environment at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/process.hpp"

namespace halyn_external_agents {

inline constexpr std::uint64_t kDefaultMaxChain = 3;

// Pieces between ",", trimmed of white space, empty ones dropped, ASCII
// lower-cased, in order; duplicates stay.
std::vector<std::string> parse_ancestry(std::string_view raw);

// The chain of this process: `HALYN_INVOKED_BY` read as above; empty when it
// is unset or not UTF-8.
std::vector<std::string> ancestry();

// The value for a child started for `agent_id`: this chain with the id
// (trimmed, ASCII lower-cased) appended, even when it is already there or
// empty.
std::string child_ancestry(std::string_view agent_id);

// Sets `HALYN_INVOKED_BY` to `child_ancestry(agent_id)` in the command's
// environment, leaving the rest of it as it is.
void stamp_child(halyn_core::ProcessSpec& command, std::string_view agent_id);
void stamp_child(halyn_core::ChildSpec& command, std::string_view agent_id);

// The limit of the chain, as `HALYN_AGENT_MAX_CHAIN` sets it.
std::uint64_t max_chain();

// None when `agent_id` may be spawned; otherwise the refusal, which shows
// the id as it was passed.
std::optional<std::string> spawn_block_reason(std::string_view agent_id);

}  // namespace halyn_external_agents
