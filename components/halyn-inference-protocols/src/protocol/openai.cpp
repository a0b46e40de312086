#include "halyn/inference/protocol/openai.hpp"

#include <charconv>
#include <cmath>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference_types/fence.hpp"
#include "protocol/chat_messages.hpp"
#include "protocol/wire_headers.hpp"
#include "stream/chat_payload.hpp"

namespace halyn_inference::protocol {

namespace {

namespace json = halyn_core::json;

using halyn_inference_types::ToolCall;
using json::count;
using json::member;
using json::member_path;
using json::string_of;

// The digits at the start of `text` as a 32-bit number; nothing for no
// digits or an overflow. `text` is moved past them.
std::optional<std::uint32_t> leading_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// An OpenRouter error code: an unsigned integer, or its decimal text with an
// optional "+"; anything else is 0.
std::uint64_t openrouter_error_code(const Json* code) {
  if (auto number = json::count_if_any(code)) return *number;
  auto text = string_of(code);
  if (!text) return 0;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc{} ? value : 0;
}

constexpr std::string_view kOpenRouterKeyRejected =
    "OpenRouter key rejected \u2014 re-add it with `halyn keys set openrouter`";
constexpr std::string_view kOpenRouterNoCredits = "OpenRouter account is out of credits";
constexpr std::string_view kOpenRouterModelGone = "OpenRouter model is no longer available on OpenRouter";
constexpr std::string_view kOpenRouterStreamFailed = "OpenRouter generation failed during streaming";

}  // namespace

bool gpt_at_least(std::string_view lowered_model, std::uint32_t major, std::uint32_t minor) {
  if (lowered_model.size() <= 3 || !lowered_model.starts_with("gpt-")) return false;
  std::string_view rest = lowered_model.substr(4);
  auto model_major = leading_number(rest);
  if (!model_major) return false;
  std::uint32_t model_minor = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    auto parsed = leading_number(rest);
    if (!parsed) return false;
    model_minor = *parsed;
  }
  return *model_major == major ? model_minor >= minor : *model_major > major;
}

OpenAiQuirks openai_quirks(std::string_view model) {
  std::string name = halyn_core::to_lowercase(model);
  if (name.starts_with("o1") || name.starts_with("o3") || name.starts_with("o4")) return {true, true, true};
  bool reasoning = name.find("codex") != std::string::npos || gpt_at_least(name, 5, 5);
  return {gpt_at_least(name, 4, 1), reasoning, reasoning};
}

std::string_view reasoning_effort(std::uint64_t thinking_budget) {
  if (thinking_budget < 4096) return "low";
  if (thinking_budget < 16384) return "medium";
  return "high";
}

std::string azure_url(std::string_view base, std::string_view deployment, std::optional<std::string_view> api_version) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/openai/deployments/{}/chat/completions?api-version={}", base, deployment,
                     api_version.value_or(kAzureDefaultApiVersion));
}

// ---- OpenAiHandler

std::string_view OpenAiHandler::endpoint_path() const { return "/v1/chat/completions"; }
std::string_view OpenAiHandler::protocol_name() const { return "openai"; }

std::vector<halyn_http::HttpRequestHeader> OpenAiHandler::auth_headers(const halyn_core::SecretText& key) const {
  return detail::bearer_headers(key);
}

Result<BuiltMessages, InferenceError> OpenAiHandler::build_messages(const Conversation& conversation) const {
  HALYN_ASSIGN_OR_RETURN(auto messages, detail::chat_messages(conversation, protocol_name()));
  return BuiltMessages{std::move(messages), std::nullopt};
}

std::vector<Json> OpenAiHandler::build_tools(std::span<const Json> tools) const {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    if (member(tool, "type") != nullptr) {
      out.push_back(tool);
    } else {
      out.push_back(Json{{"type", "function"}, {"function", tool}});
    }
  }
  return out;
}

Result<Json, InferenceError> OpenAiHandler::build_request_body(ApiRequest request) const {
  OpenAiQuirks quirks = openai_quirks(request.model);
  Json body = Json::object();
  body["model"] = request.model;
  body["messages"] = detail::json_array(std::move(request.messages));
  body[quirks.max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = request.max_tokens;
  if (!quirks.omit_temperature && !(request.temperature < 0.0) && !std::isnan(request.temperature)) {
    body["temperature"] = request.temperature;
  }
  detail::add_tool_members(body, request);
  detail::add_response_format(body, request);
  if (request.thinking_budget > 0 && quirks.reasoning_effort) {
    body["reasoning_effort"] = reasoning_effort(request.thinking_budget);
  }
  if (request.stream) {
    body["stream"] = true;
    body["stream_options"] = Json{{"include_usage", true}};
  }
  return body;
}

Result<ApiResponse, InferenceError> OpenAiHandler::parse_response(std::string_view body) const {
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json& root = *parsed;
  const Json* choice = json::first_element(member(root, "choices"));
  if (choice == nullptr) return std::unexpected(InferenceError::inference_failed("empty response"));
  const Json* message = member(choice, "message");
  if (message == nullptr) return std::unexpected(InferenceError::inference_failed("no message in choice"));
  ApiResponse response;
  response.text = std::string(string_of(member(message, "content")).value_or(""));
  const Json* calls = member(message, "tool_calls");
  if (json::is_non_empty_array(calls)) {
    for (const Json& entry : *calls) {
      const Json* function = member(entry, "function");
      if (function == nullptr) continue;
      ToolCall call;
      if (auto id = string_of(member(entry, "id"))) call.id = std::string(*id);
      call.name = std::string(string_of(member(function, "name")).value_or(""));
      call.arguments = detail::arguments_object(member(function, "arguments"));
      response.tool_calls.push_back(std::move(call));
    }
  }
  if (const Json* usage = member(root, "usage")) {
    response.usage = detail::reply_usage(*usage, {"prompt_tokens", "completion_tokens", "prompt_tokens_details"});
  }
  if (auto reason = string_of(member(choice, "finish_reason"))) response.stop_reason = std::string(*reason);
  return response;
}

void OpenAiHandler::append_stream_event(std::string_view, std::string_view data, stream::StreamEvents& out) const {
  stream::detail::append_openai_sse_payload(data, out);
}

// ---- OpenRouterHandler

std::string_view OpenRouterHandler::protocol_name() const { return "openrouter"; }

std::vector<halyn_http::HttpRequestHeader> OpenRouterHandler::auth_headers(const halyn_core::SecretText& key) const {
  auto headers = detail::bearer_headers(key);
  headers.push_back({"HTTP-Referer", std::string(kOpenRouterReferer)});
  headers.push_back({"X-OpenRouter-Title", std::string(kOpenRouterTitle)});
  return headers;
}

Result<Json, InferenceError> OpenRouterHandler::build_request_body(ApiRequest request) const {
  const std::uint64_t budget = request.thinking_budget;
  HALYN_ASSIGN_OR_RETURN(Json body, OpenAiHandler::build_request_body(std::move(request)));
  body.erase("reasoning_effort");
  if (budget > 0) body["reasoning"] = Json{{"exclude", false}, {"max_tokens", budget}};
  return body;
}

Result<ApiResponse, InferenceError> OpenRouterHandler::parse_response(std::string_view body) const {
  HALYN_ASSIGN_OR_RETURN(ApiResponse response, OpenAiHandler::parse_response(body));
  auto parsed = halyn_core::json::parse(body);
  if (!parsed) return std::unexpected(parse_response_failure(parsed.error().message));
  const Json* choice = json::first_element(member(*parsed, "choices"));
  if (auto reasoning = json::non_empty_string(member_path(choice, {"message", "reasoning"}))) {
    response.thinking.push_back({std::string(*reasoning), std::nullopt, std::nullopt});
  }
  return response;
}

void OpenRouterHandler::append_stream_event(std::string_view, std::string_view data,
                                            stream::StreamEvents& events) const {
  const std::optional<Json> error = stream::detail::append_openai_sse_payload_or_error(data, events);
  if (!error) return;
  std::uint64_t code = openrouter_error_code(member(*error, "code"));
  std::string_view message = code == 401 || code == 403 ? kOpenRouterKeyRejected
                             : code == 402              ? kOpenRouterNoCredits
                             : code == 404              ? kOpenRouterModelGone
                                                        : kOpenRouterStreamFailed;
  if (code == 401 || code == 402 || code == 403) events.emplace_back(stream::event::AccountFailure{true});
  events.emplace_back(stream::event::Error{std::string(message)});
}

// ---- AzureOpenAiHandler

std::string_view AzureOpenAiHandler::endpoint_path() const { return "/openai/deployments"; }
std::string_view AzureOpenAiHandler::protocol_name() const { return "azure-openai"; }

std::vector<halyn_http::HttpRequestHeader> AzureOpenAiHandler::auth_headers(const halyn_core::SecretText& key) const {
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"api-key", key});
  headers.push_back(detail::json_content_type());
  return headers;
}

}  // namespace halyn_inference::protocol
