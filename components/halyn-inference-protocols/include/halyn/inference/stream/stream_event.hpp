// The provider-neutral events of a streamed model reply, and one reader per
// wire family that turns a single server-sent event into them:
//
//   parse_openai_sse_line            chat completions (also Azure, OpenRouter):
//                                    the whole line, "data: " prefix included
//   parse_openai_responses_sse_line  Responses: event type and data
//   parse_anthropic_sse_line         Messages: event type and data
//   parse_google_sse_line            Gemini and Vertex: the data alone
//
// A reader never fails and never logs: data that is not JSON, a missing
// member or a member of the wrong type only removes the events that need it.
// Each keeps no state between events, so the events of one reply are
// stitched together by `StreamAccumulator` (accumulator.hpp); the framing of
// the byte stream into events is `SseDecoder`'s (sse_decoder.hpp).
//
// Counts are read only from JSON integers from 0 to 2^64-1; anything else
// counts as 0.
//
// Thread-safety: pure functions; events are values, handed on by move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::stream {

namespace event {

// A piece of assistant text, appended.
struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};

// A tool call begins, or is announced again, at the provider's position.
struct ToolCallStart {
  std::string name;
  std::optional<std::string> id;
  std::size_t index = 0;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};

// A fragment of the arguments text of the call at `index`, appended.
struct ToolCallDelta {
  std::size_t index = 0;
  std::string arguments;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};

// The whole arguments text of the call at `index`: `is_final` when it comes
// from the event that closes the item, not when from the one that opens it.
struct ToolCallArguments {
  std::size_t index = 0;
  std::string arguments;
  bool is_final = false;
  friend bool operator==(const ToolCallArguments&, const ToolCallArguments&) = default;
};

// Token counts so far; `input_tokens` leaves out input served from a cache.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// The provider's stop or finish reason, as spelled.
struct StopReason {
  std::string reason;
  friend bool operator==(const StopReason&, const StopReason&) = default;
};

// An item the provider must be given back on the next turn, verbatim.
struct ProviderOutputItem {
  halyn_core::json::Json item;
  friend bool operator==(const ProviderOutputItem& a, const ProviderOutputItem& b) {
    return halyn_core::json::exactly_equal(a.item, b.item);
  }
};

// The provider reported a failure inside the stream.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// Marks the Error that follows as a failure of the account (a rejected key,
// no credit), not of the model.
struct AccountFailure {
  bool account_level = true;
  friend bool operator==(const AccountFailure&, const AccountFailure&) = default;
};

// The provider declared the reply complete.
struct Completed {
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  friend bool operator==(const Completed&, const Completed&) = default;
};

}  // namespace event

struct StreamEvent
    : std::variant<event::TextDelta, event::ToolCallStart, event::ToolCallDelta, event::ToolCallArguments,
                   event::Usage, event::StopReason, event::ProviderOutputItem, event::Error, event::AccountFailure,
                   event::Completed> {
  using variant::variant;
  using TextDelta = event::TextDelta;
  using ToolCallStart = event::ToolCallStart;
  using ToolCallDelta = event::ToolCallDelta;
  using ToolCallArguments = event::ToolCallArguments;
  using Usage = event::Usage;
  using StopReason = event::StopReason;
  using ProviderOutputItem = event::ProviderOutputItem;
  using Error = event::Error;
  using AccountFailure = event::AccountFailure;
  using Completed = event::Completed;
};

using StreamEvents = std::vector<StreamEvent>;

// Events in order: stop reason, text, tool calls (each start before its
// fragment), usage. Only a line that begins exactly "data: " is read; a
// payload of exactly "[DONE]" ends the stream and gives nothing.
StreamEvents parse_openai_sse_line(std::string_view line);
StreamEvents parse_openai_responses_sse_line(std::string_view event_type, std::string_view data);
StreamEvents parse_anthropic_sse_line(std::string_view event_type, std::string_view data);
// Function calls carry no index here: each gets its part's position within
// this one chunk (text parts counted too).
StreamEvents parse_google_sse_line(std::string_view data);

// The same readers appending to `out`, for callers that fold many events.
void append_openai_sse_line(std::string_view line, StreamEvents& out);
void append_openai_responses_sse_line(std::string_view event_type, std::string_view data, StreamEvents& out);
void append_anthropic_sse_line(std::string_view event_type, std::string_view data, StreamEvents& out);
void append_google_sse_line(std::string_view data, StreamEvents& out);

// The "type=" and "code=" tags of the last " (...)" of a message that the
// Responses error events write; views into `message`.
struct ErrorTags {
  std::optional<std::string_view> type;
  std::optional<std::string_view> code;
  friend bool operator==(const ErrorTags&, const ErrorTags&) = default;
};
ErrorTags error_tags(std::string_view message);

// Both tags, copied, when either marks a content refusal (it holds
// "content_policy", "content_filter", "moderation" or "safety", in any
// letter case); nothing otherwise.
struct RefusalTags {
  std::optional<std::string> type;
  std::optional<std::string> code;
  friend bool operator==(const RefusalTags&, const RefusalTags&) = default;
};
std::optional<RefusalTags> content_refusal_tags(std::string_view message);

}  // namespace halyn_inference::stream
