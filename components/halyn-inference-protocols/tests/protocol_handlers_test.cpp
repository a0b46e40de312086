#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/protocol/openai.hpp"
#include "halyn/inference/protocol/openai_responses.hpp"
#include "halyn/inference_types/fence.hpp"
#include "stream_event_printing.hpp"
#include "protocol_test_values.hpp"

namespace protocol_handlers_test {

using inference_tests::args;
using inference_tests::fenced;
using inference_tests::parse;
using inference_tests::usage;

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_inference::InferenceErrc;
using halyn_inference::schema::ApiProtocol;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using halyn_inference_types::Provenance;
using halyn_inference_types::ToolCall;
using namespace halyn_inference::protocol;

using Pairs = std::vector<std::pair<std::string, std::string>>;


Pairs wire_pairs(const std::vector<halyn_http::HttpRequestHeader>& headers) {
  Pairs out;
  for (const auto& h : headers) out.emplace_back(h.name, h.wire_value());
  return out;
}

TEST(HandlerTable, FactsOfEveryProtocol) {
  const struct {
    ApiProtocol protocol;
    std::string_view name;
    std::string_view path;
    bool streaming, thinking, video, audio, response_format;
    Pairs headers;
    std::vector<std::string_view> secret_headers;
  } cases[] = {
      {ApiProtocol::open_ai_compat, "openai", "/v1/chat/completions", true, false, false, false, true,
       {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, {"Authorization"}},
      {ApiProtocol::open_router, "openrouter", "/v1/chat/completions", true, true, false, false, true,
       {{"Authorization", "Bearer k"},
        {"Content-Type", "application/json"},
        {"HTTP-Referer", "https://pypi.org/project/halyn_runtime/"},
        {"X-OpenRouter-Title", "HALYN"}},
       {"Authorization"}},
      {ApiProtocol::open_ai_responses, "openai-responses", "/v1/responses", true, false, false, false, true,
       {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, {"Authorization"}},
      {ApiProtocol::anthropic, "anthropic", "/v1/messages", true, true, false, false, false,
       {{"x-api-key", "k"},
        {"anthropic-version", "2023-06-01"},
        {"anthropic-beta", "prompt-caching-2024-07-31,extended-cache-ttl-2025-04-11"},
        {"Content-Type", "application/json"}},
       {"x-api-key"}},
      {ApiProtocol::google, "google-gemini", "", true, false, true, true, true,
       {{"Content-Type", "application/json"}}, {}},
      {ApiProtocol::azure_open_ai, "azure-openai", "/openai/deployments", true, false, false, false, true,
       {{"api-key", "k"}, {"Content-Type", "application/json"}}, {"api-key"}},
      {ApiProtocol::vertex_ai, "vertex-ai", "/v1/publishers/google/models", true, false, false, false, true,
       {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, {"Authorization"}},
      {ApiProtocol::bedrock, "bedrock", "/converse", false, false, false, false, true,
       {{"Content-Type", "application/json"}}, {}},
  };
  for (const auto& c : cases) {
    const ProtocolHandler& handler = handler_for(c.protocol);
    EXPECT_EQ(&handler, &handler_for(c.protocol)) << c.name;
    EXPECT_EQ(handler.protocol_name(), c.name);
    EXPECT_EQ(handler.endpoint_path(), c.path) << c.name;
    EXPECT_EQ(handler.supports_streaming(), c.streaming) << c.name;
    EXPECT_EQ(handler.supports_thinking(), c.thinking) << c.name;
    EXPECT_EQ(handler.supports_video(), c.video) << c.name;
    EXPECT_EQ(handler.supports_audio(), c.audio) << c.name;
    EXPECT_EQ(handler.supports_response_format(), c.response_format) << c.name;
    auto headers = handler.auth_headers(SecretText("k"));
    EXPECT_EQ(wire_pairs(headers), c.headers) << c.name;
    for (const auto& h : headers) {
      bool secret = std::ranges::find(c.secret_headers, h.name) != c.secret_headers.end();
      EXPECT_EQ(h.secret(), secret) << c.name << " " << h.name;
    }
  }
}

TEST(BuildTools, EveryShape) {
  const Json wrapped = parse(R"({"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","properties":{}}}})");
  const Json bare = parse(R"({"name":"g","description":7})");
  const Json nameless = parse(R"({"type":"function","function":{"description":"x"}})");
  const Json hosted = parse(R"({"type":"web_search"})");
  const Json untyped = parse(R"({"function":{"name":"h"},"name":"outer"})");
  const std::vector<Json> tools = {wrapped, bare, nameless, hosted, untyped};
  const struct {
    ApiProtocol protocol;
    std::string_view golden;
  } cases[] = {
      {ApiProtocol::open_ai_compat,
       R"([{"function":{"description":"d","name":"f","parameters":{"properties":{},"type":"object"}},"type":"function"},{"function":{"description":7,"name":"g"},"type":"function"},{"function":{"description":"x"},"type":"function"},{"type":"web_search"},{"function":{"function":{"name":"h"},"name":"outer"},"type":"function"}])"},
      {ApiProtocol::open_ai_responses,
       R"([{"description":"d","name":"f","parameters":{"properties":{},"type":"object"},"type":"function"},{"description":7,"name":"g","parameters":null,"type":"function"},{"description":"x","name":null,"parameters":null,"type":"function"},{"description":null,"name":null,"parameters":null,"type":"function"},{"description":null,"name":"outer","parameters":null,"type":"function"}])"},
      {ApiProtocol::anthropic,
       R"([{"description":"d","input_schema":{"properties":{},"type":"object"},"name":"f"},{"description":"","input_schema":{"type":"object"},"name":"g"},{"description":"","input_schema":{"type":"object"},"name":"h"}])"},
      {ApiProtocol::google,
       R"([{"description":"d","name":"f","parameters":{"properties":{},"type":"object"}},{"description":"","name":"g","parameters":{"type":"object"}},{"description":"","name":"h","parameters":{"type":"object"}}])"},
      {ApiProtocol::bedrock,
       R"([{"toolSpec":{"description":"d","inputSchema":{"json":{"properties":{},"type":"object"}},"name":"f"}},{"toolSpec":{"description":7,"inputSchema":{"json":null},"name":"g"}},{"toolSpec":{"description":"x","inputSchema":{"json":null},"name":null}},{"toolSpec":{"description":null,"inputSchema":{"json":null},"name":null}},{"toolSpec":{"description":null,"inputSchema":{"json":null},"name":"outer"}}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::json::write(Json(handler_for(c.protocol).build_tools(tools))), c.golden)
        << handler_for(c.protocol).protocol_name();
  }
  // The gateway variants and Vertex share their family's rule.
  EXPECT_EQ(handler_for(ApiProtocol::open_router).build_tools(tools), handler_for(ApiProtocol::open_ai_compat).build_tools(tools));
  EXPECT_EQ(handler_for(ApiProtocol::azure_open_ai).build_tools(tools), handler_for(ApiProtocol::open_ai_compat).build_tools(tools));
  EXPECT_EQ(handler_for(ApiProtocol::vertex_ai).build_tools(tools), handler_for(ApiProtocol::google).build_tools(tools));
}

TEST(OpenAiQuirks, PerModel) {
  const struct {
    std::string_view model;
    OpenAiQuirks quirks;
  } cases[] = {
      {"gpt-4o", {false, false, false}},      {"GPT-4.1", {true, false, false}},
      {"gpt-4.1-mini", {true, false, false}}, {"gpt-5", {true, false, false}},
      {"gpt-5.5", {true, true, true}},        {"o3-mini", {true, true, true}},
      {"O1", {true, true, true}},             {"o", {false, false, false}},
      {"gpt-4o-codex", {false, true, true}},  {"openai/gpt-5", {false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(openai_quirks(c.model), c.quirks) << c.model;
}

TEST(GptAtLeast, Examples) {
  const struct {
    std::string_view name;
    std::uint32_t major, minor;
    bool result;
  } cases[] = {
      {"gpt-4.1", 4, 1, true},      {"gpt-4o", 4, 1, false},   {"gpt-4.", 4, 1, false},
      {"gpt-5", 4, 1, true},        {"gpt-5", 5, 5, false},    {"gpt-5.5-pro", 5, 5, true},
      {"gpt-10", 5, 5, true},       {"gpt-", 4, 1, false},     {"gpt-x", 4, 1, false},
      {"gpt-99999999999", 4, 1, false}, {"gpt-4.99999999999", 4, 1, false}, {"chatgpt-5", 4, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gpt_at_least(c.name, c.major, c.minor), c.result) << c.name;
}

TEST(AzureUrl, FillsTheDeploymentTemplate) {
  EXPECT_EQ(azure_url("https://a//", "gpt-4o-prod"),
            "https://a/openai/deployments/gpt-4o-prod/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(azure_url("https://a", "d", "2025-01-01"),
            "https://a/openai/deployments/d/chat/completions?api-version=2025-01-01");
}

// ---- Messages

std::vector<Message> one_turn_each_kind() {
  return {
      Message{Message::System{"sys"}},
      Message{Message::User{"hello"}},
      Message{Message::UserMultimodal{{ContentBlock{ContentBlock::Text{"look"}},
                                       ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/png"}},
                                       ContentBlock{ContentBlock::ImageUrl{"https://i/x.png", "high"}}}}},
      Message{Message::Assistant{"", {{"own", "f", args(R"({"b":1,"a":2})")}, {std::nullopt, "g", {}}}}},
      Message{Message::ToolResult{"own", "r1", Provenance::internal, true}},
      Message{Message::ToolResult{"call_1", "</external-content>x", Provenance::external, std::nullopt}},
      Message{Message::ProviderOutputItems{"openai-responses", {parse(R"({"type":"reasoning","id":"r"})"),
                                                                parse(R"({"type":"reasoning","id":"s"})")}}},
      Message{Message::ProviderOutputItems{"anthropic", {parse(R"({"type":"x"})")}}},
      Message{Message::Assistant{"done", {}}},
      Message{Message::Assistant{"", {}}},
  };
}


TEST(ChatMessages, Cases) {
  const auto conversation = one_turn_each_kind();
  const std::vector<ContentBlock> images = {ContentBlock{ContentBlock::ImageBase64{"QUJD", "image/png"}}};
  const struct {
    std::string_view name;
    Conversation input;
    std::string golden;
  } cases[] = {
      {"prompt and system", {.prompt = "p", .system = "s"},
       R"([{"content":"s","role":"system"},{"content":"p","role":"user"}])"},
      {"an empty system text is still sent", {.prompt = "p", .system = ""},
       R"([{"content":"","role":"system"},{"content":"p","role":"user"}])"},
      {"prompt with images", {.prompt = "p", .images = images},
       R"([{"content":[{"text":"p","type":"text"},{"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"}],"role":"user"}])"},
      {"every kind of entry", {.conversation = conversation, .prompt = "unused", .system = "first"},
       R"([{"content":"first","role":"system"},{"content":"sys","role":"system"},{"content":"hello","role":"user"},)"
       R"({"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"},{"image_url":{"detail":"high","url":"https://i/x.png"},"type":"image_url"}],"role":"user"},)"
       R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"own","type":"function"},{"function":{"arguments":"{}","name":"g"},"id":"call_1","type":"function"}]},)"
       R"({"content":"r1","role":"tool","tool_call_id":"own"},)"
       R"({"content":)" + fenced("</external-content>x") + R"(,"role":"tool","tool_call_id":"call_1"},)"
       R"({"content":"done","role":"assistant"},{"content":"","role":"assistant"}])"},
  };
  for (const auto& c : cases) {
    auto built = handler_for(ApiProtocol::open_ai_compat).build_messages(c.input);
    ASSERT_TRUE(built.has_value()) << c.name;
    EXPECT_FALSE(built->system.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(Json(built->messages)), c.golden) << c.name;
  }
}

TEST(ChatMessages, VideoOrAudioIsRefusedNotSent) {
  const std::vector<ContentBlock> clip = {ContentBlock{ContentBlock::AudioUrl{"https://a/x.wav", std::nullopt}}};
  for (ApiProtocol protocol : {ApiProtocol::open_ai_compat, ApiProtocol::open_ai_responses}) {
    auto built = handler_for(protocol).build_messages({.prompt = "p", .images = clip});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, InferenceErrc::inference_failed);
  }
}

TEST(ResponsesMessages, Cases) {
  const auto conversation = one_turn_each_kind();
  const std::vector<Message> two_systems = {Message{Message::System{"A"}}, Message{Message::User{"u"}},
                                            Message{Message::System{"B"}}};
  const std::vector<ContentBlock> images = {ContentBlock{ContentBlock::ImageUrl{"https://i/x.png", "low"}}};
  const struct {
    std::string_view name;
    Conversation input;
    std::string golden;
    std::optional<std::string> instructions;
  } cases[] = {
      {"prompt", {.prompt = "p", .system = "s"}, R"([{"content":"p","role":"user"}])", "s"},
      {"prompt with images", {.prompt = "p", .images = images},
       R"([{"content":[{"text":"p","type":"input_text"},{"image_url":"https://i/x.png","type":"input_image"}],"role":"user"}])",
       std::nullopt},
      {"system texts joined", {.conversation = two_systems, .system = "S"}, R"([{"content":"u","role":"user"}])",
       "S\nA\nB"},
      {"system messages without a system text", {.conversation = two_systems}, R"([{"content":"u","role":"user"}])",
       "A\nB"},
      {"every kind of entry", {.conversation = conversation},
       R"([{"content":"hello","role":"user"},)"
       R"({"content":[{"text":"look","type":"input_text"},{"image_url":"data:image/png;base64,QUJD","type":"input_image"},{"image_url":"https://i/x.png","type":"input_image"}],"role":"user"},)"
       R"({"arguments":"{\"a\":2,\"b\":1}","call_id":"own","name":"f","type":"function_call"},)"
       R"({"arguments":"{}","call_id":"call_1","name":"g","type":"function_call"},)"
       R"({"call_id":"own","output":"r1","type":"function_call_output"},)"
       R"({"call_id":"call_1","output":)" + fenced("</external-content>x") + R"(,"type":"function_call_output"},)"
       R"({"id":"r","type":"reasoning"},{"id":"s","type":"reasoning"},)"
       R"({"content":"done","role":"assistant"}])",
       "sys"},
  };
  for (const auto& c : cases) {
    auto built = handler_for(ApiProtocol::open_ai_responses).build_messages(c.input);
    ASSERT_TRUE(built.has_value()) << c.name;
    EXPECT_EQ(built->system, c.instructions) << c.name;
    EXPECT_EQ(halyn_core::json::write(Json(built->messages)), c.golden) << c.name;
  }
}

// ---- Bodies

ApiRequest request(std::string model, double temperature = 0.2, std::uint64_t budget = 0) {
  ApiRequest r;
  r.model = std::move(model);
  r.messages = {parse(R"({"content":"hi","role":"user"})")};
  r.temperature = temperature;
  r.max_tokens = 100;
  r.thinking_budget = budget;
  return r;
}

ApiRequest with_tools(ApiRequest r, std::optional<std::string> choice, std::optional<bool> parallel) {
  r.tools = std::vector<Json>{parse(R"({"function":{"name":"f"},"type":"function"})")};
  r.tool_choice = std::move(choice);
  r.parallel_tool_calls = parallel;
  return r;
}

ApiRequest streamed(ApiRequest r) {
  r.stream = true;
  return r;
}

using halyn_inference::tasks::generate::ResponseFormat;

ApiRequest with_format(ApiRequest r, ResponseFormat format) {
  r.response_format = std::move(format);
  return r;
}

const ResponseFormat kNamelessSchema = ResponseFormat::JsonSchema{parse(R"({"type":"object"})"), true, std::nullopt};
const ResponseFormat kNamedSchema = ResponseFormat::JsonSchema{parse(R"({"type":"array"})"), false, "rows"};
const ResponseFormat kJsonObject = ResponseFormat::JsonObject{};

ApiRequest with_system(ApiRequest r, std::string system) {
  r.system = std::move(system);
  return r;
}

constexpr std::string_view kHi = R"("messages":[{"content":"hi","role":"user"}])";
constexpr std::string_view kHiInput = R"("input":[{"content":"hi","role":"user"}])";
constexpr std::string_view kTool = R"("tools":[{"function":{"name":"f"},"type":"function"}])";

struct BodyCase {
  std::string_view name;
  ApiProtocol protocol;
  ApiRequest request;
  std::string golden;
};

TEST(RequestBody, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BodyCase cases[] = {
      {"gpt-4o: max_tokens and temperature", ApiProtocol::open_ai_compat, request("gpt-4o"),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","temperature":0.2}})", kHi)},
      {"GPT-4.1: max_completion_tokens", ApiProtocol::open_ai_compat, request("GPT-4.1", 1.0),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"GPT-4.1","temperature":1.0}})", kHi)},
      {"o1 at 4096: medium, no temperature", ApiProtocol::open_ai_compat, request("o1", 0.2, 4096),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"o1","reasoning_effort":"medium"}})", kHi)},
      {"o1 at 4095: low", ApiProtocol::open_ai_compat, request("o1", 0.2, 4095),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"o1","reasoning_effort":"low"}})", kHi)},
      {"o1 at 16384: high", ApiProtocol::open_ai_compat, request("o1", 0.2, 16384),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"o1","reasoning_effort":"high"}})", kHi)},
      {"a budget without the quirk sends no effort", ApiProtocol::open_ai_compat, request("gpt-4o", 0.0, 9000),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","temperature":0.0}})", kHi)},
      {"a negative temperature is not sent", ApiProtocol::open_ai_compat, request("gpt-4o", -1),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o"}})", kHi)},
      {"nor a NaN", ApiProtocol::open_ai_compat, request("gpt-4o", nan),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o"}})", kHi)},
      {"tools: choice defaults to auto", ApiProtocol::open_ai_compat, with_tools(request("gpt-4o"), {}, {}),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","temperature":0.2,"tool_choice":"auto",{}}})", kHi,
                   kTool)},
      {"tools with choice and parallel flag", ApiProtocol::open_ai_compat,
       with_tools(request("gpt-4o"), "none", false),
       fmt::format(
           R"({{"max_tokens":100,{},"model":"gpt-4o","parallel_tool_calls":false,"temperature":0.2,"tool_choice":"none",{}}})",
           kHi, kTool)},
      {"choice and parallel flag without tools are not sent", ApiProtocol::open_ai_compat,
       [] {
         auto r = request("gpt-4o");
         r.tool_choice = "none";
         r.parallel_tool_calls = true;
         return r;
       }(),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","temperature":0.2}})", kHi)},
      {"streamed", ApiProtocol::open_ai_compat, streamed(request("gpt-4o")),
       fmt::format(
           R"({{"max_tokens":100,{},"model":"gpt-4o","stream":true,"stream_options":{{"include_usage":true}},"temperature":0.2}})",
           kHi)},
      {"a json_schema without a name is named response", ApiProtocol::open_ai_compat,
       with_format(request("gpt-4o"), kNamelessSchema),
       fmt::format(
           R"({{"max_tokens":100,{},"model":"gpt-4o","response_format":{{"json_schema":{{"name":"response","schema":{{"type":"object"}},"strict":true}},"type":"json_schema"}},"temperature":0.2}})",
           kHi)},
      {"a named json_schema", ApiProtocol::open_ai_compat, with_format(request("gpt-4o"), kNamedSchema),
       fmt::format(
           R"({{"max_tokens":100,{},"model":"gpt-4o","response_format":{{"json_schema":{{"name":"rows","schema":{{"type":"array"}},"strict":false}},"type":"json_schema"}},"temperature":0.2}})",
           kHi)},
      {"json_object", ApiProtocol::open_ai_compat, with_format(request("gpt-4o"), kJsonObject),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","response_format":{{"type":"json_object"}},"temperature":0.2}})",
                   kHi)},
      {"openrouter keeps the response format", ApiProtocol::open_router, with_format(request("gpt-4o"), kJsonObject),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o","response_format":{{"type":"json_object"}},"temperature":0.2}})",
                   kHi)},
      {"azure is chat completions", ApiProtocol::azure_open_ai, request("gpt-4o-prod"),
       fmt::format(R"({{"max_tokens":100,{},"model":"gpt-4o-prod","temperature":0.2}})", kHi)},
      {"openrouter o3 at 2048: reasoning object, no effort", ApiProtocol::open_router, request("o3", 0.2, 2048),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"o3","reasoning":{{"exclude":false,"max_tokens":2048}}}})",
                   kHi)},
      {"openrouter without a budget", ApiProtocol::open_router, request("o3", 0.2, 0),
       fmt::format(R"({{"max_completion_tokens":100,{},"model":"o3"}})", kHi)},
      {"openrouter vendor prefix matches no rule", ApiProtocol::open_router, request("openai/o3", 0.5, 100),
       fmt::format(
           R"({{"max_tokens":100,{},"model":"openai/o3","reasoning":{{"exclude":false,"max_tokens":100}},"temperature":0.5}})",
           kHi)},
      {"responses: max_output_tokens and instructions", ApiProtocol::open_ai_responses,
       with_system(request("gpt-4o"), " S "),
       fmt::format(R"({{{},"instructions":" S ","max_output_tokens":100,"model":"gpt-4o","temperature":0.2}})",
                   kHiInput)},
      {"responses: blank instructions are not sent", ApiProtocol::open_ai_responses,
       with_system(request("gpt-4o"), " \n "),
       fmt::format(R"({{{},"max_output_tokens":100,"model":"gpt-4o","temperature":0.2}})", kHiInput)},
      {"responses: o4-mini at 20000", ApiProtocol::open_ai_responses, request("o4-mini", 0.2, 20000),
       fmt::format(R"({{{},"max_output_tokens":100,"model":"o4-mini","reasoning":{{"effort":"high"}}}})", kHiInput)},
      {"responses: json_schema as text.format", ApiProtocol::open_ai_responses,
       with_format(request("gpt-4o"), kNamelessSchema),
       fmt::format(
           R"({{{},"max_output_tokens":100,"model":"gpt-4o","temperature":0.2,"text":{{"format":{{"name":"response","schema":{{"type":"object"}},"strict":true,"type":"json_schema"}}}}}})",
           kHiInput)},
      {"responses: json_object as text.format", ApiProtocol::open_ai_responses,
       with_format(request("gpt-4o"), kJsonObject),
       fmt::format(R"({{{},"max_output_tokens":100,"model":"gpt-4o","temperature":0.2,"text":{{"format":{{"type":"json_object"}}}}}})",
                   kHiInput)},
      {"responses: tools and stream", ApiProtocol::open_ai_responses,
       streamed(with_tools(request("gpt-4o"), {}, true)),
       fmt::format(
           R"({{{},"max_output_tokens":100,"model":"gpt-4o","parallel_tool_calls":true,"stream":true,"temperature":0.2,"tool_choice":"auto",{}}})",
           kHiInput, kTool)},
  };
  for (const auto& c : cases) {
    auto body = handler_for(c.protocol).build_request_body(c.request);
    ASSERT_TRUE(body.has_value()) << c.name;
    EXPECT_EQ(halyn_core::json::write(*body), c.golden) << c.name;
  }
}

// ---- Replies

struct ReplyCase {
  std::string_view name;
  ApiProtocol protocol;
  std::string_view body;
  ApiResponse response;
};


TEST(ParseResponse, Cases) {
  const ReplyCase cases[] = {
      {"chat text and finish reason", ApiProtocol::open_ai_compat,
       R"({"choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}]})",
       {.text = "hi", .stop_reason = "stop"}},
      {"chat tool calls: bad arguments give an empty object, no function is skipped", ApiProtocol::open_ai_compat,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},{"id":2,"function":{"arguments":"[1]"}},{"id":"c3"}]}}]})",
       {.tool_calls = {{"c1", "f", args(R"({"a":1})")}, {std::nullopt, "", {}}}}},
      {"chat arguments that are not text read as {}", ApiProtocol::open_ai_compat,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]}}]})",
       {.tool_calls = {{std::nullopt, "f", {}}}}},
      {"chat usage: cached capped at prompt", ApiProtocol::open_ai_compat,
       R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":100,"completion_tokens":3,"total_tokens":103,"prompt_tokens_details":{"cached_tokens":150}}})",
       {.usage = usage(0, 3, 103, 100)}},
      {"chat usage: counters of other types are 0", ApiProtocol::open_ai_compat,
       R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":"9","completion_tokens":-1,"total_tokens":1.5}})",
       {.usage = usage(0, 0, 0, 0)}},
      {"openrouter reasoning becomes a thinking block", ApiProtocol::open_router,
       R"({"choices":[{"message":{"content":"a","reasoning":"because"}}]})",
       {.text = "a", .thinking = {{"because", std::nullopt, std::nullopt}}}},
      {"openrouter empty reasoning adds nothing", ApiProtocol::open_router,
       R"({"choices":[{"message":{"content":"a","reasoning":""}}]})", {.text = "a"}},
      {"azure reads chat completions", ApiProtocol::azure_open_ai,
       R"({"choices":[{"message":{"content":"az"},"finish_reason":"length"}]})",
       {.text = "az", .stop_reason = "length"}},
      {"responses: reasoning kept, texts concatenated, calls", ApiProtocol::open_ai_responses,
       R"({"output":[{"type":"reasoning","id":"r","summary":[]},{"type":"message","content":[{"type":"output_text","text":"a"},{"type":"refusal","text":"x"},{"type":"output_text","text":"b"}]},)"
       R"({"type":"function_call","call_id":"c","id":"fc","name":"f","arguments":"{\"q\":1}"},{"type":"function_call","id":"fc2","name":"g"},)"
       R"({"type":"function_call","call_id":5,"id":"fc3","name":"h","arguments":"nope"},{"type":"function_call","name":""}],)"
       R"("usage":{"input_tokens":10,"output_tokens":4,"total_tokens":14,"input_tokens_details":{"cached_tokens":6}}})",
       {.text = "ab",
        .tool_calls = {{"c", "f", args(R"({"q":1})")}, {"fc2", "g", {}}, {std::nullopt, "h", {}}},
        .usage = usage(4, 4, 14, 6),
        .provider_output_items = {parse(R"({"type":"reasoning","id":"r","summary":[]})")}}},
      {"responses: top-level output_text when output gave nothing", ApiProtocol::open_ai_responses,
       R"({"output":[{"type":"function_call","name":""}],"output_text":"fallback"})", {.text = "fallback"}},
      {"responses: output_text ignored when output had text", ApiProtocol::open_ai_responses,
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":"a"}]}],"output_text":"other"})",
       {.text = "a"}},
  };
  for (const auto& c : cases) {
    auto parsed = handler_for(c.protocol).parse_response(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << c.name;
  }
}

TEST(ParseResponse, Failures) {
  const struct {
    std::string_view name;
    ApiProtocol protocol;
    std::string_view body;
    std::string message;
  } cases[] = {
      {"empty body", ApiProtocol::open_ai_compat, "",
       "inference failed: parse response: EOF while parsing a value at line 1 column 0"},
      {"empty choices", ApiProtocol::open_ai_compat, R"({"choices":[]})", "inference failed: empty response"},
      {"no choices", ApiProtocol::azure_open_ai, R"({})", "inference failed: empty response"},
      {"no message", ApiProtocol::open_ai_compat, R"({"choices":[{"finish_reason":"stop"}]})",
       "inference failed: no message in choice"},
      {"openrouter keeps the chat failure", ApiProtocol::open_router, R"({"choices":[]})",
       "inference failed: empty response"},
      {"responses incomplete with text", ApiProtocol::open_ai_responses,
       R"({"status":"incomplete","output":[{"type":"message","content":[{"type":"output_text","text":"partial"}]}]})",
       "inference failed: OpenAI Responses incomplete: incomplete"},
      {"responses incomplete with a reason", ApiProtocol::open_ai_responses,
       R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})",
       "inference failed: OpenAI Responses incomplete: max_output_tokens"},
  };
  for (const auto& c : cases) {
    auto parsed = handler_for(c.protocol).parse_response(c.body);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().kind, InferenceErrc::inference_failed) << c.name;
    EXPECT_EQ(parsed.error().message, c.message) << c.name;
  }
  auto not_json = handler_for(ApiProtocol::open_ai_responses).parse_response("<html>");
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().message.starts_with("inference failed: parse response: ")) << not_json.error().message;
}

// ---- Stream events through the handlers

using halyn_inference::stream::StreamEvent;
using halyn_inference::stream::StreamEvents;
namespace event = halyn_inference::stream::event;

TEST(ParseStreamEvent, RoutesToTheFamilyReader) {
  const std::string chunk = R"({"choices":[{"delta":{"content":"hi"}}]})";
  const StreamEvents hi = {StreamEvent{event::TextDelta{"hi"}}};
  const struct {
    std::string_view name;
    ApiProtocol protocol;
    std::string_view event_name;
    std::string data;
    StreamEvents events;
  } cases[] = {
      {"chat ignores the name", ApiProtocol::open_ai_compat, "whatever", chunk, hi},
      {"azure", ApiProtocol::azure_open_ai, "", chunk, hi},
      {"openrouter normal chunk", ApiProtocol::open_router, "", chunk, hi},
      {"chat done", ApiProtocol::open_ai_compat, "", "[DONE]", {}},
      {"openrouter done", ApiProtocol::open_router, "", "[DONE]", {}},
      {"openrouter 401", ApiProtocol::open_router, "", R"({"error":{"code":401,"message":"x"}})",
       {StreamEvent{event::AccountFailure{true}},
        StreamEvent{event::Error{"OpenRouter key rejected \u2014 re-add it with `halyn keys set openrouter`"}}}},
      {"openrouter 403", ApiProtocol::open_router, "", R"({"error":{"code":403}})",
       {StreamEvent{event::AccountFailure{true}},
        StreamEvent{event::Error{"OpenRouter key rejected \u2014 re-add it with `halyn keys set openrouter`"}}}},
      {"openrouter 402 as text", ApiProtocol::open_router, "", R"({"error":{"code":"402"}})",
       {StreamEvent{event::AccountFailure{true}}, StreamEvent{event::Error{"OpenRouter account is out of credits"}}}},
      {"openrouter +402 as text", ApiProtocol::open_router, "", R"({"error":{"code":"+402"}})",
       {StreamEvent{event::AccountFailure{true}}, StreamEvent{event::Error{"OpenRouter account is out of credits"}}}},
      {"openrouter 404", ApiProtocol::open_router, "", R"({"error":{"code":404}})",
       {StreamEvent{event::Error{"OpenRouter model is no longer available on OpenRouter"}}}},
      {"openrouter 429", ApiProtocol::open_router, "", R"({"error":{"code":429}})",
       {StreamEvent{event::Error{"OpenRouter generation failed during streaming"}}}},
      {"openrouter no code", ApiProtocol::open_router, "", R"({"error":{"message":"m"}})",
       {StreamEvent{event::Error{"OpenRouter generation failed during streaming"}}}},
      {"openrouter code text with a sign only", ApiProtocol::open_router, "", R"({"error":{"code":"-402"}})",
       {StreamEvent{event::Error{"OpenRouter generation failed during streaming"}}}},
      {"openrouter code text that overflows", ApiProtocol::open_router, "",
       R"({"error":{"code":"99999999999999999999999"}})",
       {StreamEvent{event::Error{"OpenRouter generation failed during streaming"}}}},
      {"responses passes the name", ApiProtocol::open_ai_responses, "response.output_text.delta",
       R"({"delta":"hi"})", hi},
      {"anthropic passes the name", ApiProtocol::anthropic, "content_block_delta",
       R"({"delta":{"type":"text_delta","text":"hi"}})", hi},
      {"google ignores the name", ApiProtocol::google, "x",
       R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})", hi},
      {"vertex is google", ApiProtocol::vertex_ai, "",
       R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})", hi},
      {"bedrock never streams", ApiProtocol::bedrock, "", chunk, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handler_for(c.protocol).parse_stream_event(c.event_name, c.data), c.events) << c.name;
  }
}

}  // namespace protocol_handlers_test
