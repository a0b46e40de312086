#include "halyn/inference/protocol/anthropic.hpp"

#include <cmath>

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/protocol/openai.hpp"
#include "protocol/chat_messages.hpp"
#include "protocol/wire_headers.hpp"

namespace halyn_inference::protocol {

namespace {

namespace json = halyn_core::json;
namespace message = halyn_inference_types::message;
namespace block = halyn_inference_types::content_block;
using json::member;
using json::string_of;

constexpr std::string_view kProtocolTarget = "halyn_inference::protocol";

constexpr std::string_view kOlderFamily[] = {"opus-4-5",  "opus-4-1",  "opus-4-0", "sonnet-4-5",
                                             "sonnet-4-0", "haiku-4-5", "haiku-4-0", "claude-3"};
constexpr std::string_view kNewerKnown[] = {"opus-4-6", "sonnet-4-6"};

bool contains_any(std::string_view name, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view needle) { return name.find(needle) != name.npos; });
}

Json messages_text(std::string_view text) { return Json{{"text", text}, {"type", "text"}}; }

std::optional<Json> messages_block(const ContentBlock& content) {
  if (const auto* text = std::get_if<block::Text>(&content)) return messages_text(text->text);
  if (const auto* image = std::get_if<block::ImageBase64>(&content)) {
    return Json{{"source", {{"data", image->data}, {"media_type", image->media_type}, {"type", "base64"}}},
                {"type", "image"}};
  }
  if (const auto* image = std::get_if<block::ImageUrl>(&content)) {
    return Json{{"source", {{"type", "url"}, {"url", image->url}}}, {"type", "image"}};
  }
  return std::nullopt;  // video and audio: refused before this protocol is asked
}

Result<Json, InferenceError> messages_blocks(std::span<const ContentBlock> blocks, std::optional<std::string_view> lead) {
  Json out = Json::array();
  if (lead) out.push_back(messages_text(*lead));
  for (const ContentBlock& content : blocks) {
    auto mapped = messages_block(content);
    if (!mapped) return std::unexpected(detail::unsendable_block("anthropic"));
    out.push_back(std::move(*mapped));
  }
  return out;
}

Json messages_assistant(const message::Assistant& turn) {
  Json content = Json::array();
  for (const auto& thinking : turn.thinking) {
    if (thinking.redacted_data) {
      content.push_back(Json{{"data", *thinking.redacted_data}, {"type", "redacted_thinking"}});
    } else {
      Json entry{{"thinking", thinking.text}, {"type", "thinking"}};
      if (thinking.signature) entry["signature"] = *thinking.signature;
      content.push_back(std::move(entry));
    }
  }
  if (!turn.content.empty()) content.push_back(messages_text(turn.content));
  for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
    const auto& call = turn.tool_calls[i];
    content.push_back(Json{{"id", call.id ? *call.id : fmt::format("toolu_{}", i)},
                           {"input", halyn_core::json::to_value(call.arguments)},
                           {"name", call.name},
                           {"type", "tool_use"}});
  }
  if (content.empty()) content.push_back(messages_text(""));
  return content;
}

Json messages_cache_control(const ApiRequest& request) {
  Json control{{"type", "ephemeral"}};
  if (request.long_cache_ttl) control["ttl"] = "1h";
  return control;
}

Json messages_system(const ApiRequest& request) {
  const std::string& system = *request.system;
  if (!request.prompt_caching) return system;
  const auto& prefix = request.system_cache_prefix;
  Json blocks = Json::array();
  if (prefix && !prefix->empty() && prefix->size() < system.size() && system.starts_with(*prefix)) {
    Json cached = messages_text(*prefix);
    cached["cache_control"] = messages_cache_control(request);
    blocks.push_back(std::move(cached));
    blocks.push_back(messages_text(std::string_view(system).substr(prefix->size())));
  } else {
    Json whole = messages_text(system);
    whole["cache_control"] = messages_cache_control(request);
    blocks.push_back(std::move(whole));
  }
  return blocks;
}

Json messages_tool_choice(const ApiRequest& request) {
  const auto& choice = request.tool_choice;
  Json out;
  if (!choice || *choice == "auto") {
    out = Json{{"type", "auto"}};
  } else if (*choice == "required" || *choice == "any") {
    out = Json{{"type", "any"}};
  } else if (*choice == "none") {
    out = Json{{"type", "none"}};
  } else {
    out = Json{{"name", *choice}, {"type", "tool"}};
  }
  if (request.parallel_tool_calls == false && out["type"] != "none") out["disable_parallel_tool_use"] = true;
  return out;
}

// The last message's content carries the breakpoint, once there is an
// earlier turn for the cache to hold.
void mark_last_message(Json& messages, const Json& control) {
  if (messages.size() < 2 || !messages.back().is_object()) return;
  Json& last = messages.back();
  auto content = last.find("content");
  if (content == last.end()) return;
  if (content->is_string()) {
    Json marked = messages_text(content->get_ref<const std::string&>());
    marked["cache_control"] = control;
    *content = Json::array({std::move(marked)});
  } else if (content->is_array() && !content->empty() && content->back().is_object()) {
    content->back()["cache_control"] = control;
  }
}

}  // namespace

std::string_view AnthropicHandler::endpoint_path() const { return "/v1/messages"; }
std::string_view AnthropicHandler::protocol_name() const { return "anthropic"; }

std::vector<halyn_http::HttpRequestHeader> AnthropicHandler::auth_headers(const halyn_core::SecretText& key) const {
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"x-api-key", key});
  headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  headers.push_back({"anthropic-beta", std::string(kAnthropicBeta)});
  headers.push_back(detail::json_content_type());
  return headers;
}

void AnthropicHandler::append_stream_event(std::string_view event_name, std::string_view data,
                                           stream::StreamEvents& out) const {
  stream::append_anthropic_sse_line(event_name, data, out);
}

std::vector<Json> AnthropicHandler::build_tools(std::span<const Json> tools) const {
  return detail::named_tools(tools, "input_schema");
}

Result<BuiltMessages, InferenceError> AnthropicHandler::build_messages(const Conversation& conversation) const {
  BuiltMessages built;
  if (conversation.system) built.system = std::string(*conversation.system);
  if (conversation.conversation.empty()) {
    if (conversation.images.empty()) {
      built.messages.push_back(Json{{"content", conversation.prompt}, {"role", "user"}});
    } else {
      HALYN_ASSIGN_OR_RETURN(Json content, messages_blocks(conversation.images, conversation.prompt));
      built.messages.push_back(Json{{"content", std::move(content)}, {"role", "user"}});
    }
    return built;
  }
  built.messages.reserve(conversation.conversation.size());
  for (const Message& entry : conversation.conversation) {
    if (const auto* system = std::get_if<message::System>(&entry)) {
      detail::fold_system(built.system, system->content, "\n\n", true);
    } else if (const auto* user = std::get_if<message::User>(&entry)) {
      built.messages.push_back(Json{{"content", user->content}, {"role", "user"}});
    } else if (const auto* multimodal = std::get_if<message::UserMultimodal>(&entry)) {
      HALYN_ASSIGN_OR_RETURN(Json content, messages_blocks(multimodal->content, std::nullopt));
      built.messages.push_back(Json{{"content", std::move(content)}, {"role", "user"}});
    } else if (const auto* assistant = std::get_if<message::Assistant>(&entry)) {
      built.messages.push_back(Json{{"content", messages_assistant(*assistant)}, {"role", "assistant"}});
    } else if (const auto* result = std::get_if<message::ToolResult>(&entry)) {
      Json block{{"content", detail::tool_result_content(*result)},
                 {"tool_use_id", result->tool_use_id},
                 {"type", "tool_result"}};
      built.messages.push_back(Json{{"content", Json::array({std::move(block)})}, {"role", "user"}});
    }
    // Provider output items (Responses reasoning) have no place here.
  }
  return built;
}

Result<Json, InferenceError> AnthropicHandler::build_request_body(ApiRequest request) const {
  const std::string name = halyn_core::to_lowercase(request.model);
  const bool older = contains_any(name, kOlderFamily);
  const bool known = older || contains_any(name, kNewerKnown);
  const bool forced = request.tools && request.tool_choice && *request.tool_choice != "auto" &&
                      *request.tool_choice != "none";

  Json body = Json::object();
  body["model"] = request.model;
  body["max_tokens"] = request.max_tokens;
  body["messages"] = detail::json_array(std::move(request.messages));

  bool thinking = false;
  if (request.thinking_budget > 0) {
    if (forced) {
      halyn_core::log::warn(kProtocolTarget,
                            "Anthropic request forces tool_choice while extended thinking was enabled; Anthropic "
                            "rejects forced tool use with thinking, so honoring the caller's tool_choice and "
                            "disabling thinking for this request",
                            {{"budget_tokens", request.thinking_budget}});
    } else if (!older) {
      body["thinking"] = Json{{"display", "summarized"}, {"type", "adaptive"}};
      body["output_config"] = Json{{"effort", reasoning_effort(request.thinking_budget)}};
      thinking = true;
    } else {
      body["thinking"] = Json{{"budget_tokens", request.thinking_budget}, {"type", "enabled"}};
      thinking = true;
    }
  }
  if (!thinking && known && !(request.temperature < 0.0) && !std::isnan(request.temperature)) {
    body["temperature"] = request.temperature;
  }
  if (request.system) body["system"] = messages_system(request);
  if (request.tools) {
    Json tools = detail::json_array(std::move(*request.tools));
    if (request.prompt_caching && !tools.empty() && tools.back().is_object()) {
      tools.back()["cache_control"] = messages_cache_control(request);
    }
    body["tools"] = std::move(tools);
    body["tool_choice"] = messages_tool_choice(request);
  }
  if (request.prompt_caching) mark_last_message(body["messages"], messages_cache_control(request));
  if (request.stream) body["stream"] = true;
  return body;
}

Result<ApiResponse, InferenceError> AnthropicHandler::parse_response(std::string_view body) const {
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json& root = *parsed;
  ApiResponse response;
  std::string thinking_text;
  const Json* content = member(root, "content");
  if (json::is_non_empty_array(content)) {
    for (const Json& element : *content) {
      auto type = string_of(member(element, "type"));
      if (!type) continue;
      if (*type == "text") {
        if (auto text = string_of(member(element, "text"))) response.text.append(*text);
      } else if (*type == "thinking") {
        std::string text(string_of(member(element, "thinking")).value_or(""));
        std::optional<std::string> signature;
        if (auto sig = string_of(member(element, "signature"))) signature = std::string(*sig);
        halyn_core::log::debug(kProtocolTarget, "extended thinking block",
                               {{"thinking_len", text.size()}, {"has_sig", signature.has_value()}});
        thinking_text.append(text);
        response.thinking.push_back({std::move(text), std::move(signature), std::nullopt});
      } else if (*type == "redacted_thinking") {
        std::optional<std::string> data;
        if (auto redacted = string_of(member(element, "data"))) data = std::string(*redacted);
        response.thinking.push_back({std::string(), std::nullopt, std::move(data)});
      } else if (*type == "tool_use") {
        auto name = string_of(member(element, "name"));
        const Json* input = member(element, "input");
        if (!name || input == nullptr) continue;
        halyn_inference_types::ToolCall call;
        if (auto id = string_of(member(element, "id"))) call.id = std::string(*id);
        call.name = std::string(*name);
        call.arguments = detail::object_members(input);
        response.tool_calls.push_back(std::move(call));
      }
    }
  }
  if (response.text.empty() && !thinking_text.empty() && response.tool_calls.empty()) {
    halyn_core::log::warn(kProtocolTarget, "response had only thinking blocks, using thinking content as text fallback",
                          {{"thinking_len", thinking_text.size()}});
    response.text = std::move(thinking_text);
  }
  if (const Json* usage = member(root, "usage")) {
    ApiUsage counted;
    counted.input_tokens = json::count(member(usage, "input_tokens"));
    counted.output_tokens = json::count(member(usage, "output_tokens"));
    counted.cache_read_tokens = json::count(member(usage, "cache_read_input_tokens"));
    counted.cache_write_tokens = json::count(member(usage, "cache_creation_input_tokens"));
    counted.total_tokens = counted.input_tokens + counted.output_tokens;
    response.usage = counted;
  }
  if (auto reason = string_of(member(root, "stop_reason"))) response.stop_reason = std::string(*reason);
  return response;
}

}  // namespace halyn_inference::protocol
