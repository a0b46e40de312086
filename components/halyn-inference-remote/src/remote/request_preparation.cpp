#include "halyn/inference/remote/request_preparation.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/media_tokens/media_tokens.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "remote/remote_call_span.hpp"

namespace halyn_inference::remote {

namespace saturating = halyn_core::saturating;
namespace {

using halyn_core::json::Json;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using schema::ModelSource;
namespace block = halyn_inference_types::content_block;

constexpr std::string_view kVideoRefusal =
    "this remote protocol has no native video input path; route to a provider that implements "
    "ProtocolHandler::supports_video() (Gemini)";
constexpr std::string_view kAudioRefusal =
    "this remote protocol has no native audio input path; route to a provider that implements "
    "ProtocolHandler::supports_audio() (Gemini)";

bool is_video(const ContentBlock& content) {
  return std::holds_alternative<block::VideoPath>(content) || std::holds_alternative<block::VideoUrl>(content) ||
         std::holds_alternative<block::VideoBase64>(content);
}

bool is_audio(const ContentBlock& content) {
  return std::holds_alternative<block::AudioPath>(content) || std::holds_alternative<block::AudioUrl>(content) ||
         std::holds_alternative<block::AudioBase64>(content);
}

// Whether any block of the request, in `images` or in a multimodal turn,
// passes `test`.
template <class Test>
bool request_carries(const tasks::generate::GenerateRequest& request, Test test) {
  if (request.images && std::ranges::any_of(*request.images, test)) return true;
  if (!request.messages) return false;
  return std::ranges::any_of(*request.messages, [&](const Message& entry) {
    const auto* multimodal = std::get_if<Message::UserMultimodal>(&entry);
    return multimodal != nullptr && std::ranges::any_of(multimodal->content, test);
  });
}

std::uint64_t at_least_one_quarter(std::size_t bytes) { return std::max<std::uint64_t>(bytes / 4, 1); }

std::uint64_t quarter_rounded_up(std::size_t bytes) { return (static_cast<std::uint64_t>(bytes) + 3) / 4; }

// `text` from its first character that is not white space.
std::string_view without_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (!halyn_core::is_white_space(halyn_core::decode_utf8_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::span<const ContentBlock> blocks_of(const std::optional<std::vector<ContentBlock>>& images) {
  if (!images) return {};
  return *images;
}

std::span<const Message> messages_of(const std::optional<std::vector<Message>>& messages) {
  if (!messages) return {};
  return *messages;
}

}  // namespace

halyn_core::Result<PreparedRequest, InferenceError> prepare_request(const RemoteBackend& backend,
                                                                    const schema::ModelSchema& row,
                                                                    const tasks::generate::GenerateRequest& request,
                                                                    halyn_core::FileSystem& fs) {
  HALYN_ASSIGN_OR_RETURN(RemoteBackend bound, backend.with_work_context(request.work_context));
  HALYN_ASSIGN_OR_RETURN(RemoteEndpoint endpoint, extract_remote_endpoint(row));
  const protocol::ProtocolHandler& handler = protocol::handler_for(endpoint.protocol);
  if (!handler.supports_video() && request_carries(request, is_video)) {
    return std::unexpected(
        InferenceError::mode_not_implemented("video-content-block", handler.protocol_name(), kVideoRefusal));
  }
  if (!handler.supports_audio() && request_carries(request, is_audio)) {
    return std::unexpected(
        InferenceError::mode_not_implemented("audio-content-block", handler.protocol_name(), kAudioRefusal));
  }
  if (auto rejection = response_format_rejection(handler, request.response_format)) {
    return std::unexpected(std::move(*rejection));
  }

  std::string prompt = request.prompt;
  if (row.context_length != 0) {
    const std::uint64_t media = media_tokens::request_media_and_history_tokens(request.images, request.messages, fs);
    prompt = truncate_prompt_to_fit(prompt, request.context, request.tools, request.params.max_tokens, media,
                                    row.context_length);
  }

  const bool proprietary = std::holds_alternative<ModelSource::Proprietary>(row.source);
  const protocol::ProtocolHandler& builder =
      proprietary ? protocol::handler_for(schema::ApiProtocol::open_ai_responses) : handler;
  protocol::Conversation conversation{
      .conversation = messages_of(request.messages),
      .prompt = prompt,
      .system = request.context ? std::optional<std::string_view>(*request.context) : std::nullopt,
      .images = blocks_of(request.images),
  };
  HALYN_ASSIGN_OR_RETURN(protocol::BuiltMessages built, builder.build_messages(conversation));

  const tasks::generate::GenerateParams& params = request.params;
  protocol::ApiRequest api;
  api.model = request_model_name(row);
  api.messages = std::move(built.messages);
  api.system = std::move(built.system);
  api.system_cache_prefix = request.context_stable_prefix;
  api.tools = build_request_tools(row, handler, request.tools);
  api.tool_choice = params.tool_choice;
  api.response_format = request.response_format;
  api.temperature = std::ranges::find(row.supported_params, schema::GenerateParam::temperature) !=
                            row.supported_params.end()
                        ? params.temperature
                        : -1.0;
  api.max_tokens = params.max_tokens;
  api.thinking_budget = params.budget_tokens;
  api.stream = false;
  api.prompt_caching = request.cache_control;
  api.long_cache_ttl = params.cache_ttl == tasks::generate::CacheTtl::one_hour;
  api.parallel_tool_calls = params.parallel_tool_calls;
  return PreparedRequest{std::move(bound), std::move(api)};
}

boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execute_prepared(
    PreparedRequest prepared, const schema::ModelSchema& row, RetryObserver observer) {
  namespace log = halyn_core::log;
  log::Span span = log::Span::open(log::Level::info, kLogTarget, detail::kRemoteCallSpanName,
                                   {"model", "provider", "gen_ai.operation.name", "gen_ai.request.model",
                                    "gen_ai.provider.name", "gen_ai.system"});
  span.record("model", row.name);
  span.record("provider", row.provider);
  span.record("gen_ai.operation.name", "chat");
  span.record("gen_ai.request.model", row.name);
  span.record("gen_ai.provider.name", "");
  span.record("gen_ai.system", "");
  boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execution =
      prepared.backend.execute_request_observed(std::move(prepared.request), row, std::move(observer));
  co_return co_await detail::kRemoteCallSpan.scoped(std::move(span), std::move(execution));
}

boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>>
RemoteBackend::generate_with_tools_multi_observed(const schema::ModelSchema& row,
                                                  const tasks::generate::GenerateRequest& request,
                                                  RetryObserver observer) const {
  HALYN_CO_ASSIGN_OR_RETURN(PreparedRequest ready, prepare_request(*this, row, request));
  co_return co_await execute_prepared(std::move(ready), row, std::move(observer));
}

std::string truncate_prompt_to_fit(std::string_view prompt, const std::optional<std::string>& context,
                                   const std::optional<std::vector<Json>>& tools, std::uint64_t max_tokens,
                                   std::uint64_t history_and_media_tokens, std::uint64_t context_window) {
  const std::uint64_t context_tokens = context ? at_least_one_quarter(context->size()) : 0;
  std::uint64_t tools_tokens = 0;
  if (tools) {
    const Json list(*tools);
    std::string written;
    try {
      written = list.dump();
      tools_tokens = at_least_one_quarter(written.size());
    } catch (const Json::exception&) {
      tools_tokens = 1;
    }
  }
  std::uint64_t needed = saturating::add(context_tokens, max_tokens);
  needed = saturating::add(needed, history_and_media_tokens);
  needed = saturating::add(needed, tools_tokens);
  needed = saturating::add(needed, kContextHeadroomTokens);
  const std::uint64_t available = context_window > needed ? context_window - needed : 0;
  const std::uint64_t prompt_tokens = at_least_one_quarter(prompt.size());
  if (prompt_tokens <= available) return std::string(prompt);

  if (halyn_core::trim_whitespace(prompt).empty()) {
    std::uint64_t request_tokens = saturating::add(quarter_rounded_up(prompt.size()), history_and_media_tokens);
    if (context) request_tokens = saturating::add(request_tokens, quarter_rounded_up(context->size()));
    if (tools) request_tokens = saturating::add(request_tokens, media_tokens::tool_defs_tokens(*tools));
    halyn_core::log::warn(kLogTarget,
                          "message history exceeds the context window; nothing to truncate on this path \u2014 the "
                          "caller's history compaction must trim it",
                          {{"request_tokens", request_tokens},
                           {"history_and_media_tokens", history_and_media_tokens},
                           {"tools_tokens", tools_tokens},
                           {"context_tokens", context_tokens},
                           {"max_tokens", max_tokens},
                           {"context_window", context_window}});
    return std::string(prompt);
  }
  halyn_core::log::warn(kLogTarget, "truncating prompt to fit context window (prefer compaction via halyn-memgine)",
                        {{"prompt_tokens", prompt_tokens},
                         {"available_tokens", available},
                         {"context_window", context_window}});

  const std::uint64_t keep = available > std::numeric_limits<std::uint64_t>::max() / 4
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : available * 4;
  if (keep >= prompt.size()) return std::string(prompt);
  std::size_t start = prompt.size() - static_cast<std::size_t>(keep);
  while (start < prompt.size() && is_continuation_byte(prompt[start])) ++start;
  std::string_view tail = prompt.substr(start);
  std::size_t cut = tail.find('\n');
  if (cut == std::string_view::npos) cut = tail.find(' ');
  if (cut == std::string_view::npos) cut = 0;
  std::string kept(kTruncationMarker);
  kept += without_leading_white_space(tail.substr(cut));
  return kept;
}

std::optional<std::vector<Json>> build_request_tools(const schema::ModelSchema& row,
                                                     const protocol::ProtocolHandler& handler,
                                                     const std::optional<std::vector<Json>>& tools) {
  if (!tools) return std::nullopt;
  if (std::holds_alternative<ModelSource::Proprietary>(row.source)) {
    return protocol::handler_for(schema::ApiProtocol::open_ai_responses).build_tools(*tools);
  }
  return handler.build_tools(*tools);
}

std::string request_model_name(const schema::ModelSchema& row) {
  if (auto selector = openrouter::canonical_managed_gateway_selector(row)) return std::move(*selector);
  if (const auto* vllm = std::get_if<ModelSource::VllmMlx>(&row.source)) return vllm->model_name;
  return row.name;
}

std::string chat_path_for(const schema::ModelSchema& row, const protocol::ProtocolHandler& handler) {
  if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source)) {
    return proprietary->protocol.chat_path;
  }
  return std::string(handler.endpoint_path());
}

std::string format_endpoint(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view trimmed_path = path;
  while (!trimmed_path.empty() && trimmed_path.front() == '/') trimmed_path.remove_prefix(1);
  if (base.ends_with(trimmed_path)) return std::string(base);
  std::string url(base);
  url += path;
  return url;
}

}  // namespace halyn_inference::remote
