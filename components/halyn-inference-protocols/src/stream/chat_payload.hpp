// The chat-completions reader on the payload after "data: ", for the
// handlers, which are handed the data of an event without its field name.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/inference/stream/stream_event.hpp"

namespace halyn_inference::stream::detail {

void append_openai_sse_payload(std::string_view payload, StreamEvents& out);

// The same reader, except that a chunk with an "error" member (OpenRouter's
// in-stream failures) appends nothing and gives that member's value.
std::optional<halyn_core::json::Json> append_openai_sse_payload_or_error(std::string_view payload,
                                                                          StreamEvents& out);

}  // namespace halyn_inference::stream::detail
