// The Converse protocol's message lists, bodies and replies.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/protocol/bedrock.hpp"
#include "halyn/inference_types/fence.hpp"
#include "protocol_test_values.hpp"

namespace protocol_bedrock_test {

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
using namespace halyn_inference::protocol;


const BedrockHandler handler;

TEST(BedrockMessages, Cases) {
  const std::vector<Message> two_systems = {Message{Message::System{"A"}}, Message{Message::System{"B"}}};
  const std::vector<Message> turns = {
      Message{Message::Assistant{"", {{std::nullopt, "f", args(R"({"x":1})")}, {std::nullopt, "g", {}}}}},
      Message{Message::Assistant{"again", {{std::nullopt, "h", {}}, {"own", "i", {}}}}},
      Message{Message::ToolResult{"call_0", "r", Provenance::internal, true}},
      Message{Message::ToolResult{"call_1", "web", Provenance::external, std::nullopt}},
      Message{Message::Assistant{"", {}}},
      Message{Message::UserMultimodal{{ContentBlock{ContentBlock::Text{"see"}},
                                       ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/webp"}},
                                       ContentBlock{ContentBlock::ImageBase64{"QUJD", "png"}},
                                       ContentBlock{ContentBlock::ImageUrl{"https://i/x.png", "auto"}}}}},
      Message{Message::ProviderOutputItems{"openai-responses", {parse(R"({"type":"reasoning"})")}}},
      Message{Message::User{"u"}},
  };
  const std::vector<ContentBlock> image = {ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/jpeg"}}};
  const struct {
    std::string_view name;
    Conversation input;
    std::string golden;
    std::optional<std::string> system;
  } cases[] = {
      {"prompt with an image", {.prompt = "p", .system = "s", .images = image},
       R"([{"content":[{"text":"p"},{"image":{"format":"jpeg","source":{"bytes":"QUJD"}}}],"role":"user"}])", "s"},
      {"two system messages", {.conversation = two_systems}, "[]", "A\nB"},
      {"an empty system argument is joined", {.conversation = two_systems, .system = ""}, "[]", "\nA\nB"},
      {"a system argument leads", {.conversation = two_systems, .system = "S"}, "[]", "S\nA\nB"},
      {"turns: ids counted per message, results apart",
       {.conversation = turns},
       R"([{"content":[{"toolUse":{"input":{"x":1},"name":"f","toolUseId":"call_0"}},{"toolUse":{"input":{},"name":"g","toolUseId":"call_1"}}],"role":"assistant"},)"
       R"({"content":[{"text":"again"},{"toolUse":{"input":{},"name":"h","toolUseId":"call_0"}},{"toolUse":{"input":{},"name":"i","toolUseId":"own"}}],"role":"assistant"},)"
       R"({"content":[{"toolResult":{"content":[{"text":"r"}],"toolUseId":"call_0"}}],"role":"user"},)"
       R"({"content":[{"toolResult":{"content":[{"text":)" + fenced("web") + R"(}],"toolUseId":"call_1"}}],"role":"user"},)"
       R"({"content":[],"role":"assistant"},)"
       R"({"content":[{"text":"see"},{"image":{"format":"webp","source":{"bytes":"QUJD"}}},{"image":{"format":"png","source":{"bytes":"QUJD"}}},{"text":"[image: https://i/x.png]"}],"role":"user"},)"
       R"({"content":[{"text":"u"}],"role":"user"}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto built = handler.build_messages(c.input);
    ASSERT_TRUE(built.has_value()) << c.name;
    EXPECT_EQ(built->system, c.system) << c.name;
    EXPECT_EQ(halyn_core::json::write(Json(built->messages)), c.golden) << c.name;
  }
}

TEST(BedrockMessages, VideoOrAudioIsAnErrorNotABody) {
  const std::vector<Message> clip = {
      Message{Message::UserMultimodal{{ContentBlock{ContentBlock::AudioUrl{"https://a/x.wav", std::nullopt}}}}}};
  auto built = handler.build_messages({.conversation = clip});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, InferenceErrc::inference_failed);
}

ApiRequest request(std::optional<std::string> system = std::nullopt, double temperature = 0.3) {
  ApiRequest r;
  r.model = "anthropic.claude-3-haiku-20240307-v1:0";
  r.messages = {parse(R"({"content":[{"text":"hi"}],"role":"user"})")};
  r.system = std::move(system);
  r.max_tokens = 16;
  r.temperature = temperature;
  r.thinking_budget = 4000;
  r.stream = true;
  r.response_format = halyn_inference::tasks::generate::ResponseFormat::JsonObject{};
  return r;
}

ApiRequest with_tools(std::optional<std::string> choice, bool tools = true) {
  ApiRequest r = request();
  if (tools) r.tools = std::vector<Json>{parse(R"({"toolSpec":{"name":"f"}})")};
  r.tool_choice = std::move(choice);
  return r;
}

constexpr std::string_view kHi = R"("messages":[{"content":[{"text":"hi"}],"role":"user"}])";

TEST(BedrockBody, Cases) {
  const struct {
    std::string_view name;
    ApiRequest request;
    std::string golden;
  } cases[] = {
      {"no model, thinking, stream or format on the wire", request(),
       fmt::format(R"({{"inferenceConfig":{{"maxTokens":16,"temperature":0.3}},{}}})", kHi)},
      {"a negative temperature is left out", request(std::nullopt, -1.0),
       fmt::format(R"({{"inferenceConfig":{{"maxTokens":16}},{}}})", kHi)},
      {"a system text goes untrimmed", request(" be brief\n"),
       fmt::format(R"({{"inferenceConfig":{{"maxTokens":16,"temperature":0.3}},{},"system":[{{"text":" be brief\n"}}]}})", kHi)},
      {"a blank system text is not sent", request(" \n\t"),
       fmt::format(R"({{"inferenceConfig":{{"maxTokens":16,"temperature":0.3}},{}}})", kHi)},
      {"a tool choice without tools sends nothing", with_tools("any", false),
       fmt::format(R"({{"inferenceConfig":{{"maxTokens":16,"temperature":0.3}},{}}})", kHi)},
  };
  for (const auto& c : cases) {
    auto body = handler.build_request_body(c.request);
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(*body), c.golden) << c.name;
  }
}

TEST(BedrockBody, ToolChoice) {
  const struct {
    std::optional<std::string> choice;
    std::string_view golden;
  } cases[] = {
      {std::nullopt, R"({"auto":{}})"}, {"auto", R"({"auto":{}})"},          {"required", R"({"any":{}})"},
      {"any", R"({"any":{}})"},         {"none", R"({"tool":{"name":"none"}})"}, {"Auto", R"({"tool":{"name":"Auto"}})"},
  };
  for (const auto& c : cases) {
    auto body = handler.build_request_body(with_tools(c.choice));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(halyn_core::json::write((*body)["toolConfig"]),
              fmt::format(R"({{"toolChoice":{},"tools":[{{"toolSpec":{{"name":"f"}}}}]}})", c.golden))
        << c.choice.value_or("(none)");
  }
}


TEST(BedrockReply, Cases) {
  const struct {
    std::string_view name;
    std::string_view body;
    ApiResponse response;
  } cases[] = {
      {"texts concatenated, usage from the reply",
       R"({"output":{"message":{"content":[{"text":"a"},{"text":"b"},{"text":7}]}},"stopReason":"end_turn","usage":{"inputTokens":5,"outputTokens":2,"totalTokens":9}})",
       {.text = "ab", .usage = usage(5, 2, 9), .stop_reason = "end_turn"}},
      {"tool uses: string ids kept, the empty one too",
       R"({"output":{"message":{"content":[{"toolUse":{"toolUseId":"t1","name":"f","input":{"q":1}}},{"toolUse":{"toolUseId":7,"name":"g","input":[1]}},)"
       R"({"toolUse":{"toolUseId":"","name":"h"}},{"toolUse":{"toolUseId":"t4","name":""}},{"toolUse":{"input":{}}}]}},"stopReason":"tool_use"})",
       {.tool_calls = {{"t1", "f", args(R"({"q":1})")}, {std::nullopt, "g", {}}, {"", "h", {}}}, .stop_reason = "tool_use"}},
      {"empty with another stop reason is a success", R"({"output":{"message":{"content":[]}},"stopReason":"max_tokens"})",
       {.stop_reason = "max_tokens"}},
      {"empty without a stop reason is a success", R"({"usage":{"inputTokens":"1"}})", {.usage = usage(0, 0, 0)}},
      {"text despite the filter is a success", R"({"output":{"message":{"content":[{"text":"ok"}]}},"stopReason":"content_filtered"})",
       {.text = "ok", .stop_reason = "content_filtered"}},
  };
  for (const auto& c : cases) {
    auto parsed = handler.parse_response(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << c.name;
  }
}

TEST(BedrockReply, Failures) {
  const struct {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {R"({"output":{"message":{"content":[]}},"stopReason":"content_filtered"})",
       "inference failed: Bedrock returned no content (stopReason: content_filtered)"},
      {R"({"stopReason":"guardrail_intervened"})", "inference failed: Bedrock returned no content (stopReason: guardrail_intervened)"},
  };
  for (const auto& c : cases) {
    auto parsed = handler.parse_response(c.body);
    ASSERT_FALSE(parsed.has_value()) << c.body;
    EXPECT_EQ(parsed.error().kind, InferenceErrc::inference_failed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
  auto not_json = handler.parse_response("nope");
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().message.starts_with("inference failed: parse response: ")) << not_json.error().message;
}

}  // namespace protocol_bedrock_test
