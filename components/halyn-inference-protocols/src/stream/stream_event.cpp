#include "halyn/inference/stream/stream_event.hpp"

#include <array>

#include "halyn/core/text.hpp"
#include "stream/chat_payload.hpp"
#include "stream/event_data.hpp"

namespace halyn_inference::stream {

namespace {

using detail::TapeValue;
using detail::with_event_data;
using halyn_core::json::Json;

template <class V>
std::optional<std::string> optional_text(V value) {
  auto text = detail::string_of(value);
  if (!text) return std::nullopt;
  return std::string(*text);
}

void append_usage(StreamEvents& out, std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                  std::uint64_t cache_creation) {
  out.emplace_back(event::Usage{input, output, cache_read, cache_creation});
}

// The readers below are templates over how a data's values are reached (in
// the tape, or in a parsed value, see event_data.hpp); unqualified calls are
// event_data.hpp's.
using namespace detail;  // NOLINT(google-build-using-namespace): the access calls of both instances

// The Responses usage, cached input split out of input (and capped at it).
template <class V>
void append_responses_usage(V usage, StreamEvents& out) {
  std::uint64_t input = count(member(usage, "input_tokens"));
  std::uint64_t cached = std::min(count(member_path(usage, {"input_tokens_details", "cached_tokens"})), input);
  append_usage(out, input - cached, count(member(usage, "output_tokens")), cached, 0);
}

// f(k) of the Responses error events: "/error/k", and only when that finds
// nothing, "/response/error/k"; a non-empty trimmed text or nothing.
template <class V>
std::optional<std::string_view> error_field(V root, std::string_view key) {
  V value = member_path(root, {"error", key});
  if (!value) value = member_path(root, {"response", "error", key});
  auto text = string_of(value);
  if (!text) return std::nullopt;
  auto trimmed = halyn_core::trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

template <class V>
std::string responses_error_message(V root) {
  auto message = error_field(root, "message");
  std::string out(message.value_or("managed inference failed"));
  auto type = error_field(root, "type");
  auto code = error_field(root, "code");
  if (type || code) {
    out += " (";
    if (type) out.append("type=").append(*type);
    if (type && code) out += ", ";
    if (code) out.append("code=").append(*code);
    out += ")";
  }
  return out;
}

template <class V>
void append_responses_item(std::string_view event_type, V root, StreamEvents& out) {
  V item = member(root, "item");
  if (!item) return;
  bool done = event_type == "response.output_item.done";
  auto type = string_of(member(item, "type"));
  if (type == "function_call") {
    std::size_t index = count(member(root, "output_index"));
    if (!done) {
      if (auto name = non_empty_string(member(item, "name"))) {
        std::optional<std::string> id;
        if (V call_id = member(item, "call_id")) {
          id = optional_text(call_id);
        } else {
          id = optional_text(member(item, "id"));
        }
        out.emplace_back(event::ToolCallStart{std::string(*name), std::move(id), index});
      }
    }
    if (auto arguments = non_empty_string(member(item, "arguments"))) {
      out.emplace_back(event::ToolCallArguments{index, std::string(*arguments), done});
    }
  } else if (done && type == "reasoning") {
    out.emplace_back(event::ProviderOutputItem{value_of(item)});
  }
}

template <class V>
void append_chat_chunk(V root, StreamEvents& out) {
  V choice = first_element(member(root, "choices"));
  if (auto reason = non_empty_string(member(choice, "finish_reason"))) {
    out.emplace_back(event::StopReason{std::string(*reason)});
  }
  V delta = member(choice, "delta");
  if (auto text = non_empty_string(member(delta, "content"))) out.emplace_back(event::TextDelta{std::string(*text)});
  V calls = member(delta, "tool_calls");
  if (is_non_empty_array(calls)) {
    for_each_element(calls, [&](V entry) {
      std::size_t index = count(member(entry, "index"));
      V function = member(entry, "function");
      if (!function) return;
      if (auto name = string_of(member(function, "name"))) {
        out.emplace_back(event::ToolCallStart{std::string(*name), optional_text(member(entry, "id")), index});
      }
      if (auto arguments = non_empty_string(member(function, "arguments"))) {
        out.emplace_back(event::ToolCallDelta{index, std::string(*arguments)});
      }
    });
  }
  if (V usage = member(root, "usage")) {
    std::uint64_t prompt = count(member(usage, "prompt_tokens"));
    std::uint64_t completion = count(member(usage, "completion_tokens"));
    std::uint64_t cached = std::min(count(member_path(usage, {"prompt_tokens_details", "cached_tokens"})), prompt);
    if (prompt != 0 || completion != 0) append_usage(out, prompt - cached, completion, cached, 0);
  }
}

enum class ResponsesKind { text, arguments_delta, arguments_done, item, completed, incomplete, error, other };

template <class V>
void append_responses_event(ResponsesKind kind, std::string_view event_type, V root, StreamEvents& out) {
  using Kind = ResponsesKind;
  switch (kind) {
    case Kind::text:
      if (auto text = non_empty_string(member(root, "delta"))) out.emplace_back(event::TextDelta{std::string(*text)});
      return;
    case Kind::arguments_delta:
      if (auto text = string_of(member(root, "delta"))) {
        out.emplace_back(event::ToolCallDelta{count(member(root, "output_index")), std::string(*text)});
      }
      return;
    case Kind::arguments_done:
      if (auto text = string_of(member(root, "arguments"))) {
        out.emplace_back(event::ToolCallArguments{count(member(root, "output_index")), std::string(*text), true});
      }
      return;
    case Kind::item:
      append_responses_item(event_type, root, out);
      return;
    case Kind::completed:
    case Kind::incomplete: {
      V response = member(root, "response");
      if (!response) return;
      if (V usage = member(response, "usage")) append_responses_usage(usage, out);
      if (kind == Kind::completed) {
        out.emplace_back(event::Completed{});
      } else {
        std::string reason(string_of(member_path(response, {"incomplete_details", "reason"})).value_or("incomplete"));
        std::string message = "managed inference incomplete: " + reason;
        out.emplace_back(event::StopReason{std::move(reason)});
        out.emplace_back(event::Error{std::move(message)});
      }
      return;
    }
    case Kind::error:
      out.emplace_back(event::Error{responses_error_message(root)});
      return;
    case Kind::other:
      return;
  }
}

enum class MessagesKind { block_start, block_delta, message_start, message_delta };

template <class V>
void append_messages_event(MessagesKind kind, V root, StreamEvents& out) {
  if (kind == MessagesKind::block_start) {
    V block = member(root, "content_block");
    if (string_of(member(block, "type")) != "tool_use") return;
    auto name = string_of(member(block, "name"));
    if (!name) return;
    out.emplace_back(event::ToolCallStart{std::string(*name), optional_text(member(block, "id")),
                                          count(member(root, "index"))});
  } else if (kind == MessagesKind::block_delta) {
    V delta = member(root, "delta");
    auto type = string_of(member(delta, "type"));
    if (type == "text_delta") {
      if (auto text = string_of(member(delta, "text"))) out.emplace_back(event::TextDelta{std::string(*text)});
    } else if (type == "input_json_delta") {
      if (auto json = string_of(member(delta, "partial_json"))) {
        out.emplace_back(event::ToolCallDelta{count(member(root, "index")), std::string(*json)});
      }
    }
  } else if (kind == MessagesKind::message_start) {
    V usage = member_path(root, {"message", "usage"});
    if (!usage) return;
    std::array<std::uint64_t, 4> counts{count(member(usage, "input_tokens")), count(member(usage, "output_tokens")),
                                        count(member(usage, "cache_read_input_tokens")),
                                        count(member(usage, "cache_creation_input_tokens"))};
    if (counts[0] != 0 || counts[1] != 0 || counts[2] != 0 || counts[3] != 0) {
      append_usage(out, counts[0], counts[1], counts[2], counts[3]);
    }
  } else {
    if (auto reason = non_empty_string(member_path(root, {"delta", "stop_reason"}))) {
      out.emplace_back(event::StopReason{std::string(*reason)});
    }
    if (V usage = member(root, "usage")) {
      std::uint64_t input = count(member(usage, "input_tokens"));
      std::uint64_t output = count(member(usage, "output_tokens"));
      if (input != 0 || output != 0) append_usage(out, input, output, 0, 0);
    }
  }
}

template <class V>
void append_gemini_chunk(V root, StreamEvents& out) {
  V candidate = first_element(member(root, "candidates"));
  V parts = member_path(candidate, {"content", "parts"});
  if (is_non_empty_array(parts)) {
    std::size_t position = 0;
    for_each_element(parts, [&](V part) {
      if (auto text = non_empty_string(member(part, "text"))) out.emplace_back(event::TextDelta{std::string(*text)});
      V call = member(part, "functionCall");
      if (auto name = non_empty_string(member(call, "name"))) {
        out.emplace_back(event::ToolCallStart{std::string(*name), std::nullopt, position});
        V args = member(call, "args");
        out.emplace_back(
            event::ToolCallDelta{position, args ? halyn_core::json::write(value_of(args)) : std::string("{}")});
      }
      ++position;
    });
  }
  if (V usage = member(root, "usageMetadata")) {
    append_usage(out, count(member(usage, "promptTokenCount")), count(member(usage, "candidatesTokenCount")), 0, 0);
  }
  if (auto reason = string_of(member(candidate, "finishReason"))) {
    out.emplace_back(event::StopReason{std::string(*reason)});
  }
}

}  // namespace

void append_openai_sse_line(std::string_view line, StreamEvents& out) {
  constexpr std::string_view kPrefix = "data: ";
  if (line.starts_with(kPrefix)) detail::append_openai_sse_payload(line.substr(kPrefix.size()), out);
}

void detail::append_openai_sse_payload(std::string_view payload, StreamEvents& out) {
  if (payload == "[DONE]") return;
  with_event_data(payload, [&](auto root) { append_chat_chunk(root, out); });
}

std::optional<Json> detail::append_openai_sse_payload_or_error(std::string_view payload, StreamEvents& out) {
  std::optional<Json> error;
  if (payload == "[DONE]") return error;
  with_event_data(payload, [&](auto root) {
    if (auto found = member(root, "error")) {
      error = value_of(found);
    } else {
      append_chat_chunk(root, out);
    }
  });
  return error;
}

void append_openai_responses_sse_line(std::string_view event_type, std::string_view data, StreamEvents& out) {
  // Event types this reader ignores are not even parsed.
  using Kind = ResponsesKind;
  Kind kind = Kind::other;
  if (event_type == "response.output_text.delta") kind = Kind::text;
  else if (event_type == "response.function_call_arguments.delta") kind = Kind::arguments_delta;
  else if (event_type == "response.function_call_arguments.done") kind = Kind::arguments_done;
  else if (event_type == "response.output_item.added" || event_type == "response.output_item.done") kind = Kind::item;
  else if (event_type == "response.completed") kind = Kind::completed;
  else if (event_type == "response.incomplete") kind = Kind::incomplete;
  else if (event_type == "error" || event_type == "response.failed") kind = Kind::error;
  if (kind == Kind::other) return;
  with_event_data(data, [&](auto root) { append_responses_event(kind, event_type, root, out); });
}

void append_anthropic_sse_line(std::string_view event_type, std::string_view data, StreamEvents& out) {
  MessagesKind kind;
  if (event_type == "content_block_start") kind = MessagesKind::block_start;
  else if (event_type == "content_block_delta") kind = MessagesKind::block_delta;
  else if (event_type == "message_start") kind = MessagesKind::message_start;
  else if (event_type == "message_delta") kind = MessagesKind::message_delta;
  else return;
  with_event_data(data, [&](auto root) { append_messages_event(kind, root, out); });
}

void append_google_sse_line(std::string_view data, StreamEvents& out) {
  with_event_data(data, [&](auto root) { append_gemini_chunk(root, out); });
}

StreamEvents parse_openai_sse_line(std::string_view line) {
  StreamEvents out;
  append_openai_sse_line(line, out);
  return out;
}

StreamEvents parse_openai_responses_sse_line(std::string_view event_type, std::string_view data) {
  StreamEvents out;
  append_openai_responses_sse_line(event_type, data, out);
  return out;
}

StreamEvents parse_anthropic_sse_line(std::string_view event_type, std::string_view data) {
  StreamEvents out;
  append_anthropic_sse_line(event_type, data, out);
  return out;
}

StreamEvents parse_google_sse_line(std::string_view data) {
  StreamEvents out;
  append_google_sse_line(data, out);
  return out;
}

ErrorTags error_tags(std::string_view message) {
  ErrorTags tags;
  std::size_t open = message.rfind(" (");
  if (open == std::string_view::npos) return tags;
  std::size_t close = message.rfind(')');
  if (close == std::string_view::npos || close < open + 2) return tags;
  std::string_view inner = message.substr(open + 2, close - open - 2);
  while (true) {
    std::size_t comma = inner.find(", ");
    std::string_view piece = inner.substr(0, comma);
    if (piece.size() >= 5) {
      if (piece.starts_with("type=")) tags.type = piece.substr(5);
      else if (piece.starts_with("code=")) tags.code = piece.substr(5);
    }
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 2);
  }
  return tags;
}

std::optional<RefusalTags> content_refusal_tags(std::string_view message) {
  ErrorTags tags = error_tags(message);
  auto refuses = [](std::optional<std::string_view> tag) {
    if (!tag) return false;
    return halyn_core::contains_any(halyn_core::ascii_lower(*tag),
                                    {"content_policy", "content_filter", "moderation", "safety"});
  };
  if (!refuses(tags.code) && !refuses(tags.type)) return std::nullopt;
  RefusalTags out;
  if (tags.type) out.type = std::string(*tags.type);
  if (tags.code) out.code = std::string(*tags.code);
  return out;
}

}  // namespace halyn_inference::stream
