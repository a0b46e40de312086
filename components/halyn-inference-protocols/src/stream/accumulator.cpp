#include "halyn/inference/stream/accumulator.hpp"

#include <algorithm>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::stream {

namespace {

constexpr std::string_view kTarget = "halyn_inference::stream";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

bool operator==(const AccumulatedReplyWithItems& a, const AccumulatedReplyWithItems& b) {
  return static_cast<const AccumulatedReply&>(a) == static_cast<const AccumulatedReply&>(b) &&
         std::ranges::equal(a.provider_output_items, b.provider_output_items, halyn_core::json::exactly_equal);
}

StreamAccumulator::StreamAccumulator(ToolCallMarkupParser parse_tool_calls)
    : parse_tool_calls_(std::move(parse_tool_calls)) {}

void StreamAccumulator::push(const StreamEvent& event) {
  StreamEvent copy = event;
  push(std::move(copy));
}

void StreamAccumulator::push(StreamEvent&& event) {
  std::visit(Overloaded{
                 [&](event::TextDelta& e) { text_.append(e.text); },
                 [&](event::ToolCallStart& e) {
                   ToolSlot& slot = tools_[e.index];
                   slot.name = std::move(e.name);
                   if (e.id) slot.id = std::move(e.id);
                 },
                 [&](event::ToolCallDelta& e) { tools_[e.index].fragments.append(e.arguments); },
                 [&](event::ToolCallArguments& e) {
                   ToolSlot& slot = tools_[e.index];
                   (e.is_final ? slot.final_arguments : slot.initial_arguments) = std::move(e.arguments);
                 },
                 [&](event::Usage& e) {
                   usage_seen_ = true;
                   usage_.input_tokens = std::max(usage_.input_tokens, e.input_tokens);
                   usage_.output_tokens = std::max(usage_.output_tokens, e.output_tokens);
                   usage_.cache_read_input_tokens = std::max(usage_.cache_read_input_tokens, e.cache_read_input_tokens);
                   usage_.cache_creation_input_tokens =
                       std::max(usage_.cache_creation_input_tokens, e.cache_creation_input_tokens);
                 },
                 [&](event::StopReason& e) { stop_reason_ = std::move(e.reason); },
                 [&](event::ProviderOutputItem& e) { provider_output_items_.push_back(std::move(e.item)); },
                 [](event::Error&) {},
                 [](event::AccountFailure&) {},
                 [](event::Completed&) {},
             },
             static_cast<StreamEvent::variant&>(event));
}

AccumulatedReplyWithItems StreamAccumulator::finish_with_provider_output_items() && {
  std::vector<std::size_t> indexes;
  for (const auto& [index, slot] : tools_) {
    if (slot.name) indexes.push_back(index);
  }
  std::ranges::sort(indexes);

  AccumulatedReplyWithItems out;
  for (std::size_t index : indexes) {
    ToolSlot& slot = tools_[index];
    halyn_inference_types::ToolCall call;
    call.id = std::move(slot.id);
    call.name = std::move(*slot.name);
    const std::string* arguments = slot.final_arguments       ? &*slot.final_arguments
                                   : !slot.fragments.empty()  ? &slot.fragments
                                   : slot.initial_arguments   ? &*slot.initial_arguments
                                                              : nullptr;
    if (arguments != nullptr && !halyn_core::trim_whitespace(*arguments).empty()) {
      auto parsed = halyn_core::json::read<halyn_core::json::JsonMap>(*arguments);
      if (parsed) {
        call.arguments = std::move(*parsed);
      } else {
        halyn_core::log::warn(kTarget, "tool-call arguments were not valid JSON; returning an empty argument map",
                              {{"tool", call.name}, {"output_index", index}, {"error", parsed.error().message}});
      }
    }
    out.tool_calls.push_back(std::move(call));
  }
  if (usage_seen_) {
    protocol::ApiUsage usage;
    usage.input_tokens = usage_.input_tokens;
    usage.output_tokens = usage_.output_tokens;
    // Saturating: counts near 2^64 from a provider must not wrap to a small total.
    usage.total_tokens = usage_.input_tokens > UINT64_MAX - usage_.output_tokens
                             ? UINT64_MAX
                             : usage_.input_tokens + usage_.output_tokens;
    usage.cache_read_tokens = usage_.cache_read_input_tokens;
    usage.cache_write_tokens = usage_.cache_creation_input_tokens;
    out.usage = usage;
  }
  tasks::generate::ParsedToolCalls markup = parse_tool_calls_(text_);
  out.text = std::move(markup.text);
  if (out.tool_calls.empty()) out.tool_calls = std::move(markup.calls);
  out.stop_reason = std::move(stop_reason_);
  out.provider_output_items = std::move(provider_output_items_);
  return out;
}

AccumulatedReply StreamAccumulator::finish_with_usage() && {
  return static_cast<AccumulatedReply>(std::move(*this).finish_with_provider_output_items());
}

}  // namespace halyn_inference::stream
