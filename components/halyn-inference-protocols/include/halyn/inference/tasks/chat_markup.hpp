// The chat markup local models speak: ChatML turns ("<|im_start|>" role
// line, body, "<|im_end|>"), a tool catalogue inside "<tools></tools>",
// calls inside "<tool_call></tool_call>", results inside "<tool_response>",
// a thinking switch ("/think", "/no_think") and thinking blocks between
// "<think>" and "</think>". This is its writer and its readers.
//
// Every function is pure: none fails, none keeps state. Malformed model
// output is kept as text rather than refused (an unreadable or unclosed
// tool-call block stays where it was). White space is Unicode White_Space;
// positions are UTF-8 bytes. JSON written here is compact, with only quote,
// backslash and control characters escaped, object keys in byte order.
//
// Thread-safety: any thread may call any function.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::tasks::generate {

// The system text used when a request names none.
inline constexpr std::string_view kDefaultSystemText = "You are a helpful assistant.";

// The prompt of one user turn: `prompt` unchanged when it already holds
// "<|im_start|>"; otherwise a system turn (the default text, with the
// context appended after an empty line when given, even empty), the user
// turn and the generation prompt, with the markers of `mode`.
std::string apply_chat_template(std::string_view prompt, std::optional<std::string_view> context,
                                ThinkingMode mode);

// The prompt of a whole request: its messages and tools when it has any
// (system messages merged into one system turn, the tools block after the
// system text, the request's `prompt` then not rendered), else
// `apply_chat_template` of its prompt.
std::string render_chat_prompt(const GenerateRequest& request);

struct ParsedToolCalls {
  std::string text;  // the output without its valid blocks
  std::vector<halyn_inference_types::ToolCall> calls;
};

// The tool calls of a model's output, ids "call_0", "call_1", ... in order.
// A block is valid when it is closed and its trimmed body is a JSON object
// with a string `name`; `arguments` is an object, or a text holding one
// (anything else gives no arguments). The remaining text is trimmed when
// the output held an opening tag, then has leaked reasoning removed.
ParsedToolCalls parse_tool_calls(std::string_view text);

// `text` without the reasoning channel a model leaked into its answer:
// every complete "<|channel>thought" ... "<channel|>" block (what remains
// trimmed), else a leading word "thought" followed by white space.
std::string strip_leaked_reasoning(std::string_view text);

// The answer after the thinking block: unchanged for mode `on`; else what
// follows the first "</think>", start trimmed; empty (with a warning) when a
// "<think>" never closes; else unchanged.
std::string strip_thinking(std::string_view text, ThinkingMode mode);

// `text` cut at the earliest occurrence of any non-empty stop text.
std::string truncate_at_stop(std::string_view text, std::span<const std::string> stops);

}  // namespace halyn_inference::tasks::generate
