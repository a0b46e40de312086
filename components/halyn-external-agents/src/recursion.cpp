#include "halyn/external_agents/recursion.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"

namespace halyn_external_agents {

namespace {

constexpr const char* kInvokedBy = "HALYN_INVOKED_BY";
constexpr const char* kMaxChain = "HALYN_AGENT_MAX_CHAIN";

constexpr std::string_view kLoopText =
    "refusing to spawn `{}`: it is already in this invocation chain ({}). Spawning it again would loop HALYN and the "
    "agent into each other. If this chain is intentional, clear or edit $HALYN_INVOKED_BY.";
constexpr std::string_view kDepthText =
    "refusing to spawn `{}`: invocation chain is already {} deep ({}), at the limit of {}. Raise "
    "$HALYN_AGENT_MAX_CHAIN if this depth is intended.";

std::string normalised(std::string_view id) { return halyn_core::ascii_lower(halyn_core::trim_whitespace(id)); }

std::string joined(const std::vector<std::string>& entries, std::string_view separator) {
  return fmt::format("{}", fmt::join(entries, separator));
}

// An unsigned decimal with an optional leading "+"; none for anything else
// or a value past 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void stamp(halyn_core::EnvironmentChanges& environment, std::string_view agent_id) {
  environment.set[kInvokedBy] = child_ancestry(agent_id);
  std::erase(environment.remove, std::string(kInvokedBy));
}

}  // namespace

std::vector<std::string> parse_ancestry(std::string_view raw) {
  std::vector<std::string> entries;
  for (bool more = true; more;) {
    const auto comma = raw.find(',');
    const std::string_view piece = raw.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) raw.remove_prefix(comma + 1);
    std::string entry = normalised(piece);
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> ancestry() { return parse_ancestry(halyn_core::env_text(kInvokedBy).value_or("")); }

std::string child_ancestry(std::string_view agent_id) {
  std::vector<std::string> chain = ancestry();
  chain.push_back(normalised(agent_id));
  return joined(chain, ",");
}

void stamp_child(halyn_core::ProcessSpec& command, std::string_view agent_id) { stamp(command.environment, agent_id); }
void stamp_child(halyn_core::ChildSpec& command, std::string_view agent_id) { stamp(command.environment, agent_id); }

std::uint64_t max_chain() {
  const auto value = halyn_core::env_text(kMaxChain);
  if (!value) return kDefaultMaxChain;
  return unsigned_decimal(halyn_core::trim_whitespace(*value)).value_or(kDefaultMaxChain);
}

std::optional<std::string> spawn_block_reason(std::string_view agent_id) {
  const std::vector<std::string> chain = ancestry();
  const std::uint64_t limit = max_chain();
  const std::string me = normalised(agent_id);
  const std::string shown = joined(chain, " \u2192 ");
  if (std::find(chain.begin(), chain.end(), me) != chain.end()) return fmt::format(kLoopText, agent_id, shown);
  if (chain.size() >= limit) return fmt::format(kDepthText, agent_id, chain.size(), shown, limit);
  return std::nullopt;
}

}  // namespace halyn_external_agents
