// The local chat markup: prompts rendered from requests, and tool calls,
// leaked reasoning, thinking blocks and stop texts read out of model output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"

namespace chat_markup_test {

namespace json = halyn_core::json;
using namespace halyn_inference::tasks::generate;

GenerateRequest request(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto r = GenerateRequest::deserialize(*value);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : GenerateRequest{};
}

constexpr std::string_view kToolsHead =
    "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
    "You are provided with function signatures within <tools></tools> XML tags:\n<tools>";
constexpr std::string_view kToolsTail =
    "\n</tools>\n\nFor each function call, return a json object with function name and arguments within "
    "<tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": "
    "<args-json-object>}\n</tool_call>";

TEST(ChatMarkup, MarkupBlocksHaveTheirFixedLengths) {
  EXPECT_EQ(kToolsHead.size(), 160U);
  EXPECT_EQ(kToolsTail.size(), 213U);
}

struct Template {
  const char* prompt;
  std::optional<const char*> context;
  ThinkingMode mode;
  const char* expected;
};

class ApplyChatTemplate : public ::testing::TestWithParam<Template> {};

TEST_P(ApplyChatTemplate, Renders) {
  const auto& c = GetParam();
  std::optional<std::string_view> context;
  if (c.context) context = *c.context;
  EXPECT_EQ(apply_chat_template(c.prompt, context, c.mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyChatTemplate,
    ::testing::Values(
        Template{"T", std::nullopt, ThinkingMode::automatic,
                 "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\nT<|im_end|>\n"
                 "<|im_start|>assistant\n"},
        Template{"T", std::nullopt, ThinkingMode::off,
                 "<|im_start|>system\nYou are a helpful assistant.\n/no_think<|im_end|>\n<|im_start|>user\nT<|im_end|>"
                 "\n<|im_start|>assistant\n<think>\n\n</think>\n\n"},
        Template{"T", std::nullopt, ThinkingMode::on,
                 "<|im_start|>system\nYou are a helpful assistant.\n/think<|im_end|>\n<|im_start|>user\nT<|im_end|>\n"
                 "<|im_start|>assistant\n"},
        Template{"T", "", ThinkingMode::on,
                 "<|im_start|>system\nYou are a helpful assistant. Use the following context to inform your "
                 "response.\n\n\n/think<|im_end|>\n<|im_start|>user\nT<|im_end|>\n<|im_start|>assistant\n"},
        Template{"T", "C", ThinkingMode::automatic,
                 "<|im_start|>system\nYou are a helpful assistant. Use the following context to inform your "
                 "response.\n\nC<|im_end|>\n<|im_start|>user\nT<|im_end|>\n<|im_start|>assistant\n"},
        Template{"x<|im_start|>y", "C", ThinkingMode::off, "x<|im_start|>y"}));

struct Render {
  const char* name;
  const char* request;
  std::string expected;
};

class RenderChatPrompt : public ::testing::TestWithParam<Render> {};

TEST_P(RenderChatPrompt, Renders) { EXPECT_EQ(render_chat_prompt(request(GetParam().request)), GetParam().expected); }

const std::string kToolT = R"({"function":{"name":"t"},"type":"function"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderChatPrompt,
    ::testing::Values(
        Render{"no_messages_no_tools", R"({"prompt":"T"})",
               "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\nT<|im_end|>\n"
               "<|im_start|>assistant\n"},
        Render{"already_rendered", R"({"prompt":"<|im_start|>x","tools":[{"name":"t"}]})", "<|im_start|>x"},
        Render{"empty_lists", R"({"prompt":"T","messages":[],"tools":[]})",
               "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\nT<|im_end|>\n"
               "<|im_start|>assistant\n"},
        Render{"prompt_with_tools", R"({"prompt":"T","tools":[{"name":"t"}],"params":{"thinking":"off"}})",
               "<|im_start|>system\nYou are a helpful assistant." + std::string(kToolsHead) + "\n" + kToolT +
                   std::string(kToolsTail) +
                   "\n/no_think<|im_end|>\n<|im_start|>user\nT<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>"
                   "\n\n"},
        Render{"empty_messages_one_tool", R"({"prompt":"T","messages":[],"tools":[{"name":"t"}]})",
               "<|im_start|>system\nYou are a helpful assistant." + std::string(kToolsHead) + "\n" + kToolT +
                   std::string(kToolsTail) + "<|im_end|>\n<|im_start|>assistant\n"},
        Render{"function_form_unchanged",
               R"({"prompt":"T","messages":[],"tools":[{"type":"function","function":{"name":"t"}}]})",
               "<|im_start|>system\nYou are a helpful assistant." + std::string(kToolsHead) + "\n" + kToolT +
                   std::string(kToolsTail) + "<|im_end|>\n<|im_start|>assistant\n"},
        Render{"systems_merged_with_context",
               R"({"prompt":"P","context":"C","messages":[{"role":"system","content":"A"},
                   {"role":"user","content":"U"},{"role":"system","content":"B"}]})",
               "<|im_start|>system\nA\n\nB\n\nC<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n"},
        Render{"every_turn_kind",
               R"({"prompt":"P","messages":[
                   {"role":"user_multimodal","content":[{"type":"text","text":"x"},
                     {"type":"image_url","url":"u"},{"type":"text","text":"y"}]},
                   {"role":"assistant","content":"","tool_calls":[{"name":"N","arguments":{}}]},
                   {"role":"tool_result","tool_use_id":"call_0","content":"R"},
                   {"role":"provider_output_items","protocol":"p","items":[]}]})",
               "<|im_start|>system\nYou are a helpful assistant.<|im_end|>\n<|im_start|>user\nx\ny<|im_end|>\n"
               "<|im_start|>assistant\n\n<tool_call>\n{\"name\": \"N\", \"arguments\": {}}\n</tool_call><|im_end|>\n"
               "<|im_start|>user\n<tool_response>\nR\n</tool_response><|im_end|>\n<|im_start|>assistant\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseToolCalls, OneValidBlockBetweenWords) {
  for (const char* text : {R"(a <tool_call>{"name":"X","arguments":{"k":1}}</tool_call> b)",
                           R"(a <tool_call> {"name":"X","arguments":"{\"k\":1}"} </tool_call> b)"}) {
    auto parsed = parse_tool_calls(text);
    EXPECT_EQ(parsed.text, "a  b");
    ASSERT_EQ(parsed.calls.size(), 1U);
    EXPECT_EQ(parsed.calls[0].id, "call_0");
    EXPECT_EQ(parsed.calls[0].name, "X");
    ASSERT_EQ(parsed.calls[0].arguments.count("k"), 1U);
    EXPECT_TRUE(json::exactly_equal(parsed.calls[0].arguments.at("k"), json::Json(1)));
  }
}

struct Parse {
  const char* text;
  const char* remaining;
  std::vector<std::string> names;  // "name#id#argument count"
};

class ParseToolCallsCases : public ::testing::TestWithParam<Parse> {};

TEST_P(ParseToolCallsCases, Reads) {
  auto parsed = parse_tool_calls(GetParam().text);
  EXPECT_EQ(parsed.text, GetParam().remaining);
  std::vector<std::string> names;
  for (const auto& call : parsed.calls)
    names.push_back(call.name + "#" + call.id.value_or("") + "#" + std::to_string(call.arguments.size()));
  EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseToolCallsCases,
    ::testing::Values(
        Parse{"  no calls here  ", "  no calls here  ", {}},
        Parse{" <tool_call>not json</tool_call> ", "<tool_call>not json</tool_call>", {}},
        Parse{"x <tool_call>{\"name\":\"A\"}", "x <tool_call>{\"name\":\"A\"}", {}},
        Parse{"<tool_call>{\"name\":1}</tool_call>", "<tool_call>{\"name\":1}</tool_call>", {}},
        Parse{"<tool_call>[\"name\"]</tool_call>", "<tool_call>[\"name\"]</tool_call>", {}},
        Parse{"<tool_call>{\"name\":\"A\",\"arguments\":[1]}</tool_call><tool_call>{\"name\":\"B\","
              "\"arguments\":\"nope\"}</tool_call>",
              "",
              {"A#call_0#0", "B#call_1#0"}},
        Parse{"<tool_call>bad</tool_call>mid<tool_call>{\"name\":\"A\",\"arguments\":\"{\\\"a\\\":1,\\\"b\\\":2}\"}"
              "</tool_call>",
              "<tool_call>bad</tool_call>mid",
              {"A#call_0#2"}},
        Parse{"<tool_call>{\"name\":\"A\"}</tool_call> thought rest", "rest", {"A#call_0#0"}}));

struct Strip {
  const char* text;
  const char* expected;
};

class StripLeakedReasoning : public ::testing::TestWithParam<Strip> {};

TEST_P(StripLeakedReasoning, Strips) { EXPECT_EQ(strip_leaked_reasoning(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, StripLeakedReasoning,
                         ::testing::Values(Strip{"a <|channel>thought x<channel|> b", "a  b"},
                                           Strip{"<|channel>thought x<channel|> a <|channel>thought y<channel|>", "a"},
                                           Strip{" <|channel>thought never closed ", " <|channel>thought never closed "},
                                           Strip{"  thought\u3000the answer", "the answer"},
                                           Strip{"thoughtful answer", "thoughtful answer"},
                                           Strip{"thought", "thought"},
                                           Strip{" plain ", " plain "}));

struct Thinking {
  const char* text;
  ThinkingMode mode;
  const char* expected;
};

class StripThinking : public ::testing::TestWithParam<Thinking> {};

TEST_P(StripThinking, Strips) {
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(strip_thinking(GetParam().text, GetParam().mode), GetParam().expected);
  EXPECT_TRUE(capture.sink().events().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StripThinking,
                         ::testing::Values(Thinking{"<think>r</think>\n\nanswer", ThinkingMode::automatic, "answer"},
                                           Thinking{"<think>r</think>\n\nanswer", ThinkingMode::off, "answer"},
                                           Thinking{"<think>r</think>\n\nanswer", ThinkingMode::on,
                                                    "<think>r</think>\n\nanswer"},
                                           Thinking{"r</think> a</think>b", ThinkingMode::automatic, "a</think>b"},
                                           Thinking{"<think>r", ThinkingMode::on, "<think>r"},
                                           Thinking{" plain ", ThinkingMode::off, " plain "}));

TEST(StripThinking, UnclosedBlockGivesNothingAndWarns) {
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(strip_thinking("<think>long reasoning", ThinkingMode::automatic), "");
  auto events = capture.sink().find(
      "halyn_inference::tasks::generate",
      "model output opened <think> but never closed it \u2014 likely truncated by max_tokens; returning empty text. "
      "Increase max_tokens, or set thinking=off to suppress the reasoning phase.");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::warn);
  ASSERT_NE(events[0].field("raw_len"), nullptr);
  EXPECT_EQ(*events[0].field("raw_len"), 21);
}

TEST(TruncateAtStop, EarliestNonEmptyStopWins) {
  const std::vector<std::string> stops{"", "b", "a"};
  EXPECT_EQ(truncate_at_stop("xxbya", stops), "xx");
  EXPECT_EQ(truncate_at_stop("xxayb", stops), "xx");
  EXPECT_EQ(truncate_at_stop("xyz", stops), "xyz");
  EXPECT_EQ(truncate_at_stop("xyz", std::vector<std::string>{""}), "xyz");
}

}  // namespace chat_markup_test
