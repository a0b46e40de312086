#include "protocol/chat_messages.hpp"

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference_types/fence.hpp"

namespace halyn_inference::protocol::detail {

namespace {

namespace json = halyn_core::json;
namespace message = halyn_inference_types::message;
namespace block = halyn_inference_types::content_block;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// One content part, or nothing for a block the protocol cannot send.
std::optional<Json> content_part(const ContentBlock& content) {
  return std::visit(Overloaded{
                        [](const block::Text& text) -> std::optional<Json> {
                          return Json{{"text", text.text}, {"type", "text"}};
                        },
                        [](const block::ImageBase64& image) -> std::optional<Json> {
                          return Json{{"image_url", {{"url", data_url(image)}}}, {"type", "image_url"}};
                        },
                        [](const block::ImageUrl& image) -> std::optional<Json> {
                          return Json{{"image_url", {{"detail", image.detail}, {"url", image.url}}},
                                      {"type", "image_url"}};
                        },
                        [](const auto&) -> std::optional<Json> { return std::nullopt; },
                    },
                    static_cast<const ContentBlock::variant&>(content));
}

Result<Json, InferenceError> content_parts(std::span<const ContentBlock> blocks, std::optional<std::string_view> lead,
                                           std::string_view protocol) {
  Json parts = Json::array();
  if (lead) parts.push_back(Json{{"text", *lead}, {"type", "text"}});
  for (const ContentBlock& content : blocks) {
    auto part = content_part(content);
    if (!part) return std::unexpected(unsendable_block(protocol));
    parts.push_back(std::move(*part));
  }
  return parts;
}

Json assistant_message(const message::Assistant& turn) {
  if (turn.tool_calls.empty()) return Json{{"content", turn.content}, {"role", "assistant"}};
  Json calls = Json::array();
  for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
    const auto& call = turn.tool_calls[i];
    calls.push_back(Json{{"function", {{"arguments", arguments_text(call.arguments)}, {"name", call.name}}},
                         {"id", call_id(call, i)},
                         {"type", "function"}});
  }
  Json out{{"role", "assistant"}, {"tool_calls", std::move(calls)}};
  if (!turn.content.empty()) out["content"] = turn.content;
  return out;
}

}  // namespace

InferenceError unsendable_block(std::string_view protocol) {
  return InferenceError::inference_failed(
      fmt::format("video and audio content blocks cannot be sent with the {} protocol", protocol));
}

std::string arguments_text(const halyn_core::json::JsonMap& arguments) {
  return halyn_core::json::write(halyn_core::json::to_value(arguments));
}

json::JsonMap arguments_object(const Json* text_member) {
  auto parsed = json::read<json::JsonMap>(json::string_of(text_member).value_or("{}"));
  return parsed ? std::move(*parsed) : json::JsonMap{};
}

std::string call_id(const halyn_inference_types::ToolCall& call, std::size_t position) {
  return call.id ? *call.id : fmt::format("call_{}", position);
}

std::string tool_result_content(const message::ToolResult& result) {
  if (result.provenance == halyn_inference_types::Provenance::external) {
    return halyn_inference_types::fence_external(result.content);
  }
  return result.content;
}

std::string data_url(const block::ImageBase64& image) {
  // Sized once: the data may be megabytes, and a formatting buffer would
  // hold a second copy while the result is made.
  std::string url;
  url.reserve(5 + image.media_type.size() + 8 + image.data.size());
  url.append("data:").append(image.media_type).append(";base64,").append(image.data);
  return url;
}

Result<std::vector<Json>, InferenceError> chat_messages(const Conversation& conversation, std::string_view protocol) {
  std::vector<Json> out;
  if (conversation.system) out.push_back(Json{{"content", *conversation.system}, {"role", "system"}});
  if (conversation.conversation.empty()) {
    if (conversation.images.empty()) {
      out.push_back(Json{{"content", conversation.prompt}, {"role", "user"}});
    } else {
      HALYN_ASSIGN_OR_RETURN(Json parts, content_parts(conversation.images, conversation.prompt, protocol));
      out.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
    }
    return out;
  }
  for (const Message& entry : conversation.conversation) {
    if (const auto* system = std::get_if<message::System>(&entry)) {
      out.push_back(Json{{"content", system->content}, {"role", "system"}});
    } else if (const auto* user = std::get_if<message::User>(&entry)) {
      out.push_back(Json{{"content", user->content}, {"role", "user"}});
    } else if (const auto* multimodal = std::get_if<message::UserMultimodal>(&entry)) {
      HALYN_ASSIGN_OR_RETURN(Json parts, content_parts(multimodal->content, std::nullopt, protocol));
      out.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
    } else if (const auto* assistant = std::get_if<message::Assistant>(&entry)) {
      out.push_back(assistant_message(*assistant));
    } else if (const auto* result = std::get_if<message::ToolResult>(&entry)) {
      out.push_back(
          Json{{"content", tool_result_content(*result)}, {"role", "tool"}, {"tool_call_id", result->tool_use_id}});
    }
    // Provider output items belong to another protocol: nothing is sent.
  }
  return out;
}

Json json_array(std::vector<Json>&& values) {
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  elements.reserve(values.size());
  for (Json& value : values) elements.push_back(std::move(value));
  values.clear();
  return out;
}

void add_tool_members(Json& body, ApiRequest& request) {
  if (!request.tools) return;
  body["tools"] = json_array(std::move(*request.tools));
  body["tool_choice"] = request.tool_choice.value_or("auto");
  if (request.parallel_tool_calls) body["parallel_tool_calls"] = *request.parallel_tool_calls;
}

const Json& tool_source(const Json& tool) {
  const Json* function = json::member(tool, "function");
  bool wrapped = json::string_of(json::member(tool, "type")) == "function" && function != nullptr;
  return wrapped ? *function : tool;
}

Json member_or_null(const Json& source, std::string_view key) {
  const Json* value = json::member(source, key);
  return value ? *value : Json(nullptr);
}

const Json& function_or_self(const Json& tool) {
  const Json* function = json::member(tool, "function");
  return function ? *function : tool;
}

std::vector<Json> named_tools(std::span<const Json> tools, std::string_view schema_key) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    const Json& source = function_or_self(tool);
    const Json* name = json::member(source, "name");
    if (name == nullptr) continue;
    const Json* parameters = json::member(source, "parameters");
    Json element = Json::object();
    element["name"] = *name;
    element["description"] = json::string_of(json::member(source, "description")).value_or("");
    element[std::string(schema_key)] = parameters ? *parameters : Json{{"type", "object"}};
    out.push_back(std::move(element));
  }
  return out;
}

void fold_system(std::optional<std::string>& running, std::string_view content, std::string_view separator,
                 bool replace_empty) {
  if (!running || (replace_empty && running->empty())) {
    running = std::string(content);
  } else {
    running->append(separator).append(content);
  }
}

halyn_core::json::JsonMap object_members(const Json* value) {
  halyn_core::json::JsonMap out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [key, member] : value->items()) out.emplace(key, member);
  return out;
}

void add_response_format(Json& body, const ApiRequest& request) {
  if (!request.response_format) return;
  if (const auto* schema = std::get_if<tasks::generate::ResponseFormat::JsonSchema>(&*request.response_format)) {
    body["response_format"] = Json{
        {"json_schema", {{"name", schema->name.value_or("response")}, {"schema", schema->schema}, {"strict", schema->strict}}},
        {"type", "json_schema"}};
  } else {
    body["response_format"] = Json{{"type", "json_object"}};
  }
}

ApiUsage reply_usage(const Json& usage, const UsageKeys& keys) {
  std::uint64_t input = json::count(json::member(usage, keys.input));
  std::uint64_t cached = std::min(json::count(json::member_path(usage, {keys.details, "cached_tokens"})), input);
  ApiUsage counted;
  counted.input_tokens = input - cached;
  counted.output_tokens = json::count(json::member(usage, keys.output));
  counted.total_tokens = json::count(json::member(usage, "total_tokens"));
  counted.cache_read_tokens = cached;
  return counted;
}

}  // namespace halyn_inference::protocol::detail
