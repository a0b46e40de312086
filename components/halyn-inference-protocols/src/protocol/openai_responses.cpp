#include "halyn/inference/protocol/openai_responses.hpp"

#include <cmath>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/protocol/openai.hpp"
#include "protocol/chat_messages.hpp"
#include "protocol/wire_headers.hpp"

namespace halyn_inference::protocol {

namespace {

namespace json = halyn_core::json;
namespace message = halyn_inference_types::message;
namespace block = halyn_inference_types::content_block;
using halyn_inference_types::ToolCall;
using json::count;
using json::member;
using json::member_path;
using json::string_of;

Result<Json, InferenceError> input_parts(std::span<const ContentBlock> blocks, std::optional<std::string_view> lead,
                                         std::string_view protocol) {
  Json parts = Json::array();
  if (lead) parts.push_back(Json{{"text", *lead}, {"type", "input_text"}});
  for (const ContentBlock& content : blocks) {
    if (const auto* text = std::get_if<block::Text>(&content)) {
      parts.push_back(Json{{"text", text->text}, {"type", "input_text"}});
    } else if (const auto* image = std::get_if<block::ImageBase64>(&content)) {
      parts.push_back(Json{{"image_url", detail::data_url(*image)}, {"type", "input_image"}});
    } else if (const auto* url = std::get_if<block::ImageUrl>(&content)) {
      parts.push_back(Json{{"image_url", url->url}, {"type", "input_image"}});
    } else {
      return std::unexpected(detail::unsendable_block(protocol));
    }
  }
  return parts;
}

void add_instructions(std::optional<std::string>& instructions, std::string_view text) {
  if (!instructions) {
    instructions.emplace(text);
  } else {
    instructions->append("\n").append(text);
  }
}

}  // namespace

std::string_view OpenAiResponsesHandler::endpoint_path() const { return "/v1/responses"; }
std::string_view OpenAiResponsesHandler::protocol_name() const { return kResponsesProtocolTag; }

std::vector<halyn_http::HttpRequestHeader> OpenAiResponsesHandler::auth_headers(
    const halyn_core::SecretText& key) const {
  return detail::bearer_headers(key);
}

Result<BuiltMessages, InferenceError> OpenAiResponsesHandler::build_messages(const Conversation& conversation) const {
  BuiltMessages out;
  if (conversation.system) out.system.emplace(*conversation.system);
  if (conversation.conversation.empty()) {
    if (conversation.images.empty()) {
      out.messages.push_back(Json{{"content", conversation.prompt}, {"role", "user"}});
    } else {
      HALYN_ASSIGN_OR_RETURN(Json parts, input_parts(conversation.images, conversation.prompt, protocol_name()));
      out.messages.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
    }
    return out;
  }
  for (const Message& entry : conversation.conversation) {
    if (const auto* system = std::get_if<message::System>(&entry)) {
      add_instructions(out.system, system->content);
    } else if (const auto* user = std::get_if<message::User>(&entry)) {
      out.messages.push_back(Json{{"content", user->content}, {"role", "user"}});
    } else if (const auto* multimodal = std::get_if<message::UserMultimodal>(&entry)) {
      HALYN_ASSIGN_OR_RETURN(Json parts, input_parts(multimodal->content, std::nullopt, protocol_name()));
      out.messages.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
    } else if (const auto* assistant = std::get_if<message::Assistant>(&entry)) {
      if (!assistant->content.empty()) {
        out.messages.push_back(Json{{"content", assistant->content}, {"role", "assistant"}});
      }
      for (std::size_t i = 0; i < assistant->tool_calls.size(); ++i) {
        const ToolCall& call = assistant->tool_calls[i];
        out.messages.push_back(Json{{"arguments", detail::arguments_text(call.arguments)},
                                    {"call_id", detail::call_id(call, i)},
                                    {"name", call.name},
                                    {"type", "function_call"}});
      }
    } else if (const auto* result = std::get_if<message::ToolResult>(&entry)) {
      out.messages.push_back(Json{{"call_id", result->tool_use_id},
                                  {"output", detail::tool_result_content(*result)},
                                  {"type", "function_call_output"}});
    } else if (const auto* items = std::get_if<message::ProviderOutputItems>(&entry)) {
      if (items->protocol == kResponsesProtocolTag) {
        out.messages.insert(out.messages.end(), items->items.begin(), items->items.end());
      }
    }
  }
  return out;
}

std::vector<Json> OpenAiResponsesHandler::build_tools(std::span<const Json> tools) const {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    const Json& source = detail::tool_source(tool);
    out.push_back(Json{{"description", detail::member_or_null(source, "description")},
                       {"name", detail::member_or_null(source, "name")},
                       {"parameters", detail::member_or_null(source, "parameters")},
                       {"type", "function"}});
  }
  return out;
}

Result<Json, InferenceError> OpenAiResponsesHandler::build_request_body(ApiRequest request) const {
  OpenAiQuirks quirks = openai_quirks(request.model);
  Json body = Json::object();
  body["model"] = request.model;
  body["input"] = detail::json_array(std::move(request.messages));
  body["max_output_tokens"] = request.max_tokens;
  if (request.system && !halyn_core::trim_whitespace(*request.system).empty()) body["instructions"] = *request.system;
  if (!quirks.omit_temperature && !(request.temperature < 0.0) && !std::isnan(request.temperature)) {
    body["temperature"] = request.temperature;
  }
  detail::add_tool_members(body, request);
  if (request.response_format) {
    using tasks::generate::ResponseFormat;
    if (const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&*request.response_format)) {
      body["text"] = Json{{"format",
                           {{"name", schema->name.value_or("response")},
                            {"schema", schema->schema},
                            {"strict", schema->strict},
                            {"type", "json_schema"}}}};
    } else {
      body["text"] = Json{{"format", {{"type", "json_object"}}}};
    }
  }
  if (request.thinking_budget > 0 && quirks.reasoning_effort) {
    body["reasoning"] = Json{{"effort", reasoning_effort(request.thinking_budget)}};
  }
  if (request.stream) body["stream"] = true;
  return body;
}

Result<ApiResponse, InferenceError> OpenAiResponsesHandler::parse_response(std::string_view body) const {
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json& root = *parsed;
  ApiResponse response;
  const Json* output = member(root, "output");
  if (json::is_non_empty_array(output)) {
    for (const Json& item : *output) {
      auto type = string_of(member(item, "type"));
      if (type == "reasoning") {
        response.provider_output_items.push_back(item);
      } else if (type == "message") {
        const Json* content = member(item, "content");
        if (content == nullptr || !content->is_array()) continue;
        for (const Json& part : *content) {
          if (string_of(member(part, "type")) != "output_text") continue;
          if (auto text = string_of(member(part, "text"))) response.text.append(*text);
        }
      } else if (type == "function_call") {
        auto name = json::non_empty_string(member(item, "name"));
        if (!name) continue;
        ToolCall call;
        call.name = std::string(*name);
        const Json* id = member(item, "call_id");
        if (id == nullptr) id = member(item, "id");
        if (auto text = string_of(id)) call.id = std::string(*text);
        call.arguments = detail::arguments_object(member(item, "arguments"));
        response.tool_calls.push_back(std::move(call));
      }
    }
  }
  if (response.text.empty() && response.tool_calls.empty()) {
    if (auto text = string_of(member(root, "output_text"))) response.text = std::string(*text);
  }
  if (const Json* usage = member(root, "usage")) {
    response.usage = detail::reply_usage(*usage, {"input_tokens", "output_tokens", "input_tokens_details"});
  }
  if (string_of(member(root, "status")) == "incomplete") {
    auto reason = string_of(member_path(root, {"incomplete_details", "reason"})).value_or("incomplete");
    return std::unexpected(InferenceError::inference_failed(fmt::format("OpenAI Responses incomplete: {}", reason)));
  }
  return response;
}

void OpenAiResponsesHandler::append_stream_event(std::string_view event_name, std::string_view data,
                                                 stream::StreamEvents& out) const {
  stream::append_openai_responses_sse_line(event_name, data, out);
}

}  // namespace halyn_inference::protocol
