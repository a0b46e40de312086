// The provider wire protocols: one stateless handler per protocol, all
// behind `ProtocolHandler`, picked by the catalog row's `ApiProtocol`
// through `handler_for`.
//
// A handler turns the conversation into the provider's message and tool
// lists, assembles the request body, reads a complete reply into an
// `ApiResponse` and reads one server-sent event of a streamed reply into
// `StreamEvent`s. It says which optional capabilities its protocol offers;
// callers refuse video, audio and structured output for a handler that
// lacks them before anything is built, so the handlers assume those gates
// have run.
//
// | protocol           | handler                | name              | endpoint path                 |
// |--------------------|------------------------|-------------------|-------------------------------|
// | open_ai_compat     | OpenAiHandler          | "openai"          | "/v1/chat/completions"        |
// | open_router        | OpenRouterHandler      | "openrouter"      | "/v1/chat/completions"        |
// | open_ai_responses  | OpenAiResponsesHandler | "openai-responses"| "/v1/responses"               |
// | anthropic          | AnthropicHandler       | "anthropic"       | "/v1/messages"                |
// | google             | GoogleHandler          | "google-gemini"   | "" (the URL is built apart)   |
// | azure_open_ai      | AzureOpenAiHandler     | "azure-openai"    | "/openai/deployments"         |
// | vertex_ai          | VertexHandler          | "vertex-ai"       | "/v1/publishers/google/models"|
// | bedrock            | BedrockHandler         | "bedrock"         | "/converse"                   |
//
// Each family has its header: openai.hpp (chat completions, OpenRouter,
// Azure), openai_responses.hpp, anthropic.hpp, google.hpp (Gemini and
// Vertex) and bedrock.hpp; Bedrock requests are signed with aws_sigv4.
//
// Wire JSON keeps object members in key order, so equal requests give equal
// bytes. A reply that is not JSON fails with the inference_failed message
// "parse response: " and the reader's text; a missing or ill-typed member of
// a readable reply is skipped or defaulted, never reported.
//
// Thread-safety: handlers are immutable singletons; any thread may call any
// operation at any time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/http/message.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/schema/model_source.hpp"
#include "halyn/inference/stream/stream_event.hpp"
#include "halyn/inference_types/content_block.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::protocol {

using halyn_core::Result;
using halyn_core::json::Json;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;

// The message list of a request and the system text of protocols that carry
// it outside the list (none for those that put it in).
struct BuiltMessages {
  std::vector<Json> messages;
  std::optional<std::string> system;
};

// The conversation handed to build_messages: when `conversation` is empty a
// one-turn conversation is made of `prompt` and `images`.
struct Conversation {
  std::span<const Message> conversation;
  std::string_view prompt;
  std::optional<std::string_view> system;
  std::span<const ContentBlock> images;
};

class ProtocolHandler {
 public:
  ProtocolHandler() = default;
  ProtocolHandler(const ProtocolHandler&) = delete;
  ProtocolHandler& operator=(const ProtocolHandler&) = delete;

  // The path of the generation endpoint.
  virtual std::string_view endpoint_path() const = 0;
  // The key and content-type headers, in order; the key's header value is
  // secret, revealed only on the wire.
  virtual std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const = 0;
  // Takes the request over: its message and tool lists become the body's
  // own, so a caller that moves the request in copies neither (a message
  // may carry megabytes of media).
  virtual Result<Json, InferenceError> build_request_body(ApiRequest request) const = 0;
  virtual Result<ApiResponse, InferenceError> parse_response(std::string_view body) const = 0;
  // One event of a streamed reply: its "event:" name (empty when the stream
  // names none; ignored by formats without names) and its data. The events
  // are appended to `out`, which a stream reader reuses from event to event.
  virtual void append_stream_event(std::string_view event_name, std::string_view data,
                                   stream::StreamEvents& out) const = 0;
  stream::StreamEvents parse_stream_event(std::string_view event_name, std::string_view data) const {
    stream::StreamEvents out;
    append_stream_event(event_name, data, out);
    return out;
  }
  virtual Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const = 0;
  // One element per tool, order kept, except where the protocol drops tools
  // without a name.
  virtual std::vector<Json> build_tools(std::span<const Json> tools) const = 0;
  virtual bool supports_streaming() const { return true; }
  virtual bool supports_thinking() const { return false; }
  virtual bool supports_video() const { return false; }
  virtual bool supports_audio() const { return false; }
  virtual bool supports_response_format() const { return true; }
  // Names the protocol in capability failures; "openai-responses" also tags
  // the provider output items kept in a conversation.
  virtual std::string_view protocol_name() const = 0;

 protected:
  ~ProtocolHandler() = default;
};

// The shared handler of the protocol's table row.
const ProtocolHandler& handler_for(schema::ApiProtocol protocol);

// The public project page sent to OpenRouter as "HTTP-Referer".
inline constexpr std::string_view kOpenRouterReferer = "https://pypi.org/project/halyn_runtime/";
inline constexpr std::string_view kOpenRouterTitle = "HALYN";

// The inference_failed error of a reply that is not JSON.
InferenceError parse_response_failure(std::string_view reader_text);

}  // namespace halyn_inference::protocol
