#include "halyn/external_agents/adapters.hpp"

#include "file_probe.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/adapters/claude_code.hpp"
#include "halyn/external_agents/adapters/codex.hpp"
#include "halyn/external_agents/adapters/gemini.hpp"
#include "halyn/external_agents/adapters/mini_swe_agent.hpp"

namespace halyn_external_agents {

namespace {

constexpr std::string_view kVersionArgs[] = {"--version"};
constexpr std::string_view kHelpArgs[] = {"--help"};

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const std::array<AgentAdapter, 4> kAdapters = {{
    {.id = AdapterId::claude_code,
     .binary = "claude",
     .version_args = kVersionArgs,
     .probe_setup = no_probe_setup,
     .parse_version = first_versionish_token,
     .probe_auth = claude_code::probe_auth,
     .health_check = claude_code::health_check,
     .capabilities = {.tool_use = true, .mcp = true, .hooks = true, .sessions = true, .streaming = true, .images = true}},
    {.id = AdapterId::codex,
     .binary = "codex",
     .version_args = kVersionArgs,
     .probe_setup = no_probe_setup,
     .parse_version = first_versionish_token,
     .probe_auth = codex::probe_auth,
     .health_check = codex::health_check,
     .capabilities = {.tool_use = true, .sessions = true, .streaming = true, .images = true}},
    {.id = AdapterId::gemini,
     .binary = "gemini",
     .version_args = kVersionArgs,
     .probe_setup = no_probe_setup,
     .parse_version = first_versionish_token,
     .probe_auth = gemini::probe_auth,
     .health_check = gemini::health_check,
     .capabilities = {.tool_use = true, .sessions = true, .streaming = true, .images = true}},
    {.id = AdapterId::mini_swe_agent,
     .binary = "mini-swe-agent",
     .version_args = kHelpArgs,
     .probe_setup = mini_swe_agent::prepare_probe,
     .parse_version = mini_swe_agent::parse_version,
     .probe_auth = mini_swe_agent::probe_auth,
     .health_check = mini_swe_agent::health_check,
     .capabilities = {.tool_use = true}},
}};

const AgentAdapter* adapter_for(std::string_view wire_id) {
  auto id = from_wire(wire_id);
  return id ? &kAdapters[static_cast<std::size_t>(*id)] : nullptr;
}

std::optional<std::string> first_versionish_token(std::string_view text) {
  for (std::string_view piece : halyn_core::split_whitespace(text)) {
    if (!is_ascii_digit(piece.front())) continue;
    while (!piece.empty()) {
      const char last = piece.back();
      if (is_ascii_letter(last) || is_ascii_digit(last) || last == '.' || last == '-') break;
      piece.remove_suffix(1);
    }
    return std::string(piece);
  }
  return std::nullopt;
}

void no_probe_setup(halyn_core::ProcessSpec&) {}

std::optional<std::vector<std::string>> json_top_level_keys(const std::filesystem::path& path) {
  auto bytes = file_probe::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = halyn_core::json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(value->size());
  for (const auto& [key, member] : value->items()) keys.push_back(key);
  return keys;
}

}  // namespace halyn_external_agents
