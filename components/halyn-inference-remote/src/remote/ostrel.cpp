#include "halyn/inference/remote/ostrel.hpp"

#include <string>
#include <utility>

#include "halyn/core/env.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/remote/backend.hpp"

namespace halyn_inference::remote {
namespace {

namespace json = halyn_core::json;

using halyn_core::json::Json;

constexpr std::string_view kGatewayModelPrefix = "ostrel/openrouter/";
constexpr std::string_view kInputTarget = "halyn::ostrel_input";

// The member's text, or empty when it is missing or not a text.
std::string text_or_empty(const Json& value, std::string_view name) {
  return std::string(json::string_of(json::member(value, name)).value_or(""));
}

Json responses_message(std::string role, std::string content) {
  Json item = Json::object();
  item["content"] = std::move(content);
  item["role"] = std::move(role);
  return item;
}

// A call's "arguments" as the Responses format wants them: a text as it is,
// any other value written out, nothing at all as an empty object.
std::string call_arguments_text(const Json& call) {
  const Json* arguments = json::member_path(call, {"function", "arguments"});
  if (arguments == nullptr) return "{}";
  if (arguments->is_string()) return arguments->get<std::string>();
  return halyn_core::json::write(*arguments);
}

void append_chat_message(const Json& message, std::vector<Json>& items) {
  const std::string role(json::string_of(json::member(message, "role")).value_or("user"));
  if (role == "assistant") {
    if (const Json* calls = json::member(message, "tool_calls"); calls != nullptr && calls->is_array()) {
      for (const Json& call : *calls) {
        Json item = Json::object();
        item["arguments"] = call_arguments_text(call);
        item["call_id"] = text_or_empty(call, "id");
        item["name"] = std::string(json::string_of(json::member_path(call, {"function", "name"})).value_or(""));
        item["type"] = "function_call";
        items.push_back(std::move(item));
      }
    }
    if (auto content = json::non_empty_string(json::member(message, "content"))) {
      items.push_back(responses_message(role, std::string(*content)));
    }
    return;
  }
  if (role == "tool") {
    Json item = Json::object();
    item["call_id"] = text_or_empty(message, "tool_call_id");
    item["output"] = text_or_empty(message, "content");
    item["type"] = "function_call_output";
    items.push_back(std::move(item));
    return;
  }
  // Content that is not a text (an array of parts) has no message form here.
  if (auto content = json::non_empty_string(json::member(message, "content"))) {
    items.push_back(responses_message(role, std::string(*content)));
  }
}

std::uint64_t count_of_type(const std::vector<Json>& items, std::string_view type) {
  std::uint64_t count = 0;
  for (const Json& item : items) {
    if (json::string_of(json::member(item, "type")) == type) ++count;
  }
  return count;
}

Json tool_choice_value(std::string_view choice) {
  if (choice == "required" || choice == "any") return "required";
  if (choice == "auto" || choice == "none") return std::string(choice);
  Json named = Json::object();
  named["name"] = std::string(choice);
  named["type"] = "function";
  return named;
}

// The event name and data of the block being read. The data text stays a
// view of the body while it is one line; a second line copies it.
class SseBlock {
 public:
  void line(std::string_view line) {
    if (line.starts_with("event:")) {
      name_ = halyn_core::trim_whitespace(line.substr(6));
    } else if (line.starts_with("data:")) {
      add_data(halyn_core::trim_whitespace(line.substr(5)));
    }
  }

  // Hands a block with both a name and data to the line parser and starts
  // the next block.
  void finish(stream::StreamEvents& out) {
    const std::string_view data = joined_ ? std::string_view(copy_) : data_;
    if (!name_.empty() && !data.empty()) stream::append_openai_responses_sse_line(name_, data, out);
    name_ = {};
    data_ = {};
    copy_.clear();
    joined_ = false;
  }

 private:
  void add_data(std::string_view text) {
    if (joined_) {
      copy_ += '\n';
      copy_ += text;
    } else if (data_.empty()) {
      data_ = text;
    } else {
      copy_.assign(data_);
      copy_ += '\n';
      copy_ += text;
      joined_ = true;
    }
  }

  std::string_view name_;
  std::string_view data_;
  std::string copy_;
  bool joined_ = false;
};

}  // namespace

std::vector<Json> ostrel_input_items(std::optional<std::string_view> system, const std::vector<Json>& messages) {
  std::vector<Json> items;
  items.reserve(messages.size() + 1);
  if (system && !halyn_core::trim_whitespace(*system).empty()) items.push_back(responses_message("system", std::string(*system)));
  for (const Json& message : messages) {
    if (json::member(message, "role") != nullptr || json::member(message, "type") == nullptr) {
      append_chat_message(message, items);
    } else {
      items.push_back(message);
    }
  }
  if (halyn_core::log::enabled()) {
    halyn_core::log::debug(kLogTarget, "built ostrel Responses input",
                           {{"target", std::string(kInputTarget)},
                            {"messages_in", static_cast<std::uint64_t>(messages.size())},
                            {"items_out", static_cast<std::uint64_t>(items.size())},
                            {"function_calls", count_of_type(items, "function_call")},
                            {"function_call_outputs", count_of_type(items, "function_call_output")}});
  }
  return items;
}

Json ostrel_request_body(OstrelRequestBodyParts parts) {
  Json body = Json::object();
  body["include"] = Json::array({"reasoning.encrypted_content"});
  body["input"] = Json(std::move(parts.input));
  body["max_output_tokens"] = parts.max_output_tokens;
  if (parts.model && parts.model->starts_with(kGatewayModelPrefix)) body["model"] = std::move(*parts.model);
  body["store"] = false;
  if (parts.tools && !parts.tools->empty()) {
    if (parts.tool_choice) {
      const std::string_view choice = halyn_core::trim_whitespace(*parts.tool_choice);
      if (!choice.empty()) body["tool_choice"] = tool_choice_value(choice);
    }
    body["tools"] = Json(std::move(*parts.tools));
  }
  body["usage_details"] = true;
  body["user"] = std::move(parts.user_label);
  return body;
}

stream::StreamEvents parse_ostrel_responses_sse(std::string_view body) {
  std::string unified;
  if (body.find("\r\n") != std::string_view::npos) {
    unified.reserve(body.size());
    std::size_t from = 0;
    for (std::size_t at = body.find("\r\n"); at != std::string_view::npos; at = body.find("\r\n", from)) {
      unified.append(body, from, at - from);
      unified += '\n';
      from = at + 2;
    }
    unified.append(body, from);
    body = unified;
  }
  // One pass over the lines. An empty line is where "\n\n" splits blocks;
  // the block's leading white space (whole blank lines included) is
  // trimmed, and trimming its end changes nothing, as the event and data
  // texts are trimmed themselves and no other line counts.
  stream::StreamEvents events;
  SseBlock block;
  bool started = false;
  while (true) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (line.empty()) {
      block.finish(events);
      started = false;
    } else if (started) {
      block.line(line);
    } else if (const std::string_view trimmed = halyn_core::trim_whitespace(line); !trimmed.empty()) {
      started = true;
      block.line(line.substr(static_cast<std::size_t>(trimmed.data() - line.data())));
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  block.finish(events);
  return events;
}

std::string_view account_error_message(schema::ApiProtocol protocol, std::uint16_t status) {
  const bool open_router = protocol == schema::ApiProtocol::open_router;
  if (status == 402) {
    return open_router ? "OpenRouter account is out of credits — add credits in OpenRouter and retry"
                       : "provider account is out of credits or over quota";
  }
  return open_router ? "OpenRouter key rejected — re-add it with `halyn keys set openrouter`"
                     : "provider rejected the API key — check the configured credential";
}

std::string ostrel_web_address() {
  if (auto set = halyn_core::env_text(kWebAddressEnvVar.data())) {
    if (!halyn_core::trim_whitespace(*set).empty()) return std::move(*set);
  }
  return std::string(kDefaultWebAddress);
}

halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError> fold_responses_stream(
    std::string_view body, std::string_view provider, std::string_view incomplete,
    const std::function<stream::StreamEvent(stream::StreamEvent)>& redact) {
  stream::StreamAccumulator accumulator;
  std::optional<std::string> last_error;
  bool completed = false;
  for (stream::StreamEvent& event : parse_ostrel_responses_sse(body)) {
    if (redact) event = redact(std::move(event));
    if (const auto* error = std::get_if<stream::StreamEvent::Error>(&event)) last_error = error->message;
    if (std::holds_alternative<stream::StreamEvent::Completed>(event)) completed = true;
    accumulator.push(std::move(event));
  }
  stream::AccumulatedReplyWithItems reply = std::move(accumulator).finish_with_provider_output_items();
  if (last_error) {
    if (auto tags = stream::content_refusal_tags(*last_error)) {
      return std::unexpected(InferenceError::content_refused(std::string(provider), std::move(*last_error),
                                                             std::move(tags->type), std::move(tags->code)));
    }
    return std::unexpected(InferenceError::inference_failed(std::move(*last_error)));
  }
  if (!completed) return std::unexpected(InferenceError::inference_failed(std::string(incomplete)));
  return reply;
}

}  // namespace halyn_inference::remote
