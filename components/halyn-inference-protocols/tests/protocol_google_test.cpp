// The Gemini dialect of the Google and Vertex handlers: URLs, parts,
// contents, bodies and replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/protocol/google.hpp"
#include "halyn/inference_types/fence.hpp"
#include "protocol_test_values.hpp"

namespace protocol_google_test {

using inference_tests::args;
using inference_tests::fenced;
using inference_tests::parse;
using inference_tests::usage;

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_inference::InferenceErrc;
using halyn_inference::schema::ApiProtocol;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using halyn_inference_types::Provenance;
using namespace halyn_inference::protocol;
using halyn_inference::tasks::generate::ResponseFormat;


const ProtocolHandler& google = handler_for(ApiProtocol::google);
const ProtocolHandler& vertex = handler_for(ApiProtocol::vertex_ai);

TEST(GoogleUrls, TrimEveryTrailingSlash) {
  const struct {
    std::string url;
    std::string_view expected;
  } cases[] = {
      {google_url("https://g.example//", "gemini-2.0-flash", "K"),
       "https://g.example/v1beta/models/gemini-2.0-flash:generateContent?key=K"},
      {google_url("https://g.example", "gemini-2.0-flash", "K"),
       "https://g.example/v1beta/models/gemini-2.0-flash:generateContent?key=K"},
      {google_url("", "m", "k/+"), "/v1beta/models/m:generateContent?key=k/+"},
      {vertex_url("https://v.example/v1/projects/p/locations/l///", "gemini-pro"),
       "https://v.example/v1/projects/p/locations/l/publishers/google/models/gemini-pro:generateContent"},
      {vertex_url("", "m"), "/publishers/google/models/m:generateContent"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(GooglePart, EveryBlock) {
  const struct {
    ContentBlock block;
    std::string_view golden;
  } cases[] = {
      {ContentBlock{ContentBlock::Text{"t"}}, R"({"text":"t"})"},
      {ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/gif"}}, R"({"inlineData":{"data":"QUJD","mimeType":"image/gif"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"https://i/A.PNG", "high"}},
       R"({"fileData":{"fileUri":"https://i/A.PNG","mimeType":"image/png"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"https://i/a.webp", "auto"}},
       R"({"fileData":{"fileUri":"https://i/a.webp","mimeType":"image/webp"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"https://i/a.Heic", "auto"}},
       R"({"fileData":{"fileUri":"https://i/a.Heic","mimeType":"image/heic"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"https://i/a.heif", "auto"}},
       R"({"fileData":{"fileUri":"https://i/a.heif","mimeType":"image/heif"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"https://i/a.jpg", "auto"}},
       R"({"fileData":{"fileUri":"https://i/a.jpg","mimeType":"image/jpeg"}})"},
      {ContentBlock{ContentBlock::ImageUrl{"png", "auto"}}, R"({"fileData":{"fileUri":"png","mimeType":"image/jpeg"}})"},
      {ContentBlock{ContentBlock::VideoPath{"/clips/a.mov", 2.0f, 8u}},
       R"({"fileData":{"fileUri":"file:///clips/a.mov","mimeType":"video/mp4"}})"},
      {ContentBlock{ContentBlock::VideoUrl{"https://v/a", std::nullopt, std::nullopt}},
       R"({"fileData":{"fileUri":"https://v/a","mimeType":"video/mp4"}})"},
      {ContentBlock{ContentBlock::VideoBase64{"AAAA", "video/webm", std::nullopt, std::nullopt}},
       R"({"inlineData":{"data":"AAAA","mimeType":"video/webm"}})"},
      {ContentBlock{ContentBlock::AudioPath{"/a b.flac", 16000u}},
       R"({"fileData":{"fileUri":"file:///a b.flac","mimeType":"audio/wav"}})"},
      {ContentBlock{ContentBlock::AudioUrl{"https://a/x", std::nullopt}},
       R"({"fileData":{"fileUri":"https://a/x","mimeType":"audio/wav"}})"},
      {ContentBlock{ContentBlock::AudioBase64{"BBBB", "audio/ogg", std::nullopt}},
       R"({"inlineData":{"data":"BBBB","mimeType":"audio/ogg"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_core::json::write(google_part_from_block(c.block)), c.golden);
}

TEST(GoogleMessages, Cases) {
  const std::vector<Message> two_systems = {Message{Message::System{"A"}}, Message{Message::System{"B"}}};
  const std::vector<Message> turns = {
      Message{Message::User{"one"}},
      Message{Message::User{"two"}},
      Message{Message::Assistant{"", {{"id-not-sent", "f", args(R"({"x":1})")}, {std::nullopt, "g", {}}}}},
      Message{Message::Assistant{"said", {}}},
      Message{Message::Assistant{"", {}}},
      Message{Message::ToolResult{"f", "r", Provenance::internal, true}},
      Message{Message::ToolResult{"g", "web", Provenance::external, std::nullopt}},
      Message{Message::UserMultimodal{{ContentBlock{ContentBlock::Text{"see"}},
                                       ContentBlock{ContentBlock::AudioPath{"/a.wav", std::nullopt}}}}},
      Message{Message::ProviderOutputItems{"openai-responses", {parse(R"({"type":"reasoning"})")}}},
  };
  const std::vector<ContentBlock> image = {ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/png"}}};
  const struct {
    std::string_view name;
    Conversation input;
    std::string golden;
    std::optional<std::string> system;
  } cases[] = {
      {"prompt", {.prompt = "p"}, R"([{"parts":[{"text":"p"}],"role":"user"}])", std::nullopt},
      {"prompt with an image", {.prompt = "p", .system = "s", .images = image},
       R"([{"parts":[{"text":"p"},{"inlineData":{"data":"QUJD","mimeType":"image/png"}}],"role":"user"}])", "s"},
      {"only system messages give no contents", {.conversation = two_systems}, "[]", "A\n\nB"},
      {"an empty system argument is replaced", {.conversation = two_systems, .system = ""}, "[]", "A\n\nB"},
      {"a system argument leads", {.conversation = two_systems, .system = "S"}, "[]", "S\n\nA\n\nB"},
      {"turns of every kind, none merged", {.conversation = turns, .prompt = "unused"},
       R"([{"parts":[{"text":"one"}],"role":"user"},{"parts":[{"text":"two"}],"role":"user"},)"
       R"({"parts":[{"functionCall":{"args":{"x":1},"name":"f"}},{"functionCall":{"args":{},"name":"g"}}],"role":"model"},)"
       R"({"parts":[{"text":"said"}],"role":"model"},{"parts":[],"role":"model"},)"
       R"({"parts":[{"functionResponse":{"name":"f","response":{"content":"r"}}}],"role":"tool"},)"
       R"({"parts":[{"functionResponse":{"name":"g","response":{"content":)" + fenced("web") + R"(}}}],"role":"tool"},)"
       R"({"parts":[{"text":"see"},{"fileData":{"fileUri":"file:///a.wav","mimeType":"audio/wav"}}],"role":"user"}])",
       std::nullopt},
  };
  for (const auto& c : cases) {
    for (const ProtocolHandler* handler : {&google, &vertex}) {
      auto built = handler->build_messages(c.input);
      ASSERT_TRUE(built.has_value()) << c.name;
      EXPECT_EQ(built->system, c.system) << c.name;
      EXPECT_EQ(halyn_core::json::write(Json(built->messages)), c.golden) << c.name << " " << handler->protocol_name();
    }
  }
}

ApiRequest request(double temperature = 0.5) {
  ApiRequest r;
  r.model = "gemini-2.0-flash";
  r.messages = {parse(R"({"parts":[{"text":"hi"}],"role":"user"})")};
  r.max_tokens = 32;
  r.temperature = temperature;
  r.thinking_budget = 9000;
  r.stream = true;
  r.prompt_caching = true;
  r.parallel_tool_calls = false;
  return r;
}

ApiRequest with(ApiRequest r, std::optional<std::string> system, std::optional<std::string> tool_choice, bool tools,
                std::optional<ResponseFormat> format = std::nullopt) {
  r.system = std::move(system);
  r.tool_choice = std::move(tool_choice);
  if (tools) r.tools = std::vector<Json>{parse(R"({"description":"","name":"f","parameters":{"type":"object"}})")};
  r.response_format = std::move(format);
  return r;
}

constexpr std::string_view kContents = R"("contents":[{"parts":[{"text":"hi"}],"role":"user"}])";
constexpr std::string_view kTools = R"("tools":[{"functionDeclarations":[{"description":"","name":"f","parameters":{"type":"object"}}]}])";

TEST(GoogleBody, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string_view name;
    ApiRequest request;
    std::string golden;
  } cases[] = {
      {"no model, thinking, stream or caching on the wire", request(),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32,"temperature":0.5}}}})", kContents)},
      {"an empty system is still sent", with(request(0.0), "", std::nullopt, false),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32,"temperature":0.0}},"systemInstruction":{{"parts":[{{"text":""}}]}}}})", kContents)},
      {"a negative temperature is left out", with(request(-1.0), "s", std::nullopt, false),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32}},"systemInstruction":{{"parts":[{{"text":"s"}}]}}}})", kContents)},
      {"NaN is left out", request(nan), fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32}}}})", kContents)},
      {"json object", with(request(), std::nullopt, std::nullopt, false, ResponseFormat::JsonObject{}),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32,"responseMimeType":"application/json","temperature":0.5}}}})", kContents)},
      {"json schema: the schema alone", with(request(), std::nullopt, std::nullopt, false,
                                             ResponseFormat::JsonSchema{parse(R"({"type":"array"})"), true, "rows"}),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32,"responseMimeType":"application/json","responseSchema":{{"type":"array"}},"temperature":0.5}}}})", kContents)},
      {"a tool choice without tools sends nothing", with(request(), std::nullopt, "required", false),
       fmt::format(R"({{{},"generationConfig":{{"maxOutputTokens":32,"temperature":0.5}}}})", kContents)},
  };
  for (const auto& c : cases) {
    auto body = google.build_request_body(c.request);
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(*body), c.golden) << c.name;
    EXPECT_EQ(halyn_core::json::write(*vertex.build_request_body(c.request)), c.golden) << c.name;
  }
}

TEST(GoogleBody, ToolModes) {
  const struct {
    std::optional<std::string> choice;
    std::string_view mode;
  } cases[] = {
      {std::nullopt, R"({"mode":"AUTO"})"},
      {"auto", R"({"mode":"AUTO"})"},
      {"none", R"({"mode":"NONE"})"},
      {"required", R"({"mode":"ANY"})"},
      {"any", R"({"mode":"ANY"})"},
      {"Auto", R"({"allowedFunctionNames":["Auto"],"mode":"ANY"})"},
      {"f", R"({"allowedFunctionNames":["f"],"mode":"ANY"})"},
  };
  for (const auto& c : cases) {
    auto body = google.build_request_body(with(request(), std::nullopt, c.choice, true));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(halyn_core::json::write((*body)["toolConfig"]), fmt::format(R"({{"functionCallingConfig":{}}})", c.mode))
        << c.choice.value_or("(none)");
    EXPECT_EQ(halyn_core::json::write((*body)["tools"]), kTools.substr(8));
  }
}


TEST(GoogleReply, Cases) {
  const struct {
    std::string_view name;
    std::string_view body;
    ApiResponse response;
  } cases[] = {
      {"two text parts joined by one newline",
       R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2,"totalTokenCount":9}})",
       {.text = "a\nb", .usage = usage(4, 2, 9), .stop_reason = "STOP"}},
      {"an empty second text leaves a newline", R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":""}]}}]})",
       {.text = "a\n"}},
      {"only the first candidate is read",
       R"({"candidates":[{"content":{"parts":[{"text":"one"}]}},{"content":{"parts":[{"text":"two"}]}}]})", {.text = "one"}},
      {"calls: either spelling, args before arguments, nameless dropped",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}},{"function_call":{"name":"g","arguments":{"b":2}}},)"
       R"({"functionCall":{"name":"h","args":"text","arguments":{"c":3}}},{"functionCall":{"args":{}}},{"functionCall":{"name":"","args":{}}},)"
       R"({"text":"t","functionCall":{"name":"i","args":[1]}}]}}]})",
       {.text = "t",
        .tool_calls = {{std::nullopt, "f", args(R"({"a":1})")}, {std::nullopt, "g", args(R"({"b":2})")},
                       {std::nullopt, "h", {}}, {std::nullopt, "i", {}}}}},
      {"counts of other types are 0", R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"usageMetadata":{"promptTokenCount":"4"}})",
       {.text = "x", .usage = usage(0, 0, 0)}},
      {"no parts with MAX_TOKENS is an empty success", R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})",
       {.stop_reason = "MAX_TOKENS"}},
      {"no parts with STOP is an empty success", R"({"candidates":[{"content":{},"finishReason":"STOP"}]})",
       {.stop_reason = "STOP"}},
      {"nothing at all is an empty success", R"({})", {}},
  };
  for (const auto& c : cases) {
    auto parsed = google.parse_response(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << c.name;
  }
}

TEST(GoogleReply, Failures) {
  const struct {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {R"({"promptFeedback":{"blockReason":"SAFETY"}})", "inference failed: Google blocked the request (blockReason: SAFETY)"},
      {R"({"candidates":[{"finishReason":"RECITATION"}],"promptFeedback":{"blockReason":"OTHER"}})",
       "inference failed: Google blocked the request (blockReason: OTHER)"},
      {R"({"candidates":[{"content":{"parts":[]},"finishReason":"RECITATION"}]})",
       "inference failed: Google returned no content (finishReason: RECITATION)"},
  };
  for (const auto& c : cases) {
    for (const ProtocolHandler* handler : {&google, &vertex}) {
      auto parsed = handler->parse_response(c.body);
      ASSERT_FALSE(parsed.has_value()) << c.body;
      EXPECT_EQ(parsed.error().kind, InferenceErrc::inference_failed);
      EXPECT_EQ(parsed.error().message, c.message);
    }
  }
  auto not_json = google.parse_response("{");
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().message.starts_with("inference failed: parse response: ")) << not_json.error().message;
}

}  // namespace protocol_google_test
