#include "halyn/inference/protocol/google.hpp"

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

template <class... F>
struct GeminiOverloaded : F... {
  using F::operator()...;
};

Json gemini_text(std::string_view text) { return Json{{"text", text}}; }

Json gemini_file(std::string_view mime_type, std::string uri) {
  return Json{{"fileData", {{"fileUri", std::move(uri)}, {"mimeType", mime_type}}}};
}

Json gemini_inline(std::string_view mime_type, std::string_view data) {
  return Json{{"inlineData", {{"data", data}, {"mimeType", mime_type}}}};
}

std::string_view gemini_image_media_type(std::string_view url) {
  const std::string lowered = halyn_core::ascii_lower(url);
  if (lowered.ends_with(".png")) return "image/png";
  if (lowered.ends_with(".webp")) return "image/webp";
  if (lowered.ends_with(".heic")) return "image/heic";
  if (lowered.ends_with(".heif")) return "image/heif";
  return "image/jpeg";
}

Json gemini_user(Json parts) { return Json{{"parts", std::move(parts)}, {"role", "user"}}; }

Json gemini_assistant(const message::Assistant& turn) {
  Json parts = Json::array();
  if (!turn.content.empty()) parts.push_back(gemini_text(turn.content));
  for (const auto& call : turn.tool_calls) {
    parts.push_back(
        Json{{"functionCall", {{"args", halyn_core::json::to_value(call.arguments)}, {"name", call.name}}}});
  }
  return Json{{"parts", std::move(parts)}, {"role", "model"}};
}

Json gemini_calling_mode(const std::optional<std::string>& choice) {
  if (!choice || *choice == "auto") return Json{{"mode", "AUTO"}};
  if (*choice == "none") return Json{{"mode", "NONE"}};
  if (*choice == "required" || *choice == "any") return Json{{"mode", "ANY"}};
  return Json{{"allowedFunctionNames", Json::array({*choice})}, {"mode", "ANY"}};
}

std::optional<halyn_inference_types::ToolCall> gemini_reply_call(const Json& part) {
  const Json* call = member(part, "functionCall");
  if (call == nullptr) call = member(part, "function_call");
  if (call == nullptr) return std::nullopt;
  auto name = string_of(member(call, "name"));
  if (!name || name->empty()) return std::nullopt;
  const Json* arguments = member(call, "args");
  if (arguments == nullptr) arguments = member(call, "arguments");
  return halyn_inference_types::ToolCall{std::nullopt, std::string(*name), detail::object_members(arguments)};
}

}  // namespace

std::string google_url(std::string_view base, std::string_view model, std::string_view api_key) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/v1beta/models/{}:generateContent?key={}", base, model, api_key);
}

std::string vertex_url(std::string_view base, std::string_view model) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/publishers/google/models/{}:generateContent", base, model);
}

Json google_part_from_block(const ContentBlock& content) {
  return std::visit(GeminiOverloaded{
                        [](const block::Text& text) { return gemini_text(text.text); },
                        [](const block::ImageBase64& image) { return gemini_inline(image.media_type, image.data); },
                        [](const block::ImageUrl& image) {
                          return gemini_file(gemini_image_media_type(image.url), image.url);
                        },
                        [](const block::VideoPath& video) { return gemini_file("video/mp4", "file://" + video.path); },
                        [](const block::VideoUrl& video) { return gemini_file("video/mp4", video.url); },
                        [](const block::VideoBase64& video) { return gemini_inline(video.media_type, video.data); },
                        [](const block::AudioPath& audio) { return gemini_file("audio/wav", "file://" + audio.path); },
                        [](const block::AudioUrl& audio) { return gemini_file("audio/wav", audio.url); },
                        [](const block::AudioBase64& audio) { return gemini_inline(audio.media_type, audio.data); },
                    },
                    static_cast<const ContentBlock::variant&>(content));
}

// ---- GoogleHandler

std::string_view GoogleHandler::endpoint_path() const { return ""; }
std::string_view GoogleHandler::protocol_name() const { return "google-gemini"; }

std::vector<halyn_http::HttpRequestHeader> GoogleHandler::auth_headers(const halyn_core::SecretText&) const {
  return detail::content_type_only();
}

void GoogleHandler::append_stream_event(std::string_view, std::string_view data, stream::StreamEvents& out) const {
  stream::append_google_sse_line(data, out);
}

std::vector<Json> GoogleHandler::build_tools(std::span<const Json> tools) const {
  return detail::named_tools(tools, "parameters");
}

Result<BuiltMessages, InferenceError> GoogleHandler::build_messages(const Conversation& conversation) const {
  BuiltMessages built;
  if (conversation.system) built.system = std::string(*conversation.system);
  if (conversation.conversation.empty()) {
    Json parts = Json::array({gemini_text(conversation.prompt)});
    for (const ContentBlock& image : conversation.images) parts.push_back(google_part_from_block(image));
    built.messages.push_back(gemini_user(std::move(parts)));
    return built;
  }
  built.messages.reserve(conversation.conversation.size());
  for (const Message& entry : conversation.conversation) {
    if (const auto* system = std::get_if<message::System>(&entry)) {
      detail::fold_system(built.system, system->content, "\n\n", true);
    } else if (const auto* user = std::get_if<message::User>(&entry)) {
      built.messages.push_back(gemini_user(Json::array({gemini_text(user->content)})));
    } else if (const auto* multimodal = std::get_if<message::UserMultimodal>(&entry)) {
      Json parts = Json::array();
      for (const ContentBlock& content : multimodal->content) parts.push_back(google_part_from_block(content));
      built.messages.push_back(gemini_user(std::move(parts)));
    } else if (const auto* assistant = std::get_if<message::Assistant>(&entry)) {
      built.messages.push_back(gemini_assistant(*assistant));
    } else if (const auto* result = std::get_if<message::ToolResult>(&entry)) {
      Json response{{"functionResponse",
                     {{"name", result->tool_use_id}, {"response", {{"content", detail::tool_result_content(*result)}}}}}};
      built.messages.push_back(Json{{"parts", Json::array({std::move(response)})}, {"role", "tool"}});
    }
    // Provider output items belong to another protocol: nothing is sent.
  }
  return built;
}

Result<Json, InferenceError> GoogleHandler::build_request_body(ApiRequest request) const {
  Json body = Json::object();
  body["contents"] = detail::json_array(std::move(request.messages));
  if (request.system) body["systemInstruction"] = Json{{"parts", Json::array({gemini_text(*request.system)})}};
  Json config{{"maxOutputTokens", request.max_tokens}};
  if (!(request.temperature < 0.0) && !std::isnan(request.temperature)) config["temperature"] = request.temperature;
  if (request.response_format) {
    config["responseMimeType"] = "application/json";
    if (const auto* schema = std::get_if<tasks::generate::ResponseFormat::JsonSchema>(&*request.response_format)) {
      config["responseSchema"] = schema->schema;
    }
  }
  body["generationConfig"] = std::move(config);
  if (request.tools) {
    body["tools"] = Json::array({Json{{"functionDeclarations", detail::json_array(std::move(*request.tools))}}});
    body["toolConfig"] = Json{{"functionCallingConfig", gemini_calling_mode(request.tool_choice)}};
  }
  return body;
}

Result<ApiResponse, InferenceError> GoogleHandler::parse_response(std::string_view body) const {
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json& root = *parsed;
  const Json* candidate = json::first_element(member(root, "candidates"));
  const Json* parts = json::member_path(candidate, {"content", "parts"});
  ApiResponse response;
  bool first_text = true;
  if (parts != nullptr && parts->is_array()) {
    for (const Json& part : *parts) {
      if (auto text = string_of(member(part, "text"))) {
        if (!first_text) response.text.push_back('\n');
        response.text.append(*text);
        first_text = false;
      }
      if (auto call = gemini_reply_call(part)) response.tool_calls.push_back(std::move(*call));
    }
  }
  if (const Json* usage = member(root, "usageMetadata")) {
    ApiUsage counted;
    counted.input_tokens = json::count(member(usage, "promptTokenCount"));
    counted.output_tokens = json::count(member(usage, "candidatesTokenCount"));
    counted.total_tokens = json::count(member(usage, "totalTokenCount"));
    response.usage = counted;
  }
  if (auto reason = string_of(member(candidate, "finishReason"))) response.stop_reason = std::string(*reason);
  if (response.text.empty() && response.tool_calls.empty()) {
    if (auto blocked = string_of(json::member_path(root, {"promptFeedback", "blockReason"}))) {
      return std::unexpected(
          InferenceError::inference_failed(fmt::format("Google blocked the request (blockReason: {})", *blocked)));
    }
    const auto& reason = response.stop_reason;
    if (reason && *reason != "STOP" && *reason != "MAX_TOKENS") {
      return std::unexpected(
          InferenceError::inference_failed(fmt::format("Google returned no content (finishReason: {})", *reason)));
    }
  }
  return response;
}

// ---- VertexHandler: the Gemini operations, its own address and key header.

std::string_view VertexHandler::endpoint_path() const { return "/v1/publishers/google/models"; }
std::string_view VertexHandler::protocol_name() const { return "vertex-ai"; }

std::vector<halyn_http::HttpRequestHeader> VertexHandler::auth_headers(const halyn_core::SecretText& key) const {
  return detail::bearer_headers(key);
}

}  // namespace halyn_inference::protocol
