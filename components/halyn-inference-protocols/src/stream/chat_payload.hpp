// The chat-completions reader on the payload after "data: ", for the
// handlers, which are handed the data of an event without its field name.
#pragma once

#include <string_view>

#include "halyn/inference/stream/stream_event.hpp"

namespace halyn_inference::stream::detail {

void append_openai_sse_payload(std::string_view payload, StreamEvents& out);

// The same reader on a payload already parsed (OpenRouter looks into it
// first, and data is parsed once).
void append_openai_sse_chunk(const halyn_core::json::Json& root, StreamEvents& out);

}  // namespace halyn_inference::stream::detail
