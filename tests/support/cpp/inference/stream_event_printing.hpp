// Readable failure messages for stream events and folded replies.
#pragma once

#include <ostream>
#include <string>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/stream/stream_event.hpp"

namespace halyn_inference::stream {

inline std::string describe(const StreamEvent& event) {
  using halyn_core::json::write;
  struct Describe {
    std::string operator()(const event::TextDelta& e) const { return fmt::format("TextDelta({})", write(e.text)); }
    std::string operator()(const event::ToolCallStart& e) const {
      return fmt::format("ToolCallStart({}, id={}, {})", write(e.name), e.id ? write(*e.id) : "none", e.index);
    }
    std::string operator()(const event::ToolCallDelta& e) const {
      return fmt::format("ToolCallDelta({}, {})", e.index, write(e.arguments));
    }
    std::string operator()(const event::ToolCallArguments& e) const {
      return fmt::format("ToolCallArguments({}, {}, final={})", e.index, write(e.arguments), e.is_final);
    }
    std::string operator()(const event::Usage& e) const {
      return fmt::format("Usage({}, {}, {}, {})", e.input_tokens, e.output_tokens, e.cache_read_input_tokens,
                         e.cache_creation_input_tokens);
    }
    std::string operator()(const event::StopReason& e) const { return fmt::format("StopReason({})", write(e.reason)); }
    std::string operator()(const event::ProviderOutputItem& e) const {
      return fmt::format("ProviderOutputItem({})", write(e.item));
    }
    std::string operator()(const event::Error& e) const { return fmt::format("Error({})", write(e.message)); }
    std::string operator()(const event::AccountFailure& e) const {
      return fmt::format("AccountFailure({})", e.account_level);
    }
    std::string operator()(const event::Completed& e) const {
      return fmt::format("Completed({}, {} calls)", write(e.text), e.tool_calls.size());
    }
  };
  return std::visit(Describe{}, static_cast<const StreamEvent::variant&>(event));
}

inline void PrintTo(const StreamEvent& event, std::ostream* out) { *out << describe(event); }

}  // namespace halyn_inference::stream

namespace halyn_inference_types {

inline void PrintTo(const ToolCall& call, std::ostream* out) {
  *out << "ToolCall(" << (call.id ? *call.id : "no id") << ", " << call.name << ", "
       << halyn_core::json::write(halyn_core::json::to_value(call.arguments)) << ")";
}

}  // namespace halyn_inference_types

namespace halyn_inference::protocol {

inline void PrintTo(const ApiUsage& u, std::ostream* out) {
  *out << "ApiUsage(in " << u.input_tokens << ", out " << u.output_tokens << ", total " << u.total_tokens
       << ", window " << u.context_window << ", cache read " << u.cache_read_tokens << ", cache write "
       << u.cache_write_tokens << ")";
}

}  // namespace halyn_inference::protocol
