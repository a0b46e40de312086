// Each protocol against the loopback provider emulator: what goes on the
// wire, and what comes back, whole and streamed; Bedrock's requests signed.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/aws_sigv4/aws_sigv4.hpp"
#include "halyn/inference/protocol/bedrock.hpp"
#include "halyn/inference/protocol/google.hpp"
#include "halyn/inference/protocol/openai.hpp"
#include "halyn/inference/stream/provider_stream.hpp"
#include "provider_emulator.hpp"
#include "stream_event_printing.hpp"
#include "protocol_test_values.hpp"

namespace provider_emulator_test {

using inference_tests::args;
using inference_tests::fenced;
using inference_tests::parse;
using inference_tests::usage;

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_http::HttpClient;
using halyn_http::HttpRequest;
using halyn_http::HttpResponse;
using halyn_inference::protocol::ApiRequest;
using halyn_inference::protocol::ApiResponse;
using halyn_inference::protocol::ApiUsage;
using halyn_inference::protocol::BedrockHandler;
using halyn_inference::protocol::handler_for;
using halyn_inference::protocol::ProtocolHandler;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::stream::AccumulatedReplyWithItems;
using halyn_inference::stream::ProviderStream;
using halyn_inference::stream::StreamEvent;
using halyn_inference_types::ThinkingBlock;
using halyn_inference_types::ToolCall;
using inference_tests::kEmulatorKey;
using inference_tests::ProviderEmulator;
namespace event = halyn_inference::stream::event;

[[maybe_unused]] const ::testing::Environment* const kEmulator =
    ::testing::AddGlobalTestEnvironment(new ProviderEmulator);


// The URL of a protocol's generation endpoint on the emulator; Gemini's
// carries the key.
std::string endpoint(ApiProtocol protocol, const std::string& base, std::string_view model, std::string_view key) {
  const ProtocolHandler& handler = handler_for(protocol);
  switch (protocol) {
    case ApiProtocol::azure_open_ai: return halyn_inference::protocol::azure_url(base + "/azure//", model);
    case ApiProtocol::open_router: return base + "/openrouter" + std::string(handler.endpoint_path());
    case ApiProtocol::anthropic: return base + "/anthropic" + std::string(handler.endpoint_path());
    case ApiProtocol::google: return halyn_inference::protocol::google_url(base + "/gemini/", model, key);
    case ApiProtocol::vertex_ai:
      return halyn_inference::protocol::vertex_url(base + "/vertex/v1/projects/p/locations/l/", model);
    default: return base + "/openai" + std::string(handler.endpoint_path());
  }
}

// Gemini streams from an endpoint of its own, which no handler builds.
std::string stream_endpoint(ApiProtocol protocol, const std::string& base, std::string_view model,
                            std::string_view key) {
  if (protocol != ApiProtocol::google) return endpoint(protocol, base, model, key);
  return fmt::format("{}/gemini/v1beta/models/{}:streamGenerateContent?alt=sse&key={}", base, model, key);
}

std::string with_query(std::string url, std::string_view query) {
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += query;
  return url;
}

struct ProtocolCase {
  ApiProtocol protocol;
  std::string model;
  std::uint64_t thinking_budget;
  bool stream_flag_in_body = true;  // Gemini streams by URL
  int refused_status = 401;         // a wrong key's answer
};

const ProtocolCase kProtocols[] = {
    {ApiProtocol::open_ai_compat, "gpt-4o", 0},
    {ApiProtocol::open_ai_responses, "o4-mini", 8000},
    {ApiProtocol::open_router, "o3", 2048},
    {ApiProtocol::azure_open_ai, "gpt-4o-prod", 0},
    {ApiProtocol::anthropic, "claude-sonnet-4-5", 8000},
    {ApiProtocol::google, "gemini-2.0-flash", 0, false, 400},
    {ApiProtocol::vertex_ai, "gemini-2.0-flash", 0, false},
};

// One question with one tool, as the pipeline would assemble it.
ApiRequest weather_request(const ProtocolCase& c, bool stream) {
  const ProtocolHandler& handler = handler_for(c.protocol);
  auto built = handler.build_messages({.prompt = "What is the weather in Paris?", .system = "Be brief."});
  EXPECT_TRUE(built.has_value());
  const std::vector<Json> tools = {parse(
      R"({"type":"function","function":{"name":"get_weather","description":"Current weather of a city","parameters":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}})")};
  ApiRequest request;
  request.model = c.model;
  request.messages = std::move(built->messages);
  request.system = std::move(built->system);
  request.tools = handler.build_tools(tools);
  request.temperature = 0.2;
  request.max_tokens = 256;
  request.thinking_budget = c.thinking_budget;
  request.stream = stream;
  return request;
}

HttpRequest post(std::string url, const ProtocolHandler& handler, std::string body, std::string_view key) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = handler.auth_headers(SecretText(std::string(key)));
  request.body = std::move(body);
  request.deadlines.total = std::chrono::seconds(120);
  return request;
}

// Vertex replies in Gemini's dialect: the emulator replays Gemini's fixtures.
std::string_view fixtures_of(ApiProtocol protocol) {
  return protocol == ApiProtocol::vertex_ai ? "google-gemini" : handler_for(protocol).protocol_name();
}

std::string trimmed_fixture(std::string_view protocol, std::string_view name) {
  std::string text = ProviderEmulator::fixture(protocol, name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Feeds each received piece of a streamed body straight to a ProviderStream.
class StreamingSink : public halyn_http::HttpBodySink {
 public:
  explicit StreamingSink(ApiProtocol protocol) : stream(protocol) {}
  boost::asio::awaitable<void> head(const HttpResponse& response) override {
    status = response.status;
    co_return;
  }
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    body.append(bytes);
    stream.feed(bytes);
    co_return;
  }
  int status = 0;
  std::string body;
  ProviderStream stream;
};

struct Streamed {
  int status = 0;
  bool transfer_ok = false;
  std::string body;
  std::vector<StreamEvent> notices;
  AccumulatedReplyWithItems reply;
};

Streamed stream_fixture(HttpClient& client, const ProtocolCase& c, std::string_view fixture, std::string_view query) {
  auto& emulator = ProviderEmulator::fresh();
  std::string url = with_query(stream_endpoint(c.protocol, emulator.http_url(), c.model, kEmulatorKey),
                               "replay=" + std::string(fixture));
  if (!query.empty()) url = with_query(url, query);
  const ProtocolHandler& handler = handler_for(c.protocol);
  StreamingSink sink(c.protocol);
  auto answer = halyn_core::block_on(
      client.stream(post(url, handler, halyn_core::json::write(*handler.build_request_body(weather_request(c, true))),
                         kEmulatorKey),
                    sink));
  Streamed out;
  out.status = sink.status;
  out.transfer_ok = answer.has_value();
  out.body = sink.body;
  out.notices = sink.stream.notices();
  out.reply = std::move(sink.stream).finish();
  return out;
}

HttpResponse send_fixture(HttpClient& client, const ProtocolCase& c, std::string_view fixture,
                          std::string_view query = {}, std::string_view key = kEmulatorKey) {
  auto& emulator = ProviderEmulator::fresh();
  std::string url =
      with_query(endpoint(c.protocol, emulator.http_url(), c.model, key), "replay=" + std::string(fixture));
  if (!query.empty()) url = with_query(url, query);
  const ProtocolHandler& handler = handler_for(c.protocol);
  auto answer = client.send_blocking(
      post(url, handler, halyn_core::json::write(*handler.build_request_body(weather_request(c, false))), key));
  EXPECT_TRUE(answer.has_value());
  return answer ? *answer : HttpResponse{};
}

const ProtocolCase& protocol_case(ApiProtocol protocol) {
  for (const auto& c : kProtocols) {
    if (c.protocol == protocol) return c;
  }
  throw std::logic_error("no such protocol case");
}

TEST(ProviderEmulator, RequestsGoOutAsTheGoldenBytesWithTheProtocolsHeaders) {
  HttpClient client;
  for (const auto& c : kProtocols) {
    const ProtocolHandler& handler = handler_for(c.protocol);
    for (bool stream : {false, true}) {
      auto& emulator = ProviderEmulator::fresh();
      std::string url =
          with_query(endpoint(c.protocol, emulator.http_url(), c.model, kEmulatorKey), "replay=text.json");
      auto answer = client.send_blocking(
          post(url, handler, halyn_core::json::write(*handler.build_request_body(weather_request(c, stream))),
               kEmulatorKey));
      ASSERT_TRUE(answer.has_value()) << handler.protocol_name();
      EXPECT_EQ(answer->status, 200) << handler.protocol_name() << ": " << answer->body;
      Json seen = emulator.requests(1);
      ASSERT_EQ(seen.size(), 1u);
      bool stream_golden = stream && c.stream_flag_in_body;
      EXPECT_EQ(seen[0]["body"].get<std::string>(),
                trimmed_fixture(fixtures_of(c.protocol), stream_golden ? "request_stream.golden" : "request.golden"))
          << handler.protocol_name() << (stream ? " streamed" : "");
      std::vector<std::pair<std::string, std::string>> sent;
      for (const auto& pair : seen[0]["headers"]) sent.emplace_back(pair[0], pair[1]);
      for (const auto& header : handler.auth_headers(SecretText(std::string(kEmulatorKey)))) {
        std::pair<std::string, std::string> expected{header.name, header.wire_value()};
        EXPECT_NE(std::ranges::find(sent, expected), sent.end()) << handler.protocol_name() << " " << header.name;
      }
    }
  }
  auto& emulator = ProviderEmulator::fresh();
  (void)emulator;
  EXPECT_EQ(halyn_inference::protocol::azure_url("http://h//", "gpt-4o-prod"),
            "http://h/openai/deployments/gpt-4o-prod/chat/completions?api-version=2024-10-21");
}

TEST(ProviderEmulator, AWrongKeyIsRefusedWithTheProvidersErrorBody) {
  HttpClient client;
  for (const auto& c : kProtocols) {
    auto answer = send_fixture(client, c, "text.json", {}, "not-the-key");
    EXPECT_EQ(answer.status, c.refused_status) << handler_for(c.protocol).protocol_name();
    auto body = halyn_core::json::parse(answer.body);
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE((*body)["error"].is_object()) << answer.body;
  }
}


const Json kReasoningItem = parse(R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"gAAAAB"})");
const std::vector<ToolCall> kChatCalls = {{"call_a", "get_weather", args(R"({"city":"Paris"})")},
                                          {"call_b", "get_time", args(R"({"tz":"CET"})")}};
const std::vector<ToolCall> kResponsesCalls = {{"call_a", "get_weather", args(R"({"city":"Paris"})")}};
const std::vector<ToolCall> kMessagesCalls = {{"toolu_01A", "get_weather", args(R"({"city":"Paris"})")},
                                              {"toolu_01B", "get_time", args(R"({"tz":"CET"})")}};
// Gemini's calls have no ids.
const std::vector<ToolCall> kGeminiCalls = {{std::nullopt, "get_weather", args(R"({"city":"Paris"})")},
                                            {std::nullopt, "get_time", args(R"({"tz":"CET"})")}};
const ThinkingBlock kMessagesThinking{"The user greets; answer briefly.", "EqQBCkYIBxgCKkA", std::nullopt};

TEST(ProviderEmulator, RepliesParseToTheirResponses) {
  HttpClient client;
  const struct {
    ApiProtocol protocol;
    std::string_view fixture;
    ApiResponse response;
  } cases[] = {
      {ApiProtocol::open_ai_compat, "text.json",
       {.text = "Hello there.", .usage = usage(12, 3, 15), .stop_reason = "stop"}},
      {ApiProtocol::open_ai_compat, "tools.json",
       {.tool_calls = kChatCalls, .usage = usage(40, 20, 60), .stop_reason = "tool_calls"}},
      {ApiProtocol::open_ai_responses, "text.json",
       {.text = "Hello there.", .usage = usage(8, 3, 15, 4), .provider_output_items = {kReasoningItem}}},
      {ApiProtocol::open_ai_responses, "tools.json", {.tool_calls = kResponsesCalls, .usage = usage(40, 20, 60)}},
      {ApiProtocol::open_router, "text.json",
       {.text = "Hello there.",
        .usage = usage(12, 3, 15),
        .stop_reason = "stop",
        .thinking = {ThinkingBlock{"The user greets; answer briefly.", std::nullopt, std::nullopt}}}},
      {ApiProtocol::azure_open_ai, "text.json",
       {.text = "Hello there.", .usage = usage(12, 3, 15), .stop_reason = "stop"}},
      {ApiProtocol::anthropic, "text.json",
       {.text = "Hello there.", .usage = usage(12, 3, 15, 4), .stop_reason = "end_turn", .thinking = {kMessagesThinking}}},
      {ApiProtocol::anthropic, "tools.json",
       {.tool_calls = kMessagesCalls, .usage = usage(40, 20, 60), .stop_reason = "tool_use"}},
      {ApiProtocol::anthropic, "thinking_only.json",
       {.text = "Paris is mild today.",
        .usage = usage(12, 0, 12),
        .stop_reason = "max_tokens",
        .thinking = {ThinkingBlock{"Paris is mild today.", "Sig2", std::nullopt},
                     ThinkingBlock{"", std::nullopt, "EmwKAhgBEgy3va3pzix"}}}},
      {ApiProtocol::google, "text.json", {.text = "Hello there.", .usage = usage(12, 3, 15), .stop_reason = "STOP"}},
      {ApiProtocol::google, "tools.json", {.tool_calls = kGeminiCalls, .usage = usage(40, 20, 60), .stop_reason = "STOP"}},
      {ApiProtocol::vertex_ai, "text.json", {.text = "Hello there.", .usage = usage(12, 3, 15), .stop_reason = "STOP"}},
  };
  for (const auto& c : cases) {
    const ProtocolHandler& handler = handler_for(c.protocol);
    auto answer = send_fixture(client, protocol_case(c.protocol), c.fixture);
    EXPECT_EQ(answer.status, 200);
    auto parsed = handler.parse_response(answer.body);
    ASSERT_TRUE(parsed.has_value()) << handler.protocol_name() << " " << c.fixture << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << handler.protocol_name() << " " << c.fixture;
  }
}

TEST(ProviderEmulator, UnreadableAndFailedRepliesGiveTheirErrors) {
  HttpClient client;
  for (const auto& c : kProtocols) {
    auto answer = send_fixture(client, c, "not_json.txt", "status=502");
    EXPECT_EQ(answer.status, 502);
    auto parsed = handler_for(c.protocol).parse_response(answer.body);
    ASSERT_FALSE(parsed.has_value()) << handler_for(c.protocol).protocol_name();
    EXPECT_TRUE(parsed.error().message.starts_with("inference failed: parse response: ")) << parsed.error().message;
  }
  auto limited = send_fixture(client, protocol_case(ApiProtocol::open_ai_compat), "rate_limited.json", "status=429");
  EXPECT_EQ(limited.status, 429);
  auto parsed = handler_for(ApiProtocol::open_ai_compat).parse_response(limited.body);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, "inference failed: empty response");

  const struct {
    ApiProtocol protocol;
    std::string_view fixture;
    std::string_view message;
  } empty_replies[] = {
      {ApiProtocol::google, "blocked.json", "inference failed: Google blocked the request (blockReason: SAFETY)"},
      {ApiProtocol::vertex_ai, "recitation.json",
       "inference failed: Google returned no content (finishReason: RECITATION)"},
  };
  for (const auto& c : empty_replies) {
    auto failed = handler_for(c.protocol).parse_response(send_fixture(client, protocol_case(c.protocol), c.fixture).body);
    ASSERT_FALSE(failed.has_value()) << c.fixture;
    EXPECT_EQ(failed.error().message, c.message);
  }

  auto incomplete = send_fixture(client, protocol_case(ApiProtocol::open_ai_responses), "incomplete.json");
  auto failed = handler_for(ApiProtocol::open_ai_responses).parse_response(incomplete.body);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "inference failed: OpenAI Responses incomplete: max_output_tokens");
}

// The ways the emulator cuts and spaces a stream.
constexpr std::string_view kChunkings[] = {
    "", "chunk=1", "chunk=7&eol=crlf", "chunk=3&eol=cr", "eol=crlf&crlf_split=1", "chunk=64&delay_ms=1",
};

AccumulatedReplyWithItems refed(ApiProtocol protocol, std::string_view body, std::size_t size) {
  ProviderStream stream(protocol);
  for (std::size_t at = 0; at < body.size(); at += size) stream.feed(body.substr(at, size));
  return std::move(stream).finish();
}

TEST(ProviderEmulator, StreamsFoldToTheirRepliesHoweverTheyAreCut) {
  HttpClient client;
  const struct {
    ApiProtocol protocol;
    std::string_view stream;
    std::string_view whole;  // the same answer not streamed
    AccumulatedReplyWithItems reply;
  } cases[] = {
      {ApiProtocol::open_ai_compat, "text.sse", "text.json", {{usage(12, 3, 15), "Hello there.", {}, "stop"}, {}}},
      {ApiProtocol::open_ai_compat, "tools.sse", "tools.json", {{usage(40, 20, 60), "", kChatCalls, "tool_calls"}, {}}},
      {ApiProtocol::open_ai_responses, "text.sse", "text.json",
       {{usage(8, 3, 11, 4), "Hello there.", {}, std::nullopt}, {kReasoningItem}}},
      {ApiProtocol::open_ai_responses, "tools.sse", "tools.json",
       {{usage(40, 20, 60), "", kResponsesCalls, std::nullopt}, {}}},
      {ApiProtocol::open_router, "text.sse", "text.json", {{usage(12, 3, 15), "Hello there.", {}, "stop"}, {}}},
      {ApiProtocol::azure_open_ai, "text.sse", "text.json", {{usage(12, 3, 15), "Hello there.", {}, "stop"}, {}}},
      {ApiProtocol::anthropic, "text.sse", "text.json", {{usage(12, 3, 15, 4), "Hello there.", {}, "end_turn"}, {}}},
      {ApiProtocol::anthropic, "tools.sse", "tools.json", {{usage(40, 20, 60), "", kMessagesCalls, "tool_use"}, {}}},
      {ApiProtocol::google, "text.sse", "text.json", {{usage(12, 3, 15), "Hello there.", {}, "STOP"}, {}}},
      // One call in each of two chunks: two calls, not one merged.
      {ApiProtocol::google, "tools.sse", "tools.json", {{usage(40, 20, 60), "", kGeminiCalls, "STOP"}, {}}},
  };
  for (const auto& c : cases) {
    const ProtocolHandler& handler = handler_for(c.protocol);
    std::string label = fmt::format("{} {}", handler.protocol_name(), c.stream);
    for (std::string_view chunking : kChunkings) {
      Streamed streamed = stream_fixture(client, protocol_case(c.protocol), c.stream, chunking);
      EXPECT_EQ(streamed.status, 200) << label;
      EXPECT_TRUE(streamed.transfer_ok) << label << " " << chunking;
      EXPECT_EQ(streamed.reply, c.reply) << label << " " << chunking;
      EXPECT_TRUE(streamed.notices.empty() ||
                  std::holds_alternative<event::Completed>(streamed.notices.back()))
          << label;
      EXPECT_EQ(refed(c.protocol, streamed.body, 1), c.reply) << label << " " << chunking << " by bytes";
    }
    auto whole = handler.parse_response(send_fixture(client, protocol_case(c.protocol), c.whole).body);
    ASSERT_TRUE(whole.has_value()) << label;
    EXPECT_EQ(whole->text, c.reply.text) << label;
    EXPECT_EQ(whole->tool_calls, c.reply.tool_calls) << label;
    EXPECT_EQ(whole->stop_reason, c.reply.stop_reason) << label;
  }
}

TEST(ProviderEmulator, AStreamClosedInMidEventKeepsTheEventsBeforeIt) {
  HttpClient client;
  // The last event of this stream completes the reply and carries its usage.
  Streamed streamed = stream_fixture(client, protocol_case(ApiProtocol::open_ai_responses), "text.sse",
                                     "close=mid_event&chunk=5");
  EXPECT_FALSE(streamed.transfer_ok);
  AccumulatedReplyWithItems expected{{std::nullopt, "Hello there.", {}, std::nullopt}, {kReasoningItem}};
  EXPECT_EQ(streamed.reply, expected);
  EXPECT_TRUE(streamed.notices.empty());
}

TEST(ProviderEmulator, OpenRouterStreamErrorsBecomeAccountEvents) {
  HttpClient client;
  const struct {
    std::string_view stream;
    std::vector<StreamEvent> notices;
    std::string text;
  } cases[] = {
      {"out_of_credits.sse",
       {StreamEvent{event::AccountFailure{true}}, StreamEvent{event::Error{"OpenRouter account is out of credits"}}},
       "Hel"},
      {"key_rejected.sse",
       {StreamEvent{event::AccountFailure{true}},
        StreamEvent{event::Error{"OpenRouter key rejected \u2014 re-add it with `halyn keys set openrouter`"}}},
       ""},
      {"upstream_failed.sse", {StreamEvent{event::Error{"OpenRouter generation failed during streaming"}}}, ""},
  };
  for (const auto& c : cases) {
    Streamed streamed = stream_fixture(client, protocol_case(ApiProtocol::open_router), c.stream, "chunk=9");
    EXPECT_TRUE(streamed.transfer_ok) << c.stream;
    EXPECT_EQ(streamed.notices, c.notices) << c.stream;
    EXPECT_EQ(streamed.reply.text, c.text) << c.stream;
  }
}

// ---- Bedrock: each request signed, the signature checked by the emulator's
// own signer.

using halyn_inference::aws_sigv4::AwsCredentials;

constexpr std::string_view kBedrockModel = "anthropic.claude-3-haiku-20240307-v1:0";
constexpr std::string_view kBedrockHost = "bedrock-runtime.us-east-1.amazonaws.com";
const ProtocolCase kBedrock{ApiProtocol::bedrock, std::string(kBedrockModel), 0, false};

AwsCredentials aws(std::string_view secret, std::optional<std::string> token = std::nullopt) {
  AwsCredentials credentials;
  credentials.access_key_id = std::string(inference_tests::kEmulatorAwsAccessKey);
  credentials.secret_access_key = SecretText(std::string(secret));
  if (token) credentials.session_token = SecretText(std::move(*token));
  return credentials;
}

struct SignedExchange {
  HttpResponse answer;
  Json seen;  // what the emulator received
};

// Signs as the Bedrock path does (the fixture's query signed with the rest)
// and sends every returned header unchanged, "host" included.
SignedExchange send_signed(HttpClient& client, const AwsCredentials& credentials, std::string_view fixture) {
  auto& emulator = ProviderEmulator::fresh();
  const ProtocolHandler& handler = handler_for(ApiProtocol::bedrock);
  std::string body = halyn_core::json::write(*handler.build_request_body(weather_request(kBedrock, false)));
  std::string path = "/model/" + halyn_inference::aws_sigv4::uri_encode_segment(kBedrockModel) + "/converse";
  std::string query = "replay=" + std::string(fixture);
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"host", std::string(kBedrockHost)});
  headers.push_back({"content-type", std::string("application/json")});
  HttpRequest request;
  request.method = "POST";
  request.url = emulator.http_url() + "/bedrock" + path + "?" + query;
  request.headers = halyn_inference::aws_sigv4::signed_headers(credentials, "us-east-1", "bedrock", "POST", path, query,
                                                               headers, body, "20250102T030405Z", "20250102");
  request.body = std::move(body);
  request.deadlines.total = std::chrono::seconds(120);
  auto answer = client.send_blocking(std::move(request));
  EXPECT_TRUE(answer.has_value());
  SignedExchange out;
  if (answer) out.answer = *answer;
  out.seen = emulator.requests(1);
  return out;
}

TEST(ProviderEmulator, SignedBedrockRequestsPassTheIndependentCheck) {
  HttpClient client;
  const std::optional<std::string> tokens[] = {std::nullopt, "FwoGZXIvYXdzEBYaDH"};
  for (const auto& token : tokens) {
    auto exchange = send_signed(client, aws(inference_tests::kEmulatorAwsSecret, token), "text.json");
    EXPECT_EQ(exchange.answer.status, 200) << exchange.answer.body;
    ASSERT_EQ(exchange.seen.size(), 1u);
    EXPECT_EQ(exchange.seen[0]["body"].get<std::string>(), trimmed_fixture("bedrock", "request.golden"));
    EXPECT_EQ(exchange.seen[0]["path"].get<std::string>(),
              "/bedrock/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse");
    bool token_sent = false;
    for (const auto& pair : exchange.seen[0]["headers"]) token_sent |= pair[0] == "x-amz-security-token";
    EXPECT_EQ(token_sent, token.has_value());
  }
}

TEST(ProviderEmulator, AWrongSecretIsRefusedByTheSignatureCheck) {
  HttpClient client;
  auto exchange = send_signed(client, aws("not-the-secret"), "text.json");
  EXPECT_EQ(exchange.answer.status, 403);
  auto body = halyn_core::json::parse(exchange.answer.body);
  ASSERT_TRUE(body.has_value()) << exchange.answer.body;
  EXPECT_TRUE((*body)["message"].get<std::string>().starts_with("The request signature we calculated does not match"));
}

TEST(ProviderEmulator, BedrockRepliesParseToTheirResponses) {
  HttpClient client;
  const BedrockHandler handler;
  const struct {
    std::string_view fixture;
    ApiResponse response;
  } cases[] = {
      {"text.json", {.text = "Hello there.", .usage = usage(12, 3, 15), .stop_reason = "end_turn"}},
      {"tools.json",
       {.tool_calls = {{"tooluse_a", "get_weather", args(R"({"city":"Paris"})")},
                       {"tooluse_b", "get_time", args(R"({"tz":"CET"})")}},
        .usage = usage(40, 20, 60),
        .stop_reason = "tool_use"}},
  };
  for (const auto& c : cases) {
    auto exchange = send_signed(client, aws(inference_tests::kEmulatorAwsSecret), c.fixture);
    ASSERT_EQ(exchange.answer.status, 200) << exchange.answer.body;
    auto parsed = handler.parse_response(exchange.answer.body);
    ASSERT_TRUE(parsed.has_value()) << c.fixture << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.response) << c.fixture;
  }
  auto filtered = handler.parse_response(send_signed(client, aws(inference_tests::kEmulatorAwsSecret), "filtered.json").answer.body);
  ASSERT_FALSE(filtered.has_value());
  EXPECT_EQ(filtered.error().message, "inference failed: Bedrock returned no content (stopReason: content_filtered)");
}

}  // namespace provider_emulator_test
