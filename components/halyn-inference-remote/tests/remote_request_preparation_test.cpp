// What one remote generate call becomes before anything is sent: the media
// and response-format refusals, the prompt fitted to the context window, the
// protocol request's fields, and the wire names, tools and URLs. Nothing
// here reaches the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "remote_test_support.hpp"
#include "run_awaitable.hpp"

namespace remote_request_preparation_test {

using halyn_core::json::Json;
using halyn_inference::protocol::handler_for;
using halyn_inference::remote::build_request_tools;
using halyn_inference::remote::chat_path_for;
using halyn_inference::remote::format_endpoint;
using halyn_inference::remote::prepare_request;
using halyn_inference::remote::request_model_name;
using halyn_inference::remote::truncate_prompt_to_fit;
using halyn_inference::tasks::generate::CacheTtl;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_inference::tasks::generate::ResponseFormat;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using namespace remote_test_support;
namespace block = halyn_inference_types::content_block;

constexpr std::string_view kTarget = "halyn_inference::remote";
constexpr std::string_view kHistoryWarning =
    "message history exceeds the context window; nothing to truncate on this path \u2014 the caller's history "
    "compaction must trim it";
constexpr std::string_view kTruncationWarning =
    "truncating prompt to fit context window (prefer compaction via halyn-memgine)";

ModelSchema remote_row(ApiProtocol protocol) {
  return row_of("row-id", "acme", remote_api("https://api.acme.test/v1", protocol));
}

GenerateRequest prompt_request(std::string prompt) {
  GenerateRequest request;
  request.prompt = std::move(prompt);
  return request;
}

const Json* field_of(const halyn_core::log::Event& event, std::string_view name) { return event.field(name); }

TEST(PrepareRequest, MediaTheProtocolCannotCarryIsRefusedVideoFirst) {
  const ContentBlock video = block::VideoUrl{"https://v.test/clip.mp4", std::nullopt, std::nullopt};
  const ContentBlock audio = block::AudioBase64{"UklGRg==", "audio/wav", std::nullopt};
  const ContentBlock image = block::ImageUrl{"https://i.test/a.png", "auto"};
  struct Case {
    const char* name;
    ApiProtocol protocol;
    std::vector<ContentBlock> images;
    std::vector<ContentBlock> in_message;  // a multimodal user turn
    std::optional<std::string> refusal;
  };
  const std::string video_refusal =
      "mode video-content-block not implemented on backend openai: this remote protocol has no native video input "
      "path; route to a provider that implements ProtocolHandler::supports_video() (Gemini)";
  const std::vector<Case> cases = {
      {"audio to anthropic", ApiProtocol::anthropic, {audio}, {},
       "mode audio-content-block not implemented on backend anthropic: this remote protocol has no native audio "
       "input path; route to a provider that implements ProtocolHandler::supports_audio() (Gemini)"},
      {"video and audio: the video gate first", ApiProtocol::open_ai_compat, {audio, video}, {}, video_refusal},
      {"video inside a multimodal turn", ApiProtocol::open_ai_compat, {}, {video}, video_refusal},
      {"gemini takes both", ApiProtocol::google, {video, audio}, {}, std::nullopt},
      {"images pass everywhere", ApiProtocol::anthropic, {image}, {image}, std::nullopt},
  };
  const RemoteBackend backend = backend_over(std::make_shared<StandInSources>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRequest request = prompt_request("look");
    if (!c.images.empty()) request.images = c.images;
    if (!c.in_message.empty()) request.messages = std::vector<Message>{Message::UserMultimodal{c.in_message}};
    auto prepared = prepare_request(backend, remote_row(c.protocol), request);
    if (c.refusal) {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error().message, *c.refusal);
    } else {
      EXPECT_TRUE(prepared.has_value()) << prepared.error().message;
    }
  }
}

TEST(PrepareRequest, AResponseFormatTheHandlerCannotEnforceIsRefusedAndARowThatIsNotRemoteFirst) {
  const RemoteBackend backend = backend_over(std::make_shared<StandInSources>());
  GenerateRequest request = prompt_request("json please");
  request.response_format = ResponseFormat(ResponseFormat::JsonObject{});
  auto refused = prepare_request(backend, remote_row(ApiProtocol::anthropic), request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().mode, "structured-output-json");
  EXPECT_EQ(refused.error().backend, "anthropic");

  auto local = prepare_request(backend, row_of("tiny", "local", ModelSource::Local{"org/repo", "m.gguf", ""}), request);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().message, "inference failed: model tiny is not remote");
}

TEST(PrepareRequest, TheFieldsOfTheProtocolRequest) {
  const RemoteBackend backend = backend_over(std::make_shared<StandInSources>());
  GenerateRequest request = prompt_request("hello");
  request.context = "be brief";
  request.context_stable_prefix = "be";
  request.tools = std::vector<Json>{Json{{"name", "lookup"}, {"description", "finds"}, {"parameters", Json::object()}}};
  request.params.tool_choice = "auto";
  request.params.parallel_tool_calls = false;
  request.params.temperature = 0.25;
  request.params.max_tokens = 321;
  request.params.budget_tokens = 64;
  request.params.cache_ttl = CacheTtl::one_hour;
  request.cache_control = true;
  request.response_format = ResponseFormat(ResponseFormat::JsonObject{});

  ModelSchema row = remote_row(ApiProtocol::open_ai_compat);
  row.name = "acme-large";
  row.supported_params = {halyn_inference::schema::GenerateParam::temperature};
  auto prepared = prepare_request(backend, row, request);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  const auto& api = prepared->request;
  EXPECT_EQ(api.model, "acme-large");
  const std::vector<Json> messages = {Json{{"content", "be brief"}, {"role", "system"}},
                                      Json{{"content", "hello"}, {"role", "user"}}};
  EXPECT_EQ(api.messages, messages);
  EXPECT_EQ(api.system, std::nullopt);
  EXPECT_EQ(api.system_cache_prefix, "be");
  ASSERT_TRUE(api.tools.has_value());
  EXPECT_EQ(api.tools->size(), 1U);
  EXPECT_EQ(api.tool_choice, "auto");
  EXPECT_EQ(api.response_format, request.response_format);
  EXPECT_EQ(api.temperature, 0.25);
  EXPECT_EQ(api.max_tokens, 321U);
  EXPECT_EQ(api.thinking_budget, 64U);
  EXPECT_FALSE(api.stream);
  EXPECT_TRUE(api.prompt_caching);
  EXPECT_TRUE(api.long_cache_ttl);
  EXPECT_EQ(api.parallel_tool_calls, false);

  // Without `temperature` among the row's params the temperature is -1 and
  // the chat-completions body carries none.
  row.supported_params.clear();
  request.params.cache_ttl = CacheTtl::five_minutes;
  request.tools.reset();
  auto plain = prepare_request(backend, row, request);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->request.temperature, -1.0);
  EXPECT_FALSE(plain->request.long_cache_ttl);
  EXPECT_EQ(plain->request.tools, std::nullopt);
  auto body = handler_for(ApiProtocol::open_ai_compat).build_request_body(plain->request);
  ASSERT_TRUE(body.has_value());
  EXPECT_FALSE(body->contains("temperature"));
}

TEST(PrepareRequest, AProprietaryRowTakesTheResponsesMessagesAndTools) {
  const RemoteBackend backend = backend_over(std::make_shared<StandInSources>());
  GenerateRequest request = prompt_request("hi");
  request.context = "system text";
  request.tools = std::vector<Json>{Json{{"name", "lookup"}}};
  const ModelSchema row =
      row_of("ostrel/m", "ostrel", proprietary("ostrel", ProprietaryAuth::ApiKeyEnv{"OSTREL_KEY"}));
  auto prepared = prepare_request(backend, row, request);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  EXPECT_EQ(prepared->request.system, "system text");
  const std::vector<Json> messages = {Json{{"content", "hi"}, {"role", "user"}}};
  EXPECT_EQ(prepared->request.messages, messages);
  const std::vector<Json> tools = {
      Json{{"description", nullptr}, {"name", "lookup"}, {"parameters", nullptr}, {"type", "function"}}};
  EXPECT_EQ(prepared->request.tools, tools);
}

TEST(PrepareRequest, ThePromptIsFittedOnlyToARowWithAContextLength) {
  const RemoteBackend backend = backend_over(std::make_shared<StandInSources>());
  const std::string long_prompt = std::string(700, 'a') + "\n" + std::string(300, 'c');
  struct Case {
    std::uint64_t context_length;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {0, long_prompt},
      {200, "[...truncated...]\n" + std::string(300, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context_length);
    ModelSchema row = remote_row(ApiProtocol::open_ai_compat);
    row.context_length = c.context_length;
    GenerateRequest request = prompt_request(long_prompt);
    request.params.max_tokens = 0;
    auto prepared = prepare_request(backend, row, request);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    ASSERT_EQ(prepared->request.messages.size(), 1U);
    EXPECT_EQ(prepared->request.messages[0]["content"], c.sent);
  }
}

TEST(TruncatePromptToFit, TheEndSurvivesBehindTheMarker) {
  struct Case {
    const char* name;
    std::string prompt;
    std::optional<std::string> context;
    std::uint64_t max_tokens;
    std::uint64_t history;
    std::uint64_t window;
    std::string expected;
  };
  const std::string cs(199, 'c');
  const std::vector<Case> cases = {
      {"cut after the first line feed of the kept bytes", std::string(700, 'a') + std::string(100, 'b') + "\n" + cs,
       std::nullopt, 0, 0, 200, "[...truncated...]\n" + cs},
      {"fits", "short prompt", std::nullopt, 10, 10, 200, "short prompt"},
      {"no line feed: after the first space", std::string(40, 'x') + " tail end", std::nullopt, 0, 0, 103,
       "[...truncated...]\ntail end"},
      {"neither: the kept bytes whole", std::string(50, 'z'), std::nullopt, 0, 0, 102,
       "[...truncated...]\n" + std::string(8, 'z')},
      // 12 bytes of the prompt are kept; the cut lands inside "é" and moves
      // to the next character.
      {"a cut inside a character", std::string(30, 'q') + "\xC3\xA9" + "0123456789X", std::nullopt, 0, 0, 103,
       "[...truncated...]\n0123456789X"},
      {"the context, max tokens and history count", std::string(600, 'p'), std::string(40, 'k'), 50, 30, 300,
       "[...truncated...]\n" + std::string(440, 'p')},
      {"no room at all", std::string(40, 'n') + "\nend", std::nullopt, 500, 0, 200, "[...truncated...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_prompt_to_fit(c.prompt, c.context, std::nullopt, c.max_tokens, c.history, c.window),
              c.expected);
  }
}

TEST(TruncatePromptToFit, EachPathEmitsItsWarning) {
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(truncate_prompt_to_fit(std::string(1000, 'w'), std::nullopt, std::nullopt, 0, 0, 200),
            "[...truncated...]\n" + std::string(400, 'w'));
  auto truncating = capture.sink().find(kTarget, kTruncationWarning);
  ASSERT_EQ(truncating.size(), 1U);
  EXPECT_EQ(*field_of(truncating[0], "prompt_tokens"), 250);
  EXPECT_EQ(*field_of(truncating[0], "available_tokens"), 100);
  EXPECT_EQ(*field_of(truncating[0], "context_window"), 200);
  EXPECT_TRUE(capture.sink().find(kTarget, kHistoryWarning).empty());

  // A blank prompt over budget: its text is in the messages, so it comes
  // back as it was, with the history warning.
  capture.sink().clear();
  const std::vector<Json> tools = {Json{{"name", "t"}}};
  const std::string blank(401, ' ');
  EXPECT_EQ(truncate_prompt_to_fit(blank, std::string(5, 'k'), tools, 20, 7, 150), blank);
  auto history = capture.sink().find(kTarget, kHistoryWarning);
  ASSERT_EQ(history.size(), 1U);
  // 401 bytes: 101 rounded up; 5 bytes of context: 2; the tools' 14 bytes: 4.
  EXPECT_EQ(*field_of(history[0], "request_tokens"), 101 + 7 + 2 + 4);
  EXPECT_EQ(*field_of(history[0], "history_and_media_tokens"), 7);
  EXPECT_EQ(*field_of(history[0], "tools_tokens"), 3);
  EXPECT_EQ(*field_of(history[0], "context_tokens"), 1);
  EXPECT_EQ(*field_of(history[0], "max_tokens"), 20);
  EXPECT_EQ(*field_of(history[0], "context_window"), 150);
  EXPECT_TRUE(capture.sink().find(kTarget, kTruncationWarning).empty());
}

TEST(RequestModelName, GatewayRowsSendTheirIdVllmItsServedNameOthersTheirName) {
  ModelSchema gateway;
  for (const ModelSchema& row : halyn_inference::openrouter::curated_schemas()) {
    if (halyn_inference::openrouter::canonical_managed_gateway_selector(row)) {
      gateway = row;
      break;
    }
  }
  ASSERT_FALSE(gateway.id.empty());
  gateway.name = "display name";
  EXPECT_EQ(request_model_name(gateway), gateway.id);

  ModelSchema vllm = row_of("vllm-row", "local", ModelSource::VllmMlx{"http://127.0.0.1:8000", "served-name"});
  vllm.name = "row name";
  EXPECT_EQ(request_model_name(vllm), "served-name");

  ModelSchema plain = remote_row(ApiProtocol::anthropic);
  plain.name = "claude-x";
  EXPECT_EQ(request_model_name(plain), "claude-x");
}

TEST(BuildRequestTools, NoneWithoutToolsAndTheHandlersOwnShapeOtherwise) {
  const ModelSchema row = remote_row(ApiProtocol::anthropic);
  const auto& anthropic = handler_for(ApiProtocol::anthropic);
  EXPECT_EQ(build_request_tools(row, anthropic, std::nullopt), std::nullopt);
  const std::vector<Json> tools = {Json{{"name", "lookup"}, {"parameters", Json::object()}}};
  EXPECT_EQ(build_request_tools(row, anthropic, tools), anthropic.build_tools(tools));
}

TEST(EndpointPaths, ChatPathAndFormatEndpoint) {
  const auto& openai = handler_for(ApiProtocol::open_ai_compat);
  EXPECT_EQ(chat_path_for(remote_row(ApiProtocol::open_ai_compat), openai), "/v1/chat/completions");
  ModelSource::Proprietary source = proprietary("ostrel", ProprietaryAuth::ApiKeyEnv{"K"});
  source.protocol.chat_path = "/api/v1/chat";
  EXPECT_EQ(chat_path_for(row_of("p", "ostrel", source), openai), "/api/v1/chat");

  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"https://x/v1/", "/v1/chat/completions", "https://x/v1/v1/chat/completions"},
      {"https://x/v1/chat/completions/", "/v1/chat/completions", "https://x/v1/chat/completions"},
      {"https://x/v1//", "/", "https://x/v1"},
      {"https://x", "/v1/messages", "https://x/v1/messages"},
      {"https://x/", "", "https://x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(format_endpoint(c.base, c.path), c.url);
  }
}

}  // namespace remote_request_preparation_test
