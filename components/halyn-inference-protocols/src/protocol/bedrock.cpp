#include "halyn/inference/protocol/bedrock.hpp"

#include <cmath>

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "protocol/chat_messages.hpp"
#include "protocol/wire_headers.hpp"

namespace halyn_inference::protocol {

namespace {

namespace json = halyn_core::json;
namespace message = halyn_inference_types::message;
namespace block = halyn_inference_types::content_block;
using json::member;
using json::string_of;

Json converse_text(std::string_view text) { return Json{{"text", text}}; }

std::optional<Json> converse_block(const ContentBlock& content) {
  if (const auto* text = std::get_if<block::Text>(&content)) return converse_text(text->text);
  if (const auto* image = std::get_if<block::ImageBase64>(&content)) {
    std::string_view format = image->media_type;
    if (auto slash = format.rfind('/'); slash != format.npos) format.remove_prefix(slash + 1);
    return Json{{"image", {{"format", format}, {"source", {{"bytes", image->data}}}}}};
  }
  if (const auto* image = std::get_if<block::ImageUrl>(&content)) {
    return converse_text(fmt::format("[image: {}]", image->url));
  }
  return std::nullopt;  // video and audio: refused before this protocol is asked
}

Result<Json, InferenceError> converse_blocks(std::span<const ContentBlock> blocks,
                                             std::optional<std::string_view> lead) {
  Json out = Json::array();
  if (lead) out.push_back(converse_text(*lead));
  for (const ContentBlock& content : blocks) {
    auto mapped = converse_block(content);
    if (!mapped) return std::unexpected(detail::unsendable_block("bedrock"));
    out.push_back(std::move(*mapped));
  }
  return out;
}

Json converse_user(Json content) { return Json{{"content", std::move(content)}, {"role", "user"}}; }

Json converse_assistant(const message::Assistant& turn) {
  Json content = Json::array();
  if (!turn.content.empty()) content.push_back(converse_text(turn.content));
  for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
    const auto& call = turn.tool_calls[i];
    content.push_back(Json{{"toolUse",
                            {{"input", halyn_core::json::to_value(call.arguments)},
                             {"name", call.name},
                             {"toolUseId", detail::call_id(call, i)}}}});
  }
  return Json{{"content", std::move(content)}, {"role", "assistant"}};
}

Json converse_tool_choice(const std::optional<std::string>& choice) {
  if (!choice || *choice == "auto") return Json{{"auto", Json::object()}};
  if (*choice == "required" || *choice == "any") return Json{{"any", Json::object()}};
  return Json{{"tool", {{"name", *choice}}}};
}

}  // namespace

std::string_view BedrockHandler::endpoint_path() const { return "/converse"; }
std::string_view BedrockHandler::protocol_name() const { return "bedrock"; }

std::vector<halyn_http::HttpRequestHeader> BedrockHandler::auth_headers(const halyn_core::SecretText&) const {
  return detail::content_type_only();
}

void BedrockHandler::append_stream_event(std::string_view, std::string_view, stream::StreamEvents&) const {}

std::vector<Json> BedrockHandler::build_tools(std::span<const Json> tools) const {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    const Json& source = detail::tool_source(tool);
    Json spec{{"description", detail::member_or_null(source, "description")},
              {"inputSchema", {{"json", detail::member_or_null(source, "parameters")}}},
              {"name", detail::member_or_null(source, "name")}};
    out.push_back(Json{{"toolSpec", std::move(spec)}});
  }
  return out;
}

Result<BuiltMessages, InferenceError> BedrockHandler::build_messages(const Conversation& conversation) const {
  BuiltMessages built;
  if (conversation.system) built.system = std::string(*conversation.system);
  if (conversation.conversation.empty()) {
    HALYN_ASSIGN_OR_RETURN(Json content, converse_blocks(conversation.images, conversation.prompt));
    built.messages.push_back(converse_user(std::move(content)));
    return built;
  }
  built.messages.reserve(conversation.conversation.size());
  for (const Message& entry : conversation.conversation) {
    if (const auto* system = std::get_if<message::System>(&entry)) {
      detail::fold_system(built.system, system->content, "\n", false);
    } else if (const auto* user = std::get_if<message::User>(&entry)) {
      built.messages.push_back(converse_user(Json::array({converse_text(user->content)})));
    } else if (const auto* multimodal = std::get_if<message::UserMultimodal>(&entry)) {
      HALYN_ASSIGN_OR_RETURN(Json content, converse_blocks(multimodal->content, std::nullopt));
      built.messages.push_back(converse_user(std::move(content)));
    } else if (const auto* assistant = std::get_if<message::Assistant>(&entry)) {
      built.messages.push_back(converse_assistant(*assistant));
    } else if (const auto* result = std::get_if<message::ToolResult>(&entry)) {
      Json block{{"toolResult",
                  {{"content", Json::array({converse_text(detail::tool_result_content(*result))})},
                   {"toolUseId", result->tool_use_id}}}};
      built.messages.push_back(converse_user(Json::array({std::move(block)})));
    }
    // Provider output items belong to another protocol: nothing is sent.
  }
  return built;
}

Result<Json, InferenceError> BedrockHandler::build_request_body(ApiRequest request) const {
  Json body = Json::object();
  body["messages"] = detail::json_array(std::move(request.messages));
  Json config{{"maxTokens", request.max_tokens}};
  if (!(request.temperature < 0.0) && !std::isnan(request.temperature)) config["temperature"] = request.temperature;
  body["inferenceConfig"] = std::move(config);
  if (request.system && !halyn_core::trim_whitespace(*request.system).empty()) {
    body["system"] = Json::array({converse_text(*request.system)});
  }
  if (request.tools) {
    body["toolConfig"] = Json{{"toolChoice", converse_tool_choice(request.tool_choice)}, {"tools", detail::json_array(std::move(*request.tools))}};
  }
  return body;
}

Result<ApiResponse, InferenceError> BedrockHandler::parse_response(std::string_view body) const {
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json& root = *parsed;
  ApiResponse response;
  const Json* content = json::member_path(root, {"output", "message", "content"});
  if (json::is_non_empty_array(content)) {
    for (const Json& element : *content) {
      if (auto text = string_of(member(element, "text"))) response.text.append(*text);
      const Json* use = member(element, "toolUse");
      if (use == nullptr) continue;
      auto name = string_of(member(use, "name"));
      if (!name || name->empty()) continue;
      halyn_inference_types::ToolCall call;
      if (auto id = string_of(member(use, "toolUseId"))) call.id = std::string(*id);
      call.name = std::string(*name);
      call.arguments = detail::object_members(member(use, "input"));
      response.tool_calls.push_back(std::move(call));
    }
  }
  if (const Json* usage = member(root, "usage")) {
    ApiUsage counted;
    counted.input_tokens = json::count(member(usage, "inputTokens"));
    counted.output_tokens = json::count(member(usage, "outputTokens"));
    counted.total_tokens = json::count(member(usage, "totalTokens"));
    response.usage = counted;
  }
  if (auto reason = string_of(member(root, "stopReason"))) response.stop_reason = std::string(*reason);
  const auto& reason = response.stop_reason;
  if (response.text.empty() && response.tool_calls.empty() && reason &&
      (*reason == "guardrail_intervened" || *reason == "content_filtered")) {
    return std::unexpected(
        InferenceError::inference_failed(fmt::format("Bedrock returned no content (stopReason: {})", *reason)));
  }
  return response;
}

}  // namespace halyn_inference::protocol
