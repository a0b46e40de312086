#include "halyn/inference/backend/codex_cli.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "halyn/core/json.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::backend::codex_cli {

namespace saturating = halyn_core::saturating;

namespace {

namespace json = halyn_core::json;
using halyn_inference_types::Message;

constexpr std::array<std::string_view, 5> kEfforts = {"low", "medium", "high", "xhigh", "minimal"};
constexpr std::size_t kDiagnosticChars = 4000;

std::uint64_t counter(const json::Json& usage, std::string_view name) {
  auto found = usage.find(name);
  if (found == usage.end() || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

void append_turn(std::string& out, const Message& message) {
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Message::System>) {
          out += "System: " + m.content;
        } else if constexpr (std::is_same_v<M, Message::User>) {
          out += "User: " + m.content;
        } else if constexpr (std::is_same_v<M, Message::UserMultimodal>) {
          out += "User:";
          for (const auto& block : m.content) {
            const auto* text = std::get_if<halyn_inference_types::content_block::Text>(&block);
            if (text != nullptr) out += " " + text->text;
          }
        } else if constexpr (std::is_same_v<M, Message::Assistant>) {
          out += "Assistant: " + m.content;
          // In the form the instruction below asks the model for.
          for (const auto& call : m.tool_calls) {
            out += "\n<tool_call>\n{\"name\": " + json::write(json::Json(call.name)) +
                   ", \"arguments\": " + json::write(json::to_value(call.arguments)) + "}\n</tool_call>";
          }
        } else if constexpr (std::is_same_v<M, Message::ToolResult>) {
          out += "Tool result (" + m.tool_use_id + "): " + m.content;
        }
        // Provider items belong to another protocol's replay.
      },
      static_cast<const Message::variant&>(message));
}

}  // namespace

std::string configured_binary() { return halyn_core::configured_program("HALYN_CODEX_BIN", "codex"); }

bool is_available() {
  return halyn_core::find_program(configured_binary(), halyn_core::ProgramFile::any_regular_file).has_value();
}

ModelSpec parse_model_spec(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view suffix = text.substr(colon + 1);
    const std::string model(text.substr(0, colon));
    if (suffix == "latest") return ModelSpec{model, std::nullopt};
    for (std::string_view effort : kEfforts) {
      if (suffix == effort) return ModelSpec{model, std::string(effort)};
    }
  }
  return ModelSpec{std::string(text), std::nullopt};
}

std::vector<std::string> build_args(const ModelSpec& spec, std::uint64_t max_tokens) {
  std::vector<std::string> args = {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox", "read-only"};
  // A blank model would be refused by the tool: its default model serves.
  if (!halyn_core::trim_whitespace(spec.model).empty()) {
    args.emplace_back("-m");
    args.push_back(spec.model);
  }
  if (spec.effort) {
    args.emplace_back("-c");
    args.push_back("model_reasoning_effort=\"" + *spec.effort + "\"");
  }
  args.emplace_back("-c");
  args.push_back("model_max_output_tokens=" + std::to_string(max_tokens));
  args.emplace_back("-");
  return args;
}

RunOutput parse_output(std::string_view standard_output) {
  RunOutput out;
  bool turn_started = false;
  for (std::string_view rest = standard_output; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = halyn_core::trim_whitespace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) continue;
    const std::string_view type = json::string_member(*parsed, "type").value_or("");
    if (type == "turn.started") {
      turn_started = true;
    } else if (type == "turn.completed") {
      auto usage = parsed->find("usage");
      if (usage == parsed->end() || !usage->is_object()) continue;
      const std::uint64_t input = counter(*usage, "input_tokens");
      const std::uint64_t cached = counter(*usage, "cached_input_tokens");
      const std::uint64_t output = counter(*usage, "output_tokens");
      const std::uint64_t uncached = cached > input ? 0 : input - cached;
      out.usage.input_tokens = saturating::add(out.usage.input_tokens, uncached);
      out.usage.cache_read_tokens = saturating::add(out.usage.cache_read_tokens, cached);
      out.usage.output_tokens = saturating::add(out.usage.output_tokens, output);
      out.usage.total_tokens = saturating::add(out.usage.total_tokens, saturating::add(input, output));
    } else if (type == "item.completed") {
      auto item = parsed->find("item");
      if (item == parsed->end() || !item->is_object()) continue;
      const std::string_view item_type = json::string_member(*item, "type").value_or("");
      auto text = item->find("text");
      if (item_type == "agent_message" && text != item->end() && text->is_string()) {
        out.text = text->get<std::string>();
      } else if (item_type == "error" && !turn_started) {
        out.startup_notices.emplace_back(json::string_member(*item, "message").value_or(""));
      }
    }
  }
  return out;
}

std::string proposal_prompt(const tasks::generate::GenerateRequest& request, std::optional<std::string_view> context) {
  std::string out;
  if (context && !halyn_core::trim_whitespace(*context).empty()) {
    out += "Context:\n";
    out += *context;
    out += "\n\n";
  }
  out += "Conversation:\n";
  if (request.messages) {
    bool first = true;
    for (const auto& message : *request.messages) {
      if (std::holds_alternative<Message::ProviderOutputItems>(message)) continue;
      if (!first) out += "\n\n";
      append_turn(out, message);
      first = false;
    }
  } else {
    out += "User: " + request.prompt;
  }
  if (request.tools && !request.tools->empty()) {
    out += "\n\nTools you may call (JSON definitions, one a line):";
    for (const auto& tool : *request.tools) out += "\n" + json::write(tool);
  }
  out +=
      "\n\nTo call a tool, answer with one block per call, each holding a JSON object with the tool's name and "
      "its arguments:\n<tool_call>\n{\"name\": <tool name>, \"arguments\": <arguments object>}\n</tool_call>\n"
      "Otherwise answer in plain text.";
  return out;
}

tasks::generate::ParsedToolCalls parse_proposals(std::string_view text, const tasks::generate::GenerateRequest&) {
  return tasks::generate::parse_tool_calls(text);
}

std::string bounded_diagnostic(std::string_view bytes) {
  const std::string text = halyn_core::to_utf8_lossy(bytes);
  // Count characters from the end, never cutting one in the middle.
  std::size_t start = text.size();
  std::size_t chars = 0;
  while (start > 0 && chars < kDiagnosticChars) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++chars;
  }
  const bool cut = start > 0;
  std::string out = std::string(halyn_core::trim_whitespace(std::string_view(text).substr(start)));
  return cut ? "…" + out : out;
}

}  // namespace halyn_inference::backend::codex_cli
