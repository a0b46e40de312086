// The Messages protocol's message lists, bodies and replies.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/protocol/anthropic.hpp"
#include "halyn/inference_types/fence.hpp"
#include "protocol_test_values.hpp"

namespace protocol_anthropic_test {

using inference_tests::args;
using inference_tests::fenced;
using inference_tests::parse;
using inference_tests::usage;

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_inference::InferenceErrc;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using halyn_inference_types::Provenance;
using halyn_inference_types::ThinkingBlock;
using namespace halyn_inference::protocol;

constexpr std::string_view kTarget = "halyn_inference::protocol";
constexpr std::string_view kForcedWarning =
    "Anthropic request forces tool_choice while extended thinking was enabled; Anthropic rejects forced tool use "
    "with thinking, so honoring the caller's tool_choice and disabling thinking for this request";
constexpr std::string_view kFallbackWarning =
    "response had only thinking blocks, using thinking content as text fallback";


const AnthropicHandler handler;

TEST(AnthropicMessages, Cases) {
  const std::vector<Message> two_systems = {Message{Message::System{"A"}}, Message{Message::System{"B"}},
                                            Message{Message::User{"u"}}};
  const std::vector<Message> empty_first = {Message{Message::System{""}}, Message{Message::System{"B"}}};
  const std::vector<Message> turns = {
      Message{Message::Assistant{"said",
                                 {{"own", "f", args(R"({"b":1,"a":2})")}, {std::nullopt, "g", {}}},
                                 {ThinkingBlock{"why", "sig", std::nullopt}, ThinkingBlock{"plain", std::nullopt, std::nullopt},
                                  ThinkingBlock{"", std::nullopt, "opaque"}}}},
      Message{Message::Assistant{"", {}}},
      Message{Message::ToolResult{"own", "r1", Provenance::internal, false}},
      Message{Message::ToolResult{"toolu_1", "web", Provenance::external, std::nullopt}},
      Message{Message::UserMultimodal{{ContentBlock{ContentBlock::Text{"look"}},
                                       ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/png"}},
                                       ContentBlock{ContentBlock::ImageUrl{"https://i/x.png", "high"}}}}},
      Message{Message::ProviderOutputItems{"openai-responses", {parse(R"({"type":"reasoning"})")}}},
  };
  const std::vector<ContentBlock> image = {ContentBlock{ContentBlock::ImageUrl{"https://i/y.jpg", "auto"}}};
  const struct {
    std::string_view name;
    Conversation input;
    std::string golden;
    std::optional<std::string> system;
  } cases[] = {
      {"prompt alone", {.prompt = "p", .system = "s"}, R"([{"content":"p","role":"user"}])", "s"},
      {"prompt with an image", {.prompt = "p", .images = image},
       R"([{"content":[{"text":"p","type":"text"},{"source":{"type":"url","url":"https://i/y.jpg"},"type":"image"}],"role":"user"}])",
       std::nullopt},
      {"two system messages", {.conversation = two_systems}, R"([{"content":"u","role":"user"}])", "A\n\nB"},
      {"system argument first", {.conversation = two_systems, .system = "S"}, R"([{"content":"u","role":"user"}])",
       "S\n\nA\n\nB"},
      {"an empty running text is replaced", {.conversation = empty_first}, "[]", "B"},
      {"an empty system argument is replaced", {.conversation = two_systems, .system = ""},
       R"([{"content":"u","role":"user"}])", "A\n\nB"},
      {"turns of every kind", {.conversation = turns},
       R"([{"content":[{"signature":"sig","thinking":"why","type":"thinking"},{"thinking":"plain","type":"thinking"},)"
       R"({"data":"opaque","type":"redacted_thinking"},{"text":"said","type":"text"},)"
       R"({"id":"own","input":{"a":2,"b":1},"name":"f","type":"tool_use"},{"id":"toolu_1","input":{},"name":"g","type":"tool_use"}],"role":"assistant"},)"
       R"({"content":[{"text":"","type":"text"}],"role":"assistant"},)"
       R"({"content":[{"content":"r1","tool_use_id":"own","type":"tool_result"}],"role":"user"},)"
       R"({"content":[{"content":)" + fenced("web") + R"(,"tool_use_id":"toolu_1","type":"tool_result"}],"role":"user"},)"
       R"({"content":[{"text":"look","type":"text"},{"source":{"data":"QUJD","media_type":"image/png","type":"base64"},"type":"image"},)"
       R"({"source":{"type":"url","url":"https://i/x.png"},"type":"image"}],"role":"user"}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto built = handler.build_messages(c.input);
    ASSERT_TRUE(built.has_value()) << c.name;
    EXPECT_EQ(built->system, c.system) << c.name;
    EXPECT_EQ(halyn_core::json::write(Json(built->messages)), c.golden) << c.name;
  }
}

TEST(AnthropicMessages, VideoOrAudioIsAnErrorNotABody) {
  const std::vector<ContentBlock> clip = {ContentBlock{ContentBlock::VideoPath{"/v.mp4", std::nullopt, std::nullopt}}};
  auto built = handler.build_messages({.prompt = "p", .images = clip});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, InferenceErrc::inference_failed);
}

ApiRequest request(std::string model, std::uint64_t budget = 0, double temperature = 0.2) {
  ApiRequest r;
  r.model = std::move(model);
  r.messages = {parse(R"({"content":"hi","role":"user"})")};
  r.max_tokens = 64;
  r.thinking_budget = budget;
  r.temperature = temperature;
  return r;
}

struct Edit {
  std::optional<std::string> tool_choice;
  bool tools = false;
  bool empty_tools = false;
  std::optional<bool> parallel;
  bool caching = false;
  bool long_ttl = false;
  std::optional<std::string> system;
  std::optional<std::string> prefix;
  std::vector<Json> messages;
  bool stream = false;
};

ApiRequest edited(ApiRequest r, const Edit& e) {
  if (e.tools) r.tools = std::vector<Json>{parse(R"({"name":"a"})"), parse(R"({"name":"b"})")};
  if (e.empty_tools) r.tools = std::vector<Json>{};
  r.tool_choice = e.tool_choice;
  r.parallel_tool_calls = e.parallel;
  r.prompt_caching = e.caching;
  r.long_cache_ttl = e.long_ttl;
  r.system = e.system;
  r.system_cache_prefix = e.prefix;
  if (!e.messages.empty()) r.messages = e.messages;
  r.stream = e.stream;
  return r;
}

constexpr std::string_view kHi = R"("messages":[{"content":"hi","role":"user"}])";
constexpr std::string_view kTools = R"("tools":[{"name":"a"},{"name":"b"}])";

TEST(AnthropicBody, FamiliesThinkingAndTemperature) {
  const struct {
    std::string_view name;
    ApiRequest request;
    std::string golden;
  } cases[] = {
      {"older family takes a fixed budget", request("claude-sonnet-4-5", 8000),
       fmt::format(R"({{"max_tokens":64,{},"model":"claude-sonnet-4-5","thinking":{{"budget_tokens":8000,"type":"enabled"}}}})", kHi)},
      {"claude-3 is older", request("Claude-3-Haiku", 2000),
       fmt::format(R"({{"max_tokens":64,{},"model":"Claude-3-Haiku","thinking":{{"budget_tokens":2000,"type":"enabled"}}}})", kHi)},
      {"4-6 thinks adaptively", request("claude-opus-4-6", 8000),
       fmt::format(R"({{"max_tokens":64,{},"model":"claude-opus-4-6","output_config":{{"effort":"medium"}},"thinking":{{"display":"summarized","type":"adaptive"}}}})", kHi)},
      {"a name of no family thinks adaptively", request("my-model", 20000),
       fmt::format(R"({{"max_tokens":64,{},"model":"my-model","output_config":{{"effort":"high"}},"thinking":{{"display":"summarized","type":"adaptive"}}}})", kHi)},
      {"4-6 without a budget sends the temperature", request("claude-opus-4-6", 0, 0.2),
       fmt::format(R"({{"max_tokens":64,{},"model":"claude-opus-4-6","temperature":0.2}})", kHi)},
      {"zero temperature is sent", request("claude-haiku-4-5", 0, 0.0),
       fmt::format(R"({{"max_tokens":64,{},"model":"claude-haiku-4-5","temperature":0.0}})", kHi)},
      {"a negative temperature is not", request("claude-haiku-4-5", 0, -1.0),
       fmt::format(R"({{"max_tokens":64,{},"model":"claude-haiku-4-5"}})", kHi)},
      {"a name of no family gets no temperature", request("my-model", 0, 0.2),
       fmt::format(R"({{"max_tokens":64,{},"model":"my-model"}})", kHi)},
      {"streamed", edited(request("m"), {.stream = true}),
       fmt::format(R"({{"max_tokens":64,{},"model":"m","stream":true}})", kHi)},
  };
  for (const auto& c : cases) {
    auto body = handler.build_request_body(c.request);
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(*body), c.golden) << c.name;
  }
}

TEST(AnthropicBody, EffortByBudget) {
  const struct {
    std::uint64_t budget;
    std::string_view effort;
  } cases[] = {{1, "low"}, {4095, "low"}, {4096, "medium"}, {16383, "medium"}, {16384, "high"}};
  for (const auto& c : cases) {
    auto body = handler.build_request_body(request("claude-sonnet-4-6", c.budget));
    EXPECT_EQ((*body)["output_config"]["effort"], c.effort) << c.budget;
  }
}

TEST(AnthropicBody, ToolChoice) {
  const struct {
    std::string_view name;
    ApiRequest request;
    std::string tool_choice;  // "" when not sent
    bool thinking;
    bool warned;
  } cases[] = {
      {"forced with a budget drops thinking", edited(request("claude-opus-4-6", 8000), {.tool_choice = "required", .tools = true}),
       R"({"type":"any"})", false, true},
      {"a named tool is forced too", edited(request("claude-sonnet-4-5", 8000), {.tool_choice = "b", .tools = true}),
       R"({"name":"b","type":"tool"})", false, true},
      {"auto keeps thinking", edited(request("claude-opus-4-6", 8000), {.tool_choice = "auto", .tools = true}),
       R"({"type":"auto"})", true, false},
      {"none keeps thinking", edited(request("claude-opus-4-6", 8000), {.tool_choice = "none", .tools = true}),
       R"({"type":"none"})", true, false},
      {"forced without a budget warns of nothing", edited(request("claude-opus-4-6"), {.tool_choice = "any", .tools = true}),
       R"({"type":"any"})", false, false},
      {"no choice is auto, parallel off added",
       edited(request("m"), {.tools = true, .parallel = false}), R"({"disable_parallel_tool_use":true,"type":"auto"})",
       false, false},
      {"none never disables parallel calls",
       edited(request("m"), {.tool_choice = "none", .tools = true, .parallel = false}), R"({"type":"none"})", false, false},
      {"parallel on adds nothing", edited(request("m"), {.tools = true, .parallel = true}), R"({"type":"auto"})", false,
       false},
      {"a choice without tools sends neither", edited(request("claude-opus-4-6", 8000), {.tool_choice = "required"}),
       "", true, false},
  };
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    auto body = handler.build_request_body(c.request);
    ASSERT_TRUE(body.has_value()) << c.name;
    if (c.tool_choice.empty()) {
      EXPECT_FALSE(body->contains("tool_choice")) << c.name;
      EXPECT_FALSE(body->contains("tools")) << c.name;
    } else {
      EXPECT_EQ(halyn_core::json::write((*body)["tool_choice"]), c.tool_choice) << c.name;
      EXPECT_EQ(halyn_core::json::write((*body)["tools"]), R"([{"name":"a"},{"name":"b"}])") << c.name;
    }
    EXPECT_EQ(body->contains("thinking"), c.thinking) << c.name;
    auto warnings = capture.sink().find(kTarget, kForcedWarning);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
    if (c.warned) {
      EXPECT_EQ(warnings[0].level, halyn_core::log::Level::warn);
      EXPECT_EQ(*warnings[0].field("budget_tokens"), 8000) << c.name;
    }
  }
}

TEST(AnthropicBody, PromptCaching) {
  const Json two_turns[] = {parse(R"({"content":"q","role":"user"})"), parse(R"({"content":"a","role":"assistant"})")};
  const std::vector<Json> two(std::begin(two_turns), std::end(two_turns));
  const std::vector<Json> blocks_last = {parse(R"({"content":"q","role":"user"})"),
                                         parse(R"({"content":[{"text":"x","type":"text"},{"text":"y","type":"text"}],"role":"user"})")};
  const std::vector<Json> odd_last = {parse(R"({"content":"q","role":"user"})"), parse(R"({"content":7,"role":"user"})")};
  const struct {
    std::string_view name;
    Edit edit;
    std::string golden;
  } cases[] = {
      {"one message gets no breakpoint", {.caching = true, .system = "rules"},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","system":[{{"cache_control":{{"type":"ephemeral"}},"text":"rules","type":"text"}}]}})", kHi)},
      {"two messages: the last string becomes a marked block", {.caching = true, .messages = two},
       R"({"max_tokens":64,"messages":[{"content":"q","role":"user"},{"content":[{"cache_control":{"type":"ephemeral"},"text":"a","type":"text"}],"role":"assistant"}],"model":"m"})"},
      {"the last block of array content is marked", {.caching = true, .long_ttl = true, .messages = blocks_last},
       R"({"max_tokens":64,"messages":[{"content":"q","role":"user"},{"content":[{"text":"x","type":"text"},{"cache_control":{"ttl":"1h","type":"ephemeral"},"text":"y","type":"text"}],"role":"user"}],"model":"m"})"},
      {"other content is left alone", {.caching = true, .messages = odd_last},
       R"({"max_tokens":64,"messages":[{"content":"q","role":"user"},{"content":7,"role":"user"}],"model":"m"})"},
      {"a stable prefix is its own block", {.caching = true, .long_ttl = true, .system = "rules; today", .prefix = "rules;"},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","system":[{{"cache_control":{{"ttl":"1h","type":"ephemeral"}},"text":"rules;","type":"text"}},{{"text":" today","type":"text"}}]}})", kHi)},
      {"a prefix equal to the whole text gives one block", {.caching = true, .system = "rules", .prefix = "rules"},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","system":[{{"cache_control":{{"type":"ephemeral"}},"text":"rules","type":"text"}}]}})", kHi)},
      {"a prefix that is not one gives one block", {.caching = true, .system = "rules", .prefix = "rulez"},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","system":[{{"cache_control":{{"type":"ephemeral"}},"text":"rules","type":"text"}}]}})", kHi)},
      {"the last tool is marked", {.tools = true, .caching = true},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","tool_choice":{{"type":"auto"}},"tools":[{{"name":"a"}},{{"cache_control":{{"type":"ephemeral"}},"name":"b"}}]}})", kHi)},
      {"without caching the system is text", {.system = "rules", .prefix = "ru"},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","system":"rules"}})", kHi)},
      {"an empty tool list is sent, with nothing to mark", {.empty_tools = true, .caching = true},
       fmt::format(R"({{"max_tokens":64,{},"model":"m","tool_choice":{{"type":"auto"}},"tools":[]}})", kHi)},
  };
  for (const auto& c : cases) {
    auto body = handler.build_request_body(edited(request("m"), c.edit));
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(*body), c.golden) << c.name;
  }
}


TEST(AnthropicReply, Cases) {
  const struct {
    std::string_view name;
    std::string_view body;
    ApiResponse response;
    bool fallback_warned = false;
  } cases[] = {
      {"texts concatenate, calls and reasoning kept",
       R"({"content":[{"type":"thinking","thinking":"hm","signature":"s1"},{"type":"redacted_thinking","data":"xx"},{"type":"text","text":"a"},)"
       R"({"type":"text","text":"b"},{"type":"tool_use","id":"t1","name":"f","input":{"q":1}},{"type":"tool_use","name":"g","input":"odd"},)"
       R"({"type":"tool_use","id":"t3","input":{}},{"type":"tool_use","name":"h"},{"type":"image"},{"text":"untyped"}],"stop_reason":"tool_use",)"
       R"("usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":3,"cache_creation_input_tokens":2}})",
       {.text = "ab",
        .tool_calls = {{"t1", "f", args(R"({"q":1})")}, {std::nullopt, "g", {}}},
        .usage = usage(10, 5, 15, 3, 2),
        .stop_reason = "tool_use",
        .thinking = {ThinkingBlock{"hm", "s1", std::nullopt}, ThinkingBlock{"", std::nullopt, "xx"}}}},
      {"only thinking: the text falls back to it",
       R"({"content":[{"type":"thinking","thinking":"deep"},{"type":"thinking","thinking":" thought"}]})",
       {.text = "deep thought",
        .thinking = {ThinkingBlock{"deep", std::nullopt, std::nullopt}, ThinkingBlock{" thought", std::nullopt, std::nullopt}}},
       true},
      {"thinking and a call: the text stays empty",
       R"({"content":[{"type":"thinking","thinking":"deep"},{"type":"tool_use","id":"t","name":"f","input":{}}]})",
       {.tool_calls = {{"t", "f", {}}}, .thinking = {ThinkingBlock{"deep", std::nullopt, std::nullopt}}}},
      {"usage with only input tokens", R"({"content":[],"usage":{"input_tokens":12}})", {.usage = usage(12, 0, 12)}},
      {"no usage, an empty stop reason kept", R"({"content":"x","stop_reason":""})", {.stop_reason = ""}},
  };
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    auto parsed = handler.parse_response(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << c.name;
    auto warnings = capture.sink().find(kTarget, kFallbackWarning);
    ASSERT_EQ(warnings.size(), c.fallback_warned ? 1u : 0u) << c.name;
    if (c.fallback_warned) EXPECT_EQ(*warnings[0].field("thinking_len"), 12) << c.name;
  }
}

TEST(AnthropicReply, EachReasoningBlockIsLoggedWithoutItsText) {
  halyn_core::log::ScopedCapture capture;
  ASSERT_TRUE(handler.parse_response(R"({"content":[{"type":"thinking","thinking":"abc","signature":"s"},{"type":"thinking","thinking":"de"}]})"));
  auto events = capture.sink().find(kTarget, "extended thinking block");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*events[0].field("thinking_len"), 3);
  EXPECT_EQ(*events[0].field("has_sig"), true);
  EXPECT_EQ(*events[1].field("thinking_len"), 2);
  EXPECT_EQ(*events[1].field("has_sig"), false);
}

TEST(AnthropicReply, TextThatIsNotJsonFails) {
  auto parsed = handler.parse_response("<html>");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, InferenceErrc::inference_failed);
  EXPECT_TRUE(parsed.error().message.starts_with("inference failed: parse response: ")) << parsed.error().message;
}

}  // namespace protocol_anthropic_test
