#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/stream/stream_event.hpp"
#include "stream_event_printing.hpp"

namespace stream_parsers_test {

using halyn_core::json::Json;
using namespace halyn_inference::stream;

StreamEvent text(std::string t) { return event::TextDelta{std::move(t)}; }
StreamEvent start(std::string name, std::optional<std::string> id, std::size_t index) {
  return event::ToolCallStart{std::move(name), std::move(id), index};
}
StreamEvent delta(std::size_t index, std::string arguments) { return event::ToolCallDelta{index, std::move(arguments)}; }
StreamEvent snapshot(std::size_t index, std::string arguments, bool is_final) {
  return event::ToolCallArguments{index, std::move(arguments), is_final};
}
StreamEvent usage(std::uint64_t in, std::uint64_t out, std::uint64_t read = 0, std::uint64_t write = 0) {
  return event::Usage{in, out, read, write};
}
StreamEvent stop(std::string reason) { return event::StopReason{std::move(reason)}; }
StreamEvent error(std::string message) { return event::Error{std::move(message)}; }
StreamEvent item(std::string_view json) { return event::ProviderOutputItem{*halyn_core::json::parse(json)}; }

struct LineCase {
  std::string_view name;
  std::string_view line;
  StreamEvents events;
};

TEST(ParseOpenAiSseLine, Cases) {
  const LineCase cases[] = {
      {"stop before text", R"(data: {"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]})",
       {stop("stop"), text("hi")}},
      {"done", "data: [DONE]", {}},
      {"done with a blank after it is not JSON", "data: [DONE] ", {}},
      {"no blank after the colon", R"(data:{"choices":[{"delta":{"content":"hi"}}]})", {}},
      {"shorter than the prefix", "data:", {}},
      {"not JSON", "data: {", {}},
      {"empty content and empty finish reason",
       R"(data: {"choices":[{"delta":{"content":""},"finish_reason":""}]})", {}},
      {"a call without index is at 0, start before delta",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a"}}]}}]})",
       {start("f", "c1", 0), delta(0, "{\"a")}},
      {"arguments without a name give only the delta",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"1}"}}]}}]})",
       {delta(2, "1}")}},
      {"an empty name still starts, empty arguments give no delta",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"","arguments":""}}]}}]})",
       {start("", std::nullopt, 1)}},
      {"an entry without function is skipped, the next one is read",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0},{"index":1,"id":7,"function":{"name":"g"}}]}}]})",
       {start("g", std::nullopt, 1)}},
      {"a negative index counts as 0",
       R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1,"function":{"arguments":"x"}}]}}]})",
       {delta(0, "x")}},
      {"cached input split out",
       R"(data: {"choices":[],"usage":{"prompt_tokens":100,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":30}}})",
       {usage(70, 5, 30)}},
      {"cached capped at prompt",
       R"(data: {"usage":{"prompt_tokens":100,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":150}}})",
       {usage(0, 5, 100)}},
      {"no usage when prompt and completion are 0",
       R"(data: {"usage":{"prompt_tokens":0,"completion_tokens":0,"prompt_tokens_details":{"cached_tokens":9}}})", {}},
      {"every kind in order",
       R"(data: {"choices":[{"delta":{"content":"a","tool_calls":[{"index":0,"function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
       {stop("tool_calls"), text("a"), start("f", std::nullopt, 0), delta(0, "{}"), usage(3, 4)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_openai_sse_line(c.line), c.events) << c.name;
}

struct EventCase {
  std::string_view name;
  std::string_view type;
  std::string_view data;
  StreamEvents events;
};

TEST(ParseOpenAiResponsesSseLine, Cases) {
  const EventCase cases[] = {
      {"text", "response.output_text.delta", R"({"delta":"hi"})", {text("hi")}},
      {"empty text", "response.output_text.delta", R"({"delta":""})", {}},
      {"argument fragment, empty allowed", "response.function_call_arguments.delta",
       R"({"output_index":3,"delta":""})", {delta(3, "")}},
      {"arguments done", "response.function_call_arguments.done", R"({"output_index":1,"arguments":"{}"})",
       {snapshot(1, "{}", true)}},
      {"added call with call_id", "response.output_item.added",
       R"({"output_index":1,"item":{"type":"function_call","name":"f","call_id":"c","id":"fc","arguments":"{\"a\":1}"}})",
       {start("f", "c", 1), snapshot(1, R"({"a":1})", false)}},
      {"a call_id that is not text hides the id", "response.output_item.added",
       R"({"output_index":0,"item":{"type":"function_call","name":"f","call_id":null,"id":"fc"}})",
       {start("f", std::nullopt, 0)}},
      {"id when there is no call_id", "response.output_item.added",
       R"({"item":{"type":"function_call","name":"f","id":"fc"}})", {start("f", "fc", 0)}},
      {"added call with an empty name: arguments only", "response.output_item.added",
       R"({"output_index":2,"item":{"type":"function_call","name":"","arguments":"{}"}})", {snapshot(2, "{}", false)}},
      {"done call: no start, final arguments", "response.output_item.done",
       R"({"output_index":2,"item":{"type":"function_call","name":"f","arguments":"{}"}})", {snapshot(2, "{}", true)}},
      {"done message", "response.output_item.done", R"({"item":{"type":"message","content":[]}})", {}},
      {"done reasoning kept whole", "response.output_item.done",
       R"({"item":{"type":"reasoning","id":"r","summary":[],"encrypted_content":"e"}})",
       {item(R"({"type":"reasoning","id":"r","summary":[],"encrypted_content":"e"})")}},
      {"added reasoning", "response.output_item.added", R"({"item":{"type":"reasoning"}})", {}},
      {"completed with usage", "response.completed",
       R"({"response":{"usage":{"input_tokens":10,"output_tokens":2,"input_tokens_details":{"cached_tokens":4}}}})",
       {usage(6, 2, 4), event::Completed{}}},
      {"completed with zero usage", "response.completed", R"({"response":{"usage":{}}})",
       {usage(0, 0), event::Completed{}}},
      {"completed without response", "response.completed", R"({})", {}},
      {"incomplete with a reason", "response.incomplete",
       R"({"response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
       {stop("max_output_tokens"), error("managed inference incomplete: max_output_tokens")}},
      {"incomplete without a reason", "response.incomplete", R"({"response":{}})",
       {stop("incomplete"), error("managed inference incomplete: incomplete")}},
      {"failed, message under response, trimmed", "response.failed",
       R"({"response":{"error":{"message":"  went wrong \n"}}})", {error("went wrong")}},
      {"failed without any message", "response.failed", R"({"response":{}})", {error("managed inference failed")}},
      {"failed with only a code", "error", R"({"error":{"code":"x"}})", {error("managed inference failed (code=x)")}},
      {"type and code tags", "error", R"({"error":{"message":"m","type":"tokens","code":"rate_limit_exceeded"}})",
       {error("m (type=tokens, code=rate_limit_exceeded)")}},
      {"a non-text first field hides the second", "error",
       R"({"error":{"message":5},"response":{"error":{"message":"late"}}})", {error("managed inference failed")}},
      {"a blank first field hides the second", "error",
       R"({"error":{"message":" "},"response":{"error":{"message":"late"}}})", {error("managed inference failed")}},
      {"unknown event", "response.created", R"({"response":{}})", {}},
      {"not JSON", "response.output_text.delta", "nope", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_openai_responses_sse_line(c.type, c.data), c.events) << c.name;
}

TEST(ParseAnthropicSseLine, Cases) {
  const EventCase cases[] = {
      {"tool use start", "content_block_start",
       R"({"index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"f","input":{}}})",
       {start("f", "toolu_1", 1)}},
      {"text block start", "content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})", {}},
      {"thinking block start", "content_block_start", R"({"index":0,"content_block":{"type":"thinking"}})", {}},
      {"tool use without a name", "content_block_start", R"({"index":0,"content_block":{"type":"tool_use"}})", {}},
      {"text delta, empty allowed", "content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":""}})",
       {text("")}},
      {"json delta", "content_block_delta",
       R"({"index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})", {delta(2, "{\"a\"")}},
      {"thinking delta", "content_block_delta", R"({"delta":{"type":"thinking_delta","thinking":"hm"}})", {}},
      {"signature delta", "content_block_delta", R"({"delta":{"type":"signature_delta","signature":"s"}})", {}},
      {"message start with counts", "message_start",
       R"({"message":{"usage":{"input_tokens":5,"output_tokens":1,"cache_read_input_tokens":7,"cache_creation_input_tokens":3}}})",
       {usage(5, 1, 7, 3)}},
      {"message start with zero counts", "message_start",
       R"({"message":{"usage":{"input_tokens":0,"output_tokens":0}}})", {}},
      {"message delta", "message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":42}})",
       {stop("end_turn"), usage(0, 42)}},
      {"message stop", "message_stop", "not even parsed", {}},
      {"error", "error", R"({"error":{"message":"overloaded"}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_anthropic_sse_line(c.type, c.data), c.events) << c.name;
}

TEST(ParseGoogleSseLine, Cases) {
  const EventCase cases[] = {
      {"text then a call without args at its part's position", "",
       R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{"name":"f"}}]}}]})",
       {text("a"), start("f", std::nullopt, 1), delta(1, "{}")}},
      {"null args", "", R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":null}}]}}]})",
       {start("f", std::nullopt, 0), delta(0, "null")}},
      {"args written compact in key order", "",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"b":1, "a":[true]}}}]}}]})",
       {start("f", std::nullopt, 0), delta(0, R"({"a":[true],"b":1})")}},
      {"a call without a name is skipped", "",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"","args":{}}},{"text":"b"}]}}]})",
       {text("b")}},
      {"empty usage metadata and empty finish reason", "", R"({"candidates":[{"finishReason":""}],"usageMetadata":{}})",
       {usage(0, 0), stop("")}},
      {"order: parts, usage, stop", "",
       R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})",
       {text("x"), usage(4, 2), stop("STOP")}},
      {"not JSON", "", "data: {}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_google_sse_line(c.data), c.events) << c.name;
}

TEST(ErrorTags, Cases) {
  const struct {
    std::string_view message;
    ErrorTags tags;
  } cases[] = {
      {"bad (first) then (type=invalid_request, code=content_filter)", {"invalid_request", "content_filter"}},
      {"m (code=)", {std::nullopt, ""}},
      {"m (type=a, code=b, type=c)", {"c", "b"}},
      {"m (x=1, type)", {}},
      {"no parenthesis", {}},
      {"m (type=a", {}},
      {"a) then (type=b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_tags(c.message), c.tags) << c.message;
}

TEST(ContentRefusalTags, Cases) {
  const struct {
    std::string_view message;
    std::optional<RefusalTags> tags;
  } cases[] = {
      {"no (type=Content_Policy_Violation)", RefusalTags{"Content_Policy_Violation", std::nullopt}},
      {"no (type=invalid_request, code=content_filter)", RefusalTags{"invalid_request", "content_filter"}},
      {"no (code=moderation_blocked)", RefusalTags{std::nullopt, "moderation_blocked"}},
      {"no (type=SAFETY)", RefusalTags{"SAFETY", std::nullopt}},
      {"no (type=tokens, code=rate_limit_exceeded)", std::nullopt},
      {"content_policy but outside the tags", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_refusal_tags(c.message), c.tags) << c.message;
}

}  // namespace stream_parsers_test
