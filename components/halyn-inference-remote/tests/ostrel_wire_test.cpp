// The maker's Responses wire pieces: conversation to input items, the
// managed inference body, the event-stream splitter and the account texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/remote/ostrel.hpp"
#include "stream_event_printing.hpp"

namespace ostrel_wire_test {

using halyn_core::json::Json;
using halyn_inference::remote::account_error_message;
using halyn_inference::remote::ostrel_input_items;
using halyn_inference::remote::ostrel_request_body;
using halyn_inference::remote::parse_ostrel_responses_sse;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::stream::StreamEvent;
using halyn_inference::stream::StreamEvents;

Json json(std::string_view text) { return halyn_core::json::parse(text).value(); }

std::vector<Json> values(std::string_view array_text) {
  std::vector<Json> out;
  for (const Json& value : json(array_text)) out.push_back(value);
  return out;
}

std::string written(const std::vector<Json>& items) { return halyn_core::json::write(Json(items)); }

TEST(OstrelInputItems, ConversationToItems) {
  struct Case {
    const char* name;
    std::optional<std::string> system;
    const char* messages;
    const char* items;
  };
  const Case cases[] = {
      {"system text kept untrimmed before the messages", " be brief ", R"([{"role":"user","content":"hi"}])",
       R"([{"content":" be brief ","role":"system"},{"content":"hi","role":"user"}])"},
      {"a blank system text gives no item", " \n\t", R"([{"role":"user","content":"hi"}])",
       R"([{"content":"hi","role":"user"}])"},
      {"a call without arguments and its answer", std::nullopt,
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"c1","function":{"name":"look"}}]},
           {"role":"tool","tool_call_id":"c1","content":"found"}])",
       R"([{"arguments":"{}","call_id":"c1","name":"look","type":"function_call"},
           {"call_id":"c1","output":"found","type":"function_call_output"}])"},
      {"calls come before the assistant text; object arguments are written out", std::nullopt,
       R"([{"role":"assistant","content":"done","tool_calls":[
             {"id":"a","function":{"name":"f","arguments":"{\"x\":1}"}},
             {"function":{"name":"g","arguments":{"y":[1,2]}}}]}])",
       R"([{"arguments":"{\"x\":1}","call_id":"a","name":"f","type":"function_call"},
           {"arguments":"{\"y\":[1,2]}","call_id":"","name":"g","type":"function_call"},
           {"content":"done","role":"assistant"}])"},
      {"a call without a function has empty name and empty-object arguments", std::nullopt,
       R"([{"role":"assistant","tool_calls":[{"id":7}]}])",
       R"([{"arguments":"{}","call_id":"","name":"","type":"function_call"}])"},
      {"content that is an array of parts is dropped", std::nullopt,
       R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])", "[]"},
      {"a tool message without its members answers with empty texts", std::nullopt, R"([{"role":"tool"}])",
       R"([{"call_id":"","output":"","type":"function_call_output"}])"},
      {"a missing or non-text role is the user's", std::nullopt, R"([{"content":"a"},{"role":3,"content":"b"}])",
       R"([{"content":"a","role":"user"},{"content":"b","role":"user"}])"},
      {"an item with a type and no role passes unchanged", std::nullopt,
       R"([{"type":"reasoning","encrypted_content":"xyz","summary":[]}])",
       R"([{"encrypted_content":"xyz","summary":[],"type":"reasoning"}])"},
      {"a role wins over a type", std::nullopt, R"([{"role":"user","type":"message","content":"hi"}])",
       R"([{"content":"hi","role":"user"}])"},
      {"empty texts give nothing", std::nullopt, R"([{"role":"user","content":""},{"role":"assistant"}])", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> system;
    if (c.system) system = *c.system;
    EXPECT_EQ(written(ostrel_input_items(system, values(c.messages))), halyn_core::json::write(json(c.items)));
  }
}

TEST(OstrelInputItems, DebugEventCountsTheItems) {
  halyn_core::log::ScopedCapture capture;
  ostrel_input_items(std::nullopt, values(R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]},
                                              {"role":"tool","tool_call_id":"a","content":"x"},
                                              {"role":"user","content":"go"}])"));
  auto events = capture.sink().find("halyn_inference::remote", "built ostrel Responses input");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*events[0].field("target"), "halyn::ostrel_input");
  EXPECT_EQ(*events[0].field("messages_in"), 3u);
  EXPECT_EQ(*events[0].field("items_out"), 4u);
  EXPECT_EQ(*events[0].field("function_calls"), 2u);
  EXPECT_EQ(*events[0].field("function_call_outputs"), 1u);
}

TEST(OstrelRequestBody, MembersAndToolChoice) {
  const std::vector<Json> tools = values(R"([{"type":"function","name":"look"}])");
  struct Case {
    const char* name;
    std::optional<std::vector<Json>> tools;
    std::optional<std::string> tool_choice;
    std::optional<std::string> model;
    const char* body;
  };
  const char* base = R"("include":["reasoning.encrypted_content"],"input":[{"content":"hi","role":"user"}],)"
                     R"("max_output_tokens":64,)";
  const std::string tail = R"("usage_details":true,"user":"me@example.com"})";
  const std::string tools_text = R"("tools":[{"name":"look","type":"function"}],)";
  const Case cases[] = {
      {"no tools, no model", std::nullopt, std::nullopt, "gpt-x", R"("store":false,)"},
      {"a gateway model is sent", std::nullopt, std::nullopt, "ostrel/openrouter/vendor/m",
       R"("model":"ostrel/openrouter/vendor/m","store":false,)"},
      {"the bare gateway prefix counts", std::nullopt, std::nullopt, "ostrel/openrouter/",
       R"("model":"ostrel/openrouter/","store":false,)"},
      {"auto with blanks around it", tools, " auto ", std::nullopt,
       R"("store":false,"tool_choice":"auto",)"},
      {"any becomes required", tools, "any", std::nullopt, R"("store":false,"tool_choice":"required",)"},
      {"required", tools, "required", std::nullopt, R"("store":false,"tool_choice":"required",)"},
      {"none", tools, "none", std::nullopt, R"("store":false,"tool_choice":"none",)"},
      {"a capitalised word names a function", tools, "Auto", std::nullopt,
       R"("store":false,"tool_choice":{"name":"Auto","type":"function"},)"},
      {"a blank tool choice is not sent", tools, "  ", std::nullopt, R"("store":false,)"},
      {"a tool choice without tools is not sent", std::nullopt, "auto", std::nullopt, R"("store":false,)"},
      {"a tool choice with an empty tool list is not sent", std::vector<Json>{}, "auto", std::nullopt,
       R"("store":false,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool with_tools = c.tools && !c.tools->empty();
    const std::string expected = std::string("{") + base + c.body + (with_tools ? tools_text : "") + tail;
    Json body = ostrel_request_body({.user_label = "me@example.com",
                                     .input = values(R"([{"role":"user","content":"hi"}])"),
                                     .max_output_tokens = 64,
                                     .tools = c.tools,
                                     .tool_choice = c.tool_choice,
                                     .model = c.model});
    EXPECT_EQ(halyn_core::json::write(body), expected);
  }
}

StreamEvents line_events(std::vector<std::pair<std::string, std::string>> calls) {
  StreamEvents out;
  for (const auto& [name, data] : calls) {
    for (StreamEvent& event : halyn_inference::stream::parse_openai_responses_sse_line(name, data)) {
      out.push_back(std::move(event));
    }
  }
  return out;
}

TEST(ParseOstrelResponsesSse, BlocksToLineParserCalls) {
  const std::string delta_hi = R"({"delta":"hi"})";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> calls;
  };
  const Case cases[] = {
      {"two blocks", "event: response.output_text.delta\ndata: {\"delta\":\"a\"}\n\n"
                     "event: response.output_text.delta\ndata: {\"delta\":\"b\"}\n\n",
       {{"response.output_text.delta", R"({"delta":"a"})"}, {"response.output_text.delta", R"({"delta":"b"})"}}},
      {"CRLF line ends, one event line and two data lines joined by a line feed",
       "event: response.output_text.delta\r\ndata: {\"delta\":\r\ndata: \"hi\"}\r\n\r\n",
       {{"response.output_text.delta", "{\"delta\":\n\"hi\"}"}}},
      {"data without an event line gives nothing", "data: {\"delta\":\"hi\"}\n\n", {}},
      {"an event line without data gives nothing", "event: response.output_text.delta\n\n", {}},
      {"an empty data line after data adds a line feed",
       "event: response.output_text.delta\ndata: {\"delta\":\ndata:\ndata: \"hi\"}\n\n",
       {{"response.output_text.delta", "{\"delta\":\n\n\"hi\"}"}}},
      {"an empty first data line adds nothing", "event: response.output_text.delta\ndata:\ndata: " + delta_hi,
       {{"response.output_text.delta", delta_hi}}},
      {"a later event line replaces the name",
       "event: ignored\nevent: response.output_text.delta\ndata: " + delta_hi + "\n\n",
       {{"response.output_text.delta", delta_hi}}},
      {"prefixes match only at the start of a line; other lines are ignored",
       "id: 1\n event: x\nevent:response.output_text.delta\n: comment\ndata:" + delta_hi,
       {{"response.output_text.delta", delta_hi}}},
      {"blank blocks are skipped and blocks are trimmed",
       "\n\n   \n\n  event: response.output_text.delta\ndata: " + delta_hi + "  \n\n\n\n",
       {{"response.output_text.delta", delta_hi}}},
      {"a malformed block gives nothing and spoils nothing after it",
       "event: response.output_text.delta\ndata: {not json\n\nevent: response.output_text.delta\ndata: " + delta_hi,
       {{"response.output_text.delta", delta_hi}}},
      {"an empty body", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_ostrel_responses_sse(c.body), line_events(c.calls));
  }
}

TEST(AccountErrorMessage, ByProtocolAndStatus) {
  struct Case {
    ApiProtocol protocol;
    std::uint16_t status;
    const char* text;
  };
  const Case cases[] = {
      {ApiProtocol::open_router, 402, "OpenRouter account is out of credits — add credits in OpenRouter and retry"},
      {ApiProtocol::open_router, 401, "OpenRouter key rejected — re-add it with `halyn keys set openrouter`"},
      {ApiProtocol::open_router, 403, "OpenRouter key rejected — re-add it with `halyn keys set openrouter`"},
      {ApiProtocol::anthropic, 402, "provider account is out of credits or over quota"},
      {ApiProtocol::open_ai_compat, 401, "provider rejected the API key — check the configured credential"},
      {ApiProtocol::google, 403, "provider rejected the API key — check the configured credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(account_error_message(c.protocol, c.status), c.text);
  }
}

}  // namespace ostrel_wire_test
