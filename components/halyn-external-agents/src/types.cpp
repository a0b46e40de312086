#include "halyn/external_agents/types.hpp"

#include <array>

#include "halyn/core/text.hpp"

namespace halyn_external_agents {

namespace {

namespace json = halyn_core::json;

struct AdapterNames {
  AdapterId id;
  std::string_view wire;
  std::string_view display;
};

constexpr std::array<AdapterNames, 4> kNames = {{
    {AdapterId::claude_code, "claude-code", "Claude Code"},
    {AdapterId::codex, "codex", "Codex CLI"},
    {AdapterId::gemini, "gemini", "Gemini CLI"},
    {AdapterId::mini_swe_agent, "mini-swe-agent", "mini-swe-agent (baseline)"},
}};

bool paths_are_text(const ExternalAgentSpec& spec) { return halyn_core::is_utf8(spec.binary_path.native()); }

}  // namespace

std::string_view as_wire(AdapterId id) { return kNames[static_cast<std::size_t>(id)].wire; }

std::string_view display_name(AdapterId id) { return kNames[static_cast<std::size_t>(id)].display; }

std::optional<AdapterId> from_wire(std::string_view text) {
  for (const AdapterNames& names : kNames) {
    if (names.wire == text) return names.id;
  }
  return std::nullopt;
}

halyn_core::Result<std::string, AgentsError> write_spec(const ExternalAgentSpec& spec) {
  if (!paths_are_text(spec)) return halyn_core::fail(AgentsErrc::invalid_path_text);
  return json::write(spec);
}

halyn_core::Result<std::string, AgentsError> write_specs(const std::vector<ExternalAgentSpec>& specs) {
  for (const ExternalAgentSpec& spec : specs) {
    if (!paths_are_text(spec)) return halyn_core::fail(AgentsErrc::invalid_path_text);
  }
  return json::write(specs);
}

std::string write_health(const ExternalAgentHealth& health) { return json::write(health); }

std::string write_healths(const std::vector<ExternalAgentHealth>& healths) { return json::write(healths); }

}  // namespace halyn_external_agents
