// Folds the `StreamEvent`s of one streamed reply into its result: the text,
// the tool calls with their parsed arguments, the usage, the stop reason and
// the provider's output items.
//
// Everything that belongs to a tool call is keyed by the call's stream
// index, so fragments of several calls may arrive interleaved. Only an index
// that had a `ToolCallStart` becomes a call; calls come out in index order.
// A call's arguments text is, first match winning: the final snapshot, the
// appended fragments when not empty, the opening snapshot. Text that is blank
// gives empty arguments; text that is not a JSON object gives empty
// arguments and the WARN event "tool-call arguments were not valid JSON;
// returning an empty argument map" (target `halyn_inference::stream`, fields
// tool, output_index, error). Usage counters keep the largest value
// reported, never a sum. At the end the text goes through the tool-call
// markup parser: the result text is its cleaned text, and its calls are
// taken only when the stream itself announced none.
//
// `Error`, `AccountFailure` and `Completed` events change nothing here.
//
// Thread-safety: one owner; an accumulator is filled and finished by one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/stream/stream_event.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::stream {

// Text with its tool-call markup cut out, and the calls the markup held
// (tasks::generate::parse_tool_calls).
using ToolCallMarkupParser = std::function<tasks::generate::ParsedToolCalls(std::string_view text)>;

struct AccumulatedReply {
  std::optional<protocol::ApiUsage> usage;  // absent when no usage was reported
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  std::optional<std::string> stop_reason;
  friend bool operator==(const AccumulatedReply&, const AccumulatedReply&) = default;
};

struct AccumulatedReplyWithItems : AccumulatedReply {
  std::vector<halyn_core::json::Json> provider_output_items;
  friend bool operator==(const AccumulatedReplyWithItems& a, const AccumulatedReplyWithItems& b);
};

class StreamAccumulator {
 public:
  explicit StreamAccumulator(ToolCallMarkupParser parse_tool_calls = tasks::generate::parse_tool_calls);

  void push(const StreamEvent& event);
  void push(StreamEvent&& event);

  AccumulatedReplyWithItems finish_with_provider_output_items() &&;
  AccumulatedReply finish_with_usage() &&;

 private:
  struct ToolSlot {
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::string fragments;
    std::optional<std::string> initial_arguments;
    std::optional<std::string> final_arguments;
  };

  ToolCallMarkupParser parse_tool_calls_;
  std::string text_;
  std::vector<halyn_core::json::Json> provider_output_items_;
  std::optional<std::string> stop_reason_;
  std::unordered_map<std::size_t, ToolSlot> tools_;
  event::Usage usage_;
  bool usage_seen_ = false;
};

}  // namespace halyn_inference::stream
