#include "halyn/inference/tasks/chat_markup.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::tasks::generate {

namespace {

namespace json = halyn_core::json;
using halyn_inference_types::Message;
using halyn_inference_types::ToolCall;

constexpr std::string_view kLogTarget = "halyn_inference::tasks::generate";

constexpr std::string_view kTurnStart = "<|im_start|>";
constexpr std::string_view kSystemHead = "<|im_start|>system\n";
constexpr std::string_view kUserHead = "<|im_start|>user\n";
constexpr std::string_view kAssistantHead = "<|im_start|>assistant\n";
constexpr std::string_view kTurnEnd = "<|im_end|>\n";
constexpr std::string_view kToolResultHead = "<|im_start|>user\n<tool_response>\n";
constexpr std::string_view kToolResultTail = "\n</tool_response><|im_end|>\n";
constexpr std::string_view kContextSystemText =
    "You are a helpful assistant. Use the following context to inform your response.\n\n";
constexpr std::string_view kToolsHead =
    "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
    "You are provided with function signatures within <tools></tools> XML tags:\n<tools>";
constexpr std::string_view kToolsTail =
    "\n</tools>\n\nFor each function call, return a json object with function name and arguments within "
    "<tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": "
    "<args-json-object>}\n</tool_call>";
constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";
constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
constexpr std::string_view kChannelOpen = "<|channel>thought";
constexpr std::string_view kChannelClose = "<channel|>";
constexpr std::string_view kBareThought = "thought";

std::string_view thinking_suffix(ThinkingMode mode) {
  switch (mode) {
    case ThinkingMode::automatic: return "";
    case ThinkingMode::on: return "\n/think";
    case ThinkingMode::off: return "\n/no_think";
  }
  return "";
}

std::string_view thinking_tail(ThinkingMode mode) {
  return mode == ThinkingMode::off ? std::string_view("<think>\n\n</think>\n\n") : std::string_view();
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if (!halyn_core::is_white_space(c)) break;
    i += length;
  }
  return text.substr(i);
}

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t length = 0;
  return halyn_core::is_white_space(halyn_core::decode_utf8_at(text, 0, length));
}

// A tool definition as the tools block lists it: {"function": ..., "type":
// "function"}, wrapped unless it already is in that form.
std::string function_form(const json::Json& tool) {
  if (tool.is_object()) {
    auto type = tool.find("type");
    if (type != tool.end() && type->is_string() && type->get_ref<const std::string&>() == "function" &&
        tool.contains("function")) {
      return json::write(tool);
    }
  }
  json::Json wrapped = json::Json::object();
  wrapped["function"] = tool;
  wrapped["type"] = "function";
  return json::write(wrapped);
}

void append_tools_block(std::string& out, const std::vector<json::Json>& tools) {
  out += kToolsHead;
  for (const auto& tool : tools) {
    out += '\n';
    out += function_form(tool);
  }
  out += kToolsTail;
}

// The call's name goes in unescaped, as models were trained on.
void append_tool_call(std::string& out, const ToolCall& call) {
  out += "\n<tool_call>\n{\"name\": \"";
  out += call.name;
  out += "\", \"arguments\": ";
  out += json::write(call.arguments);
  out += "}\n</tool_call>";
}

void append_turn(std::string& out, const Message& message) {
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Message::User>) {
          out += kUserHead;
          out += m.content;
          out += kTurnEnd;
        } else if constexpr (std::is_same_v<M, Message::UserMultimodal>) {
          out += kUserHead;
          bool first = true;
          for (const auto& block : m.content) {
            const auto* text = std::get_if<halyn_inference_types::content_block::Text>(&block);
            if (text == nullptr) continue;
            if (!first) out += '\n';
            out += text->text;
            first = false;
          }
          out += kTurnEnd;
        } else if constexpr (std::is_same_v<M, Message::Assistant>) {
          out += kAssistantHead;
          out += m.content;
          for (const auto& call : m.tool_calls) append_tool_call(out, call);
          out += kTurnEnd;
        } else if constexpr (std::is_same_v<M, Message::ToolResult>) {
          out += kToolResultHead;
          out += m.content;
          out += kToolResultTail;
        }
        // System turns are merged into the system text; provider items are
        // another protocol's and are not rendered.
      },
      static_cast<const Message::variant&>(message));
}

std::string render_turns(const GenerateRequest& request, bool with_tools) {
  const ThinkingMode mode = request.params.thinking;
  std::string system;
  bool any_system = false;
  if (request.messages) {
    for (const auto& message : *request.messages) {
      const auto* s = std::get_if<Message::System>(&message);
      if (s == nullptr) continue;
      if (any_system) system += "\n\n";
      system += s->content;
      any_system = true;
    }
  }
  if (!any_system) system = kDefaultSystemText;
  if (request.context) {
    system += "\n\n";
    system += *request.context;
  }

  std::string out;
  out += kSystemHead;
  out += system;
  if (with_tools) append_tools_block(out, *request.tools);
  out += thinking_suffix(mode);
  out += kTurnEnd;
  if (request.messages) {
    for (const auto& message : *request.messages) append_turn(out, message);
  } else {
    out += kUserHead;
    out += request.prompt;
    out += kTurnEnd;
  }
  out += kAssistantHead;
  out += thinking_tail(mode);
  return out;
}

std::optional<std::string_view> context_of(const GenerateRequest& request) {
  if (!request.context) return std::nullopt;
  return std::string_view(*request.context);
}

// The members of a call's `arguments`: an object, or a text holding one.
json::JsonMap read_arguments(const json::Json& body) {
  json::JsonMap out;
  auto member = body.find("arguments");
  if (member == body.end()) return out;
  const json::Json* object = &*member;
  json::Json parsed;
  if (member->is_string()) {
    auto read = json::parse(member->get_ref<const std::string&>());
    if (!read) return out;
    parsed = std::move(*read);
    object = &parsed;
  }
  if (!object->is_object()) return out;
  for (auto it = object->begin(); it != object->end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

}  // namespace

std::string apply_chat_template(std::string_view prompt, std::optional<std::string_view> context,
                                ThinkingMode mode) {
  if (prompt.find(kTurnStart) != std::string_view::npos) return std::string(prompt);
  std::string out;
  out += kSystemHead;
  if (context) {
    out += kContextSystemText;
    out += *context;
  } else {
    out += kDefaultSystemText;
  }
  out += thinking_suffix(mode);
  out += kTurnEnd;
  out += kUserHead;
  out += prompt;
  out += kTurnEnd;
  out += kAssistantHead;
  out += thinking_tail(mode);
  return out;
}

std::string render_chat_prompt(const GenerateRequest& request) {
  const bool has_tools = request.tools && !request.tools->empty();
  const bool has_messages = request.messages && !request.messages->empty();
  const auto plain = [&request] {
    return apply_chat_template(request.prompt, context_of(request), request.params.thinking);
  };
  if (!request.messages) {
    if (!has_tools) return plain();
    if (request.prompt.find(kTurnStart) != std::string::npos) return request.prompt;
    return render_turns(request, true);
  }
  if (!has_messages && !has_tools) return plain();
  return render_turns(request, has_tools);
}

ParsedToolCalls parse_tool_calls(std::string_view text) {
  if (text.find(kToolCallOpen) == std::string_view::npos) return {strip_leaked_reasoning(text), {}};
  ParsedToolCalls parsed;
  std::string buffer;
  std::size_t cursor = 0;
  std::uint64_t counter = 0;
  while (true) {
    const std::size_t open = text.find(kToolCallOpen, cursor);
    if (open == std::string_view::npos) {
      buffer.append(text.substr(cursor));
      break;
    }
    const std::size_t body_start = open + kToolCallOpen.size();
    const std::size_t close = text.find(kToolCallClose, body_start);
    std::optional<json::Json> body;
    if (close != std::string_view::npos) {
      auto read = json::parse(halyn_core::trim_whitespace(text.substr(body_start, close - body_start)));
      if (read && read->is_object()) {
        auto name = read->find("name");
        if (name != read->end() && name->is_string()) body = std::move(*read);
      }
    }
    if (!body) {
      buffer.append(text.substr(cursor, body_start - cursor));
      cursor = body_start;
      continue;
    }
    ToolCall call;
    call.id = "call_" + std::to_string(counter++);
    call.name = (*body)["name"].get<std::string>();
    call.arguments = read_arguments(*body);
    buffer.append(text.substr(cursor, open - cursor));
    parsed.calls.push_back(std::move(call));
    cursor = close + kToolCallClose.size();
  }
  parsed.text = strip_leaked_reasoning(halyn_core::trim_whitespace(buffer));
  return parsed;
}

std::string strip_leaked_reasoning(std::string_view text) {
  std::string current(text);
  // Each pass removes one complete channel block; a text without one falls
  // through to the bare-prefix rule.
  while (true) {
    const std::size_t open = current.find(kChannelOpen);
    if (open == std::string::npos) break;
    const std::size_t close = current.find(kChannelClose, open);
    if (close == std::string::npos) break;
    std::string joined = current.substr(0, open);
    joined.append(current, close + kChannelClose.size());
    current = std::string(halyn_core::trim_whitespace(joined));
  }
  const std::string_view start = trim_start(current);
  if (start.starts_with(kBareThought) && starts_with_white_space(start.substr(kBareThought.size()))) {
    return std::string(trim_start(start.substr(kBareThought.size())));
  }
  return current;
}

std::string strip_thinking(std::string_view text, ThinkingMode mode) {
  if (mode == ThinkingMode::on) return std::string(text);
  if (const std::size_t close = text.find(kThinkClose); close != std::string_view::npos) {
    return std::string(trim_start(text.substr(close + kThinkClose.size())));
  }
  if (text.find(kThinkOpen) != std::string_view::npos) {
    halyn_core::log::warn(kLogTarget,
                          "model output opened <think> but never closed it \u2014 likely truncated by max_tokens; "
                          "returning empty text. Increase max_tokens, or set thinking=off to suppress the "
                          "reasoning phase.",
                          {{"raw_len", text.size()}});
    return {};
  }
  return std::string(text);
}

std::string truncate_at_stop(std::string_view text, std::span<const std::string> stops) {
  std::size_t cut = text.size();
  for (const auto& stop : stops) {
    if (stop.empty()) continue;
    const std::size_t at = text.find(stop);
    if (at < cut) cut = at;
  }
  return std::string(text.substr(0, cut));
}

}  // namespace halyn_inference::tasks::generate
