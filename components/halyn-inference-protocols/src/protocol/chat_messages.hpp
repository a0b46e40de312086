// Pieces of the chat-completions protocol that its gateway variants and the
// Responses protocol share.
#pragma once

#include <string_view>
#include <vector>

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol::detail {

// The chat message list: the system message first when a system text is
// given (even an empty one), then the conversation, or the prompt and its
// images when the conversation is empty. Video and audio blocks, which the
// capability gate keeps from this protocol, fail naming `protocol`.
Result<std::vector<Json>, InferenceError> chat_messages(const Conversation& conversation, std::string_view protocol);

// "tools" (moved out of the request), "tool_choice" (default "auto") and
// "parallel_tool_calls" (when given), all only when the request has tools.
void add_tool_members(Json& body, ApiRequest& request);

// A JSON array of the values, moved in.
Json json_array(std::vector<Json>&& values);

// "response_format" of a chat-completions body.
void add_response_format(Json& body, const ApiRequest& request);

// The member names of a reply's usage object.
struct UsageKeys {
  std::string_view input;    // input tokens, cached ones included
  std::string_view output;
  std::string_view details;  // the object holding "cached_tokens"
};

// The usage of a reply: cached input (capped at the input) split out of the
// input, the provider's own total; counters that are not unsigned integers
// count as 0.
ApiUsage reply_usage(const Json& usage, const UsageKeys& keys);

// The failure of a video or audio block handed to a protocol that cannot
// send it.
InferenceError unsendable_block(std::string_view protocol);

// A call's argument map as compact JSON text, members in key order.
std::string arguments_text(const halyn_core::json::JsonMap& arguments);

// A reply's tool-call arguments: the member's text read as a JSON object;
// no text reads as "{}", and text that is not an object gives no arguments.
halyn_core::json::JsonMap arguments_object(const halyn_core::json::Json* text_member);

// The id of an assistant's call: its own, else "call_{position}".
std::string call_id(const halyn_inference_types::ToolCall& call, std::size_t position);

// The content of a tool result as the model is given it.
std::string tool_result_content(const halyn_inference_types::message::ToolResult& result);

// "data:{media type};base64,{data}".
std::string data_url(const halyn_inference_types::content_block::ImageBase64& image);

// What a tool declaration declares: its "function" object when it is in
// chat-completions form ("type": "function" with a "function" member), else
// the declaration itself.
const Json& tool_source(const Json& tool);

// A copy of the member, or null when there is none.
Json member_or_null(const Json& source, std::string_view key);

// What the Messages and Gemini protocols read a tool declaration from: its
// "function" member whenever it has one, else the declaration itself.
const Json& function_or_self(const Json& tool);

// {"name", "description", "<schema_key>": parameters} of the tools (read
// through `function_or_self`) that have a name: a description that is not
// text becomes "", missing parameters {"type": "object"}.
std::vector<Json> named_tools(std::span<const Json> tools, std::string_view schema_key);

// Adds one system message's text to the system text so far: `separator`
// between them, except that an absent text (and, with `replace_empty`, an
// empty one) is replaced.
void fold_system(std::optional<std::string>& running, std::string_view content, std::string_view separator,
                 bool replace_empty);

// The members of a reply's argument object; anything else gives none.
halyn_core::json::JsonMap object_members(const Json* value);

}  // namespace halyn_inference::protocol::detail
