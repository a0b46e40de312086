// The chat-completions protocol ("/v1/chat/completions") and its two
// gateway variants.
//
// `OpenAiHandler` serves any provider that takes the chat-completions
// request. The system text becomes the first message; an assistant turn's
// calls without an id get "call_{n}" by position within the turn; image
// blocks go as data URLs "data:{media type};base64,{data}"; tool results of
// external provenance are fenced. Per model (`openai_quirks`), the output
// limit goes as "max_completion_tokens" or "max_tokens", "temperature" may
// be left out and "reasoning_effort" sent with a reasoning budget.
//
// `AzureOpenAiHandler` differs only in its key header ("api-key", the key
// as it is) and in its URL, which the remote client builds with
// `azure_url`. `OpenRouterHandler` adds its identification headers, sends
// "reasoning" {"max_tokens", "exclude": false} in place of
// "reasoning_effort", reads a reply's reasoning text into a thinking block
// and turns the gateway's error objects inside a stream into `Error`
// events, each marked by an `AccountFailure` for codes 401, 402 and 403.
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

// Which model-dependent fields a chat-completions or Responses body has.
struct OpenAiQuirks {
  bool max_completion_tokens = false;  // the limit goes as "max_completion_tokens"
  bool omit_temperature = false;       // "temperature" is never sent
  bool reasoning_effort = false;       // "reasoning_effort" goes with a budget
  friend bool operator==(const OpenAiQuirks&, const OpenAiQuirks&) = default;
};

// o1/o3/o4 models get every quirk; "gpt-{major}[.{minor}]" from 4.1 on uses
// "max_completion_tokens"; from 5.5 on, and any "codex" model, also omits the
// temperature and sends the reasoning effort. A vendor prefix
// ("openai/gpt-5") matches no version rule.
OpenAiQuirks openai_quirks(std::string_view model);

// Whether a lower-cased "gpt-{major}[.{minor}]..." name is at least that
// version; a name of any other shape is not.
bool gpt_at_least(std::string_view lowered_model, std::uint32_t major, std::uint32_t minor);

// "low" below 4096 budget tokens, "medium" below 16384, else "high".
std::string_view reasoning_effort(std::uint64_t thinking_budget);

class OpenAiHandler : public ProtocolHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  std::string_view protocol_name() const override;
};

class OpenRouterHandler final : public OpenAiHandler {
 public:
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  bool supports_thinking() const override { return true; }
  std::string_view protocol_name() const override;
};

class AzureOpenAiHandler final : public OpenAiHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  std::string_view protocol_name() const override;
};

// The API version of a deployment whose catalog row gives none.
inline constexpr std::string_view kAzureDefaultApiVersion = "2024-10-21";

// "{base}/openai/deployments/{deployment}/chat/completions?api-version={v}",
// with every trailing "/" of the base removed.
std::string azure_url(std::string_view base, std::string_view deployment,
                      std::optional<std::string_view> api_version = std::nullopt);

}  // namespace halyn_inference::protocol
