// What a remote generate call is turned into before anything is sent: the
// backend bound to the request's work context and the protocol request
// (`ApiRequest`) for the row's wire protocol, after the refusals that need
// no network (video and audio the protocol cannot carry, a response format
// it cannot enforce) and after the prompt was fitted to the row's context
// window.
//
// `prepare_request` is the one preparation of a call; the engine's remote
// dispatch and `RemoteBackend::generate_with_tools_multi_observed` both run
// it, so the two paths send the same request. The rest are its steps, kept
// apart because each has rules of its own.
//
// Token figures here are estimates: four bytes a token, no tokenizer.
//
// Thread-safety: pure functions, except that `prepare_request` asks the file
// system for the size of media files and `truncate_prompt_to_fit` may emit a
// WARN event (target `halyn_inference::remote`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::remote {

// The marker put in front of the kept end of a truncated prompt.
inline constexpr std::string_view kTruncationMarker = "[...truncated...]\n";
// Tokens kept free of the context window beyond everything counted.
inline constexpr std::uint64_t kContextHeadroomTokens = 100;

struct PreparedRequest {
  RemoteBackend backend;  // bound to the request's work context (or none)
  protocol::ApiRequest request;
};

// The preparation of one call, in this order, the first failure returned:
// bind the backend (`with_work_context` of the request's work context);
// endpoint and protocol (`extract_remote_endpoint`); refuse a video block
// ("video-content-block"), then an audio block ("audio-content-block"), in
// `images` or in a multimodal message, for a handler without that input;
// `response_format_rejection`; fit the prompt (`truncate_prompt_to_fit`)
// unless the row's `context_length` is 0; the messages (the Responses
// builder for a proprietary row, the handler's own otherwise, with the
// request's `context` as system text); wire tools and model name. The
// request's `context` is the system context the call sends.
//
// The request's fields: model (`request_model_name`), messages and system
// from the builder, `system_cache_prefix` = `context_stable_prefix`, tools
// (`build_request_tools`), tool choice, response format, temperature (the
// request's when the row lists `temperature` among its supported params,
// else -1, which the chat-completions family leaves out), max tokens,
// thinking budget = `budget_tokens`, stream off, prompt caching =
// `cache_control`, long cache TTL when the TTL is one hour, parallel tool
// calls.
halyn_core::Result<PreparedRequest, InferenceError> prepare_request(
    const RemoteBackend& backend, const schema::ModelSchema& row, const tasks::generate::GenerateRequest& request,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// `execute_request_observed` of the prepared request on its bound backend,
// inside the INFO span "inference.remote_call" (target
// `halyn_inference::remote`) with the row's `name` as `model` and
// `gen_ai.request.model`, its `provider`, `gen_ai.operation.name` "chat";
// `gen_ai.provider.name` and `gen_ai.system` are recorded once the
// authority is known. `row` must stay live until it ends.
boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execute_prepared(
    PreparedRequest prepared, const schema::ModelSchema& row, RetryObserver observer);

// The prompt to send so that the prompt, the context text, the tool
// definitions, `max_tokens`, the history and media and 100 tokens of
// headroom fit `context_window`. A prompt that fits comes back unchanged; a
// blank one that does not (its text is in the messages) too, with the WARN
// "message history exceeds the context window; nothing to truncate on this
// path — the caller's history compaction must trim it". Otherwise, with the
// WARN "truncating prompt to fit context window (prefer compaction via
// halyn-memgine)", its end is kept: the last available × 4 bytes, from a
// character boundary, starting after their first line feed (else first
// space) and the white space behind it, after `kTruncationMarker`.
std::string truncate_prompt_to_fit(std::string_view prompt, const std::optional<std::string>& context,
                                   const std::optional<std::vector<halyn_core::json::Json>>& tools,
                                   std::uint64_t max_tokens, std::uint64_t history_and_media_tokens,
                                   std::uint64_t context_window);

// None without tool definitions; a proprietary row's tools as the Responses
// protocol writes them, whatever `handler` is; otherwise `handler`'s.
std::optional<std::vector<halyn_core::json::Json>> build_request_tools(
    const schema::ModelSchema& row, const protocol::ProtocolHandler& handler,
    const std::optional<std::vector<halyn_core::json::Json>>& tools);

// The row's `id` for a managed-gateway row, a vllm-mlx source's served name,
// otherwise the row's `name`.
std::string request_model_name(const schema::ModelSchema& row);

// A proprietary row's own chat path; otherwise the handler's endpoint path.
std::string chat_path_for(const schema::ModelSchema& row, const protocol::ProtocolHandler& handler);

// The base without its trailing "/"s when it already ends with the path
// (without its leading "/"s; an empty one always matches), else that base
// followed by the path as given.
std::string format_endpoint(std::string_view base, std::string_view path);

}  // namespace halyn_inference::remote
