// The Gemini `generateContent` dialect, spoken by two handlers that differ
// only in how a request is addressed and authenticated, in their names and
// in their capability flags: `GoogleHandler` (key in the URL, `google_url`;
// video and audio sent natively) and `VertexHandler` (bearer header,
// `vertex_url`; neither video nor audio).
//
// Contents: one content object per message, roles "user", "model" and
// "tool", never merged or reordered; system messages fold into the system
// text with a blank line between them (an empty text so far is replaced),
// sent as "systemInstruction" even when empty. Tool results go as
// "functionResponse" {"content"}, fenced when external; provider output
// items are dropped. The body carries no model (it is in the URL), no
// thinking and no stream flag; the tool choice picks the function-calling
// mode, case-sensitively ("Auto" is a function name, not "auto").
//
// Reading: the first candidate's text parts joined by "\n"; calls from
// "functionCall" (or "function_call"), arguments from "args" (or, only when
// "args" is absent, "arguments"), nameless ones dropped. A reply without
// text or calls fails as blocked when "promptFeedback" says so, as empty for
// a finish reason other than STOP or MAX_TOKENS, and is an empty success
// otherwise.
//
// Local video and audio paths are sent as "file://" URIs, as the provider's
// file-data parts name them.
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

class GoogleHandler : public ProtocolHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_video() const override { return true; }
  bool supports_audio() const override { return true; }
  std::string_view protocol_name() const override;
};

class VertexHandler final : public GoogleHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  bool supports_video() const override { return false; }
  bool supports_audio() const override { return false; }
  std::string_view protocol_name() const override;
};

// "{base}/v1beta/models/{model}:generateContent?key={key}", every trailing
// "/" of the base removed; model and key inserted as they are.
std::string google_url(std::string_view base, std::string_view model, std::string_view api_key);

// "{base}/publishers/google/models/{model}:generateContent", every trailing
// "/" of the base removed.
std::string vertex_url(std::string_view base, std::string_view model);

// The part object of one content block. An image URL's media type comes
// from its ending (".png", ".webp", ".heic", ".heif", tested in that order
// on a lower-cased copy; anything else is "image/jpeg"); local and remote
// video is "video/mp4", audio "audio/wav"; base64 blocks go inline with
// their own media type.
Json google_part_from_block(const ContentBlock& block);

}  // namespace halyn_inference::protocol
