#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/stream/provider_stream.hpp"
#include "stream_event_printing.hpp"

namespace provider_stream_test {

using halyn_core::json::JsonMap;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::stream::AccumulatedReplyWithItems;
using halyn_inference::stream::ProviderStream;
using halyn_inference_types::ToolCall;

JsonMap args(std::string_view json) { return *halyn_core::json::read<JsonMap>(json); }

AccumulatedReplyWithItems fold(ApiProtocol protocol, std::string_view body) {
  ProviderStream stream(protocol);
  stream.feed(body);
  return std::move(stream).finish();
}

// Gemini numbers calls by their part within one chunk: two chunks with one
// call each would share index 0 and be merged into one broken call.
TEST(ProviderStream, GeminiCallsOfSeparateChunksStayApart) {
  constexpr std::string_view kStream =
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"get_weather\",\"args\":{\"city\":\"Paris\"}}}]}}]}\r\n\r\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"and \"},{\"functionCall\":{\"name\":\"get_time\",\"args\":{\"tz\":\"CET\"}}}]}}]}\r\n\r\n"
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"get_date\"}}]},\"finishReason\":\"STOP\"}]}\r\n\r\n";
  const std::vector<ToolCall> calls = {{std::nullopt, "get_weather", args(R"({"city":"Paris"})")},
                                       {std::nullopt, "get_time", args(R"({"tz":"CET"})")},
                                       {std::nullopt, "get_date", {}}};
  for (ApiProtocol protocol : {ApiProtocol::google, ApiProtocol::vertex_ai}) {
    auto reply = fold(protocol, kStream);
    EXPECT_EQ(reply.tool_calls, calls);
    EXPECT_EQ(reply.text, "and ");
    EXPECT_EQ(reply.stop_reason, "STOP");
  }
}

TEST(ProviderStream, ChatStreamsKeepTheProvidersIndexes) {
  // The same index in two chunks is one call whose arguments come in parts.
  constexpr std::string_view kStream =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"a\\\"\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}}]}}]}\n\n"
      "data: [DONE]\n\n";
  EXPECT_EQ(fold(ApiProtocol::open_ai_compat, kStream).tool_calls,
            (std::vector<ToolCall>{{"c", "f", args(R"({"a":1})")}}));
}

TEST(ProviderStream, NoticesAreKeptApartFromTheReply) {
  ProviderStream stream(ApiProtocol::open_ai_responses);
  stream.feed("event: response.output_text.delta\ndata: {\"delta\":\"hi\"}\n\n");
  stream.feed("event: response.failed\ndata: {\"response\":{\"error\":{\"message\":\"no\",\"code\":\"content_filter\"}}}\n\n");
  ASSERT_EQ(stream.notices().size(), 1u);
  EXPECT_EQ(stream.notices()[0],
            halyn_inference::stream::StreamEvent{halyn_inference::stream::event::Error{"no (code=content_filter)"}});
  EXPECT_EQ(stream.event_count(), 2u);
  EXPECT_EQ(std::move(stream).finish().text, "hi");
}

}  // namespace provider_stream_test
