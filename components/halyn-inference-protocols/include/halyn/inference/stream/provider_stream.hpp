// One provider's streamed reply, from bytes to its result: the bytes go
// through an `SseDecoder`, each event through the protocol handler's
// `append_stream_event`, and the events into a `StreamAccumulator`.
//
// For a caller that receives a provider's event stream itself. Feed the
// body in chunks as they come, in any sizes; `finish` gives the folded
// reply. The events the accumulator does not fold (`Error`,
// `AccountFailure`, `Completed`) are kept in arrival order in `notices`, for
// the caller to decide how the reply ended.
//
// Gemini and Vertex number function calls by their part's position within
// one chunk, so two calls of two chunks may share an index and would be
// merged into one call. Here each chunk's tool-call indexes are moved past
// the highest index of the earlier chunks of the stream.
//
// Thread-safety: one owner, used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/schema/model_source.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/stream/sse_decoder.hpp"

namespace halyn_inference::stream {

class ProviderStream {
 public:
  explicit ProviderStream(schema::ApiProtocol protocol,
                          ToolCallMarkupParser parse_tool_calls = tasks::generate::parse_tool_calls);

  void feed(std::string_view chunk);

  // The events `finish` does not fold, so far.
  const std::vector<StreamEvent>& notices() const { return notices_; }
  // Events seen so far, of every kind.
  std::size_t event_count() const { return event_count_; }

  AccumulatedReplyWithItems finish() &&;

 private:
  void take(std::string_view name, std::string_view data);

  const protocol::ProtocolHandler* handler_;
  bool rebase_tool_indexes_;
  SseDecoder decoder_;
  StreamAccumulator accumulator_;
  StreamEvents events_;  // one event's, reused
  std::vector<StreamEvent> notices_;
  std::size_t event_count_ = 0;
  std::optional<std::size_t> highest_tool_index_;
};

}  // namespace halyn_inference::stream
