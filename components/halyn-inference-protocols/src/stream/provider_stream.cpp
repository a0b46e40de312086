#include "halyn/inference/stream/provider_stream.hpp"

#include <algorithm>

namespace halyn_inference::stream {

namespace {

std::size_t* tool_index(StreamEvent& event) {
  if (auto* start = std::get_if<event::ToolCallStart>(&event)) return &start->index;
  if (auto* delta = std::get_if<event::ToolCallDelta>(&event)) return &delta->index;
  if (auto* arguments = std::get_if<event::ToolCallArguments>(&event)) return &arguments->index;
  return nullptr;
}

bool is_notice(const StreamEvent& event) {
  return std::holds_alternative<event::Error>(event) || std::holds_alternative<event::AccountFailure>(event) ||
         std::holds_alternative<event::Completed>(event);
}

}  // namespace

ProviderStream::ProviderStream(schema::ApiProtocol protocol, ToolCallMarkupParser parse_tool_calls)
    : handler_(&protocol::handler_for(protocol)),
      rebase_tool_indexes_(protocol == schema::ApiProtocol::google || protocol == schema::ApiProtocol::vertex_ai),
      accumulator_(std::move(parse_tool_calls)) {}

void ProviderStream::feed(std::string_view chunk) {
  decoder_.feed(chunk, [this](std::string_view name, std::string_view data) { take(name, data); });
}

void ProviderStream::take(std::string_view name, std::string_view data) {
  events_.clear();
  handler_->append_stream_event(name, data, events_);
  if (rebase_tool_indexes_) {
    std::size_t base = highest_tool_index_ ? *highest_tool_index_ + 1 : 0;
    for (StreamEvent& event : events_) {
      if (std::size_t* index = tool_index(event)) {
        *index += base;
        highest_tool_index_ = std::max(highest_tool_index_.value_or(0), *index);
      }
    }
  }
  event_count_ += events_.size();
  for (StreamEvent& event : events_) {
    if (is_notice(event)) {
      notices_.push_back(std::move(event));
    } else {
      accumulator_.push(std::move(event));
    }
  }
}

AccumulatedReplyWithItems ProviderStream::finish() && {
  return std::move(accumulator_).finish_with_provider_output_items();
}

}  // namespace halyn_inference::stream
