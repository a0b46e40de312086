// The generic provider path against the scripted HTTPS server: retries over
// statuses and transport failures with their back-offs, the retry observer
// and the key-pool reports, the phase budgets with and without a caller
// deadline, the status texts, the URL of each protocol, the URL and headers
// kept for a row's next request, and the cap on what a reply may hold. Back-offs and phase budgets run on the test time scale: a
// second of the path is a millisecond here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/resident_memory.hpp"
#include "remote_test_support.hpp"
#include "throw_count.hpp"
#include "run_awaitable.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace remote_generic_path_test {

using halyn_core::json::Json;
using halyn_inference::protocol::ApiResponse;
using halyn_inference::remote::InferenceRetryProgress;
using halyn_inference::remote::ScopedTimeScale;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_testing::FakeHttp;
using namespace remote_test_support;
using namespace std::chrono_literals;

constexpr std::string_view kChatRoute = "POST /v1/chat/completions";
constexpr std::uint32_t kTimeScale = 1000;

Json chat_reply(std::string text) {
  return Json{{"json",
               {{"choices", Json::array({{{"finish_reason", "stop"},
                                          {"message", {{"content", std::move(text)}, {"role", "assistant"}}}}})},
                {"usage", {{"completion_tokens", 2}, {"prompt_tokens", 3}, {"total_tokens", 5}}}}}};
}

Json status_reply(int status, std::string body) { return Json{{"status", status}, {"body", std::move(body)}}; }

Json hang() { return Json{{"hang", true}}; }

std::shared_ptr<halyn_http::HttpClient> client_for(const FakeHttp& server) {
  halyn_http::HttpClientOptions options;
  halyn_inference::remote::remote_backend_settings(options);
  options.ca_bundle = server.ca_bundle();
  return std::make_shared<halyn_http::HttpClient>(options);
}

// What one request did: its result, the observer's calls, the pool's
// counters for the key "A" and the requests the server saw.
struct Outcome {
  halyn_core::Result<ApiResponse, InferenceError> reply;
  std::vector<InferenceRetryProgress> retries;
  Json key_stats;  // null when the pool holds no entry for the endpoint
  std::size_t requests = 0;
};

struct Call {
  ModelSchema row;
  std::shared_ptr<StandInSources> sources = std::make_shared<StandInSources>();
  std::optional<std::chrono::milliseconds> deadline;
  std::string prompt = "say hello, world";
};

// `call` on `backend`, which may have served others before.
Outcome run_on(const RemoteBackend& backend, const FakeHttp& server, Call call) {
  GenerateRequest request;
  request.prompt = call.prompt;
  Outcome outcome{std::unexpected(InferenceError::inference_failed("not run"))};
  auto prepared = halyn_inference::remote::prepare_request(backend, call.row, request);
  if (!prepared) {
    outcome.reply = std::unexpected(prepared.error());
    return outcome;
  }
  std::vector<InferenceRetryProgress>* retries = &outcome.retries;
  auto observe = [retries](const InferenceRetryProgress& progress) { retries->push_back(progress); };
  auto execution = halyn_inference::remote::execute_prepared(std::move(*prepared), call.row, observe);
  if (call.deadline) {
    outcome.reply = inference_tests::run_awaitable(
        halyn_inference::remote::with_remote_deadline(*call.deadline, std::move(execution)));
  } else {
    outcome.reply = inference_tests::run_awaitable(std::move(execution));
  }
  auto stats = halyn_core::json::read<Json>(inference_tests::run_awaitable(backend.key_pool()->stats_document()));
  if (stats && stats->contains(server.https_url()) && !(*stats)[server.https_url()].empty()) {
    outcome.key_stats = (*stats)[server.https_url()][0];
  }
  outcome.requests = server.requests().size();
  return outcome;
}

Outcome run_call(const FakeHttp& server, Call call) {
  RemoteBackend backend = backend_over(call.sources, {{"A", "sk-test-a"}}, client_for(server));
  return run_on(backend, server, std::move(call));
}

ModelSchema fake_row(const FakeHttp& server, ApiProtocol protocol, std::string id = "acme/model") {
  ModelSchema row = row_of(std::move(id), protocol == ApiProtocol::open_router ? "openrouter" : "acme",
                           remote_api(server.https_url(), protocol, "A"));
  row.name = "model-x";
  return row;
}

std::shared_ptr<StandInSources> openrouter_sources() {
  auto sources = std::make_shared<StandInSources>();
  sources->openrouter = halyn_inference::openrouter::ResolvedCredential{SecretText("sk-or-test"), {}};
  return sources;
}

InferenceRetryProgress retry(std::string reason, std::uint64_t delay_ms, std::uint32_t attempt) {
  return InferenceRetryProgress{"acme/model", std::move(reason), delay_ms, attempt};
}

std::uint64_t counter(const Json& stats, const char* name) {
  return stats.is_null() ? 0 : stats.at(name).get<std::uint64_t>();
}

TEST(GenericPath, RetryableStatusesAreRetriedThreeTimesAtMost) {
  ScopedTimeScale scale(kTimeScale);
  const std::string unavailable = "upstream down";
  struct Case {
    const char* name;
    ApiProtocol protocol;
    Json replies;
    std::optional<std::string> error;  // none: the reply "hello"
    std::vector<InferenceRetryProgress> retries;
    std::uint64_t failures;
    std::uint64_t rate_limits;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"503, 503, then 200", ApiProtocol::open_ai_compat,
       Json::array({status_reply(503, unavailable), status_reply(503, unavailable), chat_reply("hello")}),
       std::nullopt, {retry("http_status", 3000, 2), retry("http_status", 6000, 3)}, 2, 0, 3},
      {"503 three times", ApiProtocol::open_ai_compat, Json::array({status_reply(503, unavailable)}),
       "transient remote failure after retries (status=Some(503)): API returned 503 Service Unavailable: upstream "
       "down",
       {retry("http_status", 3000, 2), retry("http_status", 6000, 3)}, 3, 0, 3},
      {"OpenRouter 503 three times", ApiProtocol::open_router, Json::array({status_reply(503, unavailable)}),
       "transient remote failure after retries (status=Some(503)): OpenRouter upstream failed after 3 attempts",
       {retry("http_status", 3000, 2), retry("http_status", 6000, 3)}, 0, 0, 3},
      {"429 without a rate-limit mark: an ordinary failure", ApiProtocol::open_ai_compat,
       Json::array({status_reply(429, "slow down"), chat_reply("hello")}), std::nullopt,
       {retry("http_status", 3000, 2)}, 1, 0, 2},
      {"429 with RESOURCE_EXHAUSTED: a rate limit", ApiProtocol::open_ai_compat,
       Json::array({status_reply(429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"), chat_reply("hello")}),
       std::nullopt, {retry("http_status", 3000, 2)}, 0, 1, 2},
      {"529 is retried", ApiProtocol::open_ai_compat,
       Json::array({status_reply(529, "overloaded"), chat_reply("hello")}), std::nullopt,
       {retry("http_status", 3000, 2)}, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{std::string(kChatRoute), c.replies}});
    Call call{fake_row(server, c.protocol)};
    if (c.protocol == ApiProtocol::open_router) call.sources = openrouter_sources();
    Outcome outcome = run_call(server, std::move(call));
    if (c.error) {
      ASSERT_FALSE(outcome.reply.has_value());
      EXPECT_EQ(outcome.reply.error().message, *c.error);
    } else {
      ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
      EXPECT_EQ(outcome.reply->text, "hello");
    }
    EXPECT_EQ(outcome.retries, c.retries);
    EXPECT_EQ(counter(outcome.key_stats, "failures"), c.failures);
    EXPECT_EQ(counter(outcome.key_stats, "rate_limits"), c.rate_limits);
    EXPECT_EQ(counter(outcome.key_stats, "successes"), c.error ? 0U : (c.protocol == ApiProtocol::open_router ? 0U : 1U));
    EXPECT_EQ(outcome.requests, c.requests);
  }
}

TEST(GenericPath, ASuccessReportsItsKeyWithTheEstimatedPromptTokensAndTheRowsContextWindow) {
  FakeHttp& server = FakeHttp::fresh();
  server.script(Json{{std::string(kChatRoute), chat_reply("hi")}});
  ModelSchema row = fake_row(server, ApiProtocol::open_ai_compat);
  row.context_length = 128000;
  // The one wire message's content is 16 bytes: 4 tokens.
  Outcome outcome = run_call(server, Call{row, std::make_shared<StandInSources>(), std::nullopt, "0123456789abcdef"});
  ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
  ASSERT_TRUE(outcome.reply->usage.has_value());
  EXPECT_EQ(outcome.reply->usage->context_window, 128000U);
  EXPECT_EQ(counter(outcome.key_stats, "successes"), 1U);
  EXPECT_EQ(counter(outcome.key_stats, "total_input_tokens"), 4U);
  EXPECT_EQ(counter(outcome.key_stats, "total_output_tokens"), 0U);

  Json seen = server.requests(1);
  const Json& request = seen[0];
  EXPECT_EQ(request["path"], "/v1/chat/completions");
  auto body = halyn_core::json::read<Json>(request["body"].get<std::string>());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["model"], "model-x");
  bool bearer = false;
  for (const Json& header : request["headers"]) {
    if (header[0] == "Authorization") bearer = header[1] == "Bearer sk-test-a";
  }
  EXPECT_TRUE(bearer);
}

// The phase tick that loses the race to the answer, and every other timer
// on the way, end without an exception.
TEST(GenericPath, ASuccessfulRequestThrowsNothingOnItsWay) {
  FakeHttp& server = FakeHttp::fresh();
  server.script(Json{{std::string(kChatRoute), chat_reply("hi")}});
  const ModelSchema row = fake_row(server, ApiProtocol::open_ai_compat);
  ASSERT_TRUE(run_call(server, Call{row}).reply.has_value());  // the first of a process sets things up
  const std::uint64_t before = exceptions_thrown();
  Outcome outcome = run_call(server, Call{row});
  EXPECT_EQ(exceptions_thrown() - before, 0U);
  ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
}

TEST(GenericPath, TransportFailuresAndPhaseBudgets) {
  ScopedTimeScale scale(kTimeScale);
  const std::string in_flight =
      "last attempt: provider request was still in flight when the deadline elapsed";
  struct Case {
    const char* name;
    Json replies;
    std::optional<std::chrono::milliseconds> deadline;
    std::optional<std::string> error;        // none: the reply "hello"
    std::optional<std::string> error_start;  // for texts that carry elapsed times
    std::vector<InferenceRetryProgress> retries;
    std::uint64_t failures;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a connection closed without a reply, then 200", Json::array({Json{{"close", "before_reply"}}, chat_reply("hello")}),
       std::nullopt, std::nullopt, std::nullopt, {retry("transport", 3000, 2)}, 0, 2},
      {"a silent head three times without a deadline", Json::array({hang()}), std::nullopt,
       "transient remote failure after retries (status=None): inference failed: provider request timed out after "
       "300s (no caller deadline armed)",
       std::nullopt, {retry("transport", 3000, 2), retry("transport", 6000, 3)}, 0, 3},
      {"a body cut in the middle, then 200", Json::array({Json{{"body", "{\"choices\": []}"}, {"close", "mid_body"}},
                                                          chat_reply("hello")}),
       std::nullopt, std::nullopt, std::nullopt, {retry("transport", 3000, 2)}, 0, 2},
      {"a body that stalls after the head, three times",
       Json::array({Json{{"chunks", Json::array({"{\"cho"})}, {"hang", true}}}), std::nullopt,
       "transient remote failure after retries (status=None): inference failed: response body read timed out after "
       "300s (no caller deadline armed)",
       std::nullopt, {retry("transport", 3000, 2), retry("transport", 6000, 3)}, 0, 3},
      {"a transport failure and a 503 share the budget",
       Json::array({Json{{"close", "before_reply"}}, status_reply(503, "x"), status_reply(503, "x")}), std::nullopt,
       "transient remote failure after retries (status=Some(503)): API returned 503 Service Unavailable: x",
       std::nullopt, {retry("transport", 3000, 2), retry("http_status", 6000, 3)}, 2, 3},
      // 1.5 s of deadline is five scaled phase budgets: only the deadline
      // cuts, and the cut is not retried.
      {"a silent head under a deadline", Json::array({hang()}), 1500ms, std::nullopt,
       "deadline exceeded: the caller's 1500 ms infer deadline elapsed after ", {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{std::string(kChatRoute), c.replies}});
    Outcome outcome = run_call(server, Call{fake_row(server, ApiProtocol::open_ai_compat),
                                            std::make_shared<StandInSources>(), c.deadline});
    if (c.error || c.error_start) {
      ASSERT_FALSE(outcome.reply.has_value());
      if (c.error) {
        EXPECT_EQ(outcome.reply.error().message, *c.error);
      }
      if (c.error_start) {
        EXPECT_TRUE(outcome.reply.error().message.starts_with(*c.error_start)) << outcome.reply.error().message;
        EXPECT_TRUE(outcome.reply.error().message.ends_with(in_flight)) << outcome.reply.error().message;
      }
    } else {
      ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
      EXPECT_EQ(outcome.reply->text, "hello");
    }
    EXPECT_EQ(outcome.retries, c.retries);
    EXPECT_EQ(counter(outcome.key_stats, "failures"), c.failures);
    EXPECT_EQ(outcome.requests, c.requests);
  }
}

TEST(GenericPath, AReplyPastItsCapFailsAtOnceWithoutARetry) {
  // At the real time scale: the phase budgets of minutes never cut a reply
  // on a loaded machine, and a retry would show as three requests.
  constexpr std::uint64_t kGenerateCap = std::uint64_t{256} << 20;
  // Most bodies meet a cap lowered for the test, so that none is large.
  constexpr std::uint64_t kLowered = 1 << 20;
  constexpr std::uint64_t kBody = 64 << 20;
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::uint64_t> limit;
    std::uint64_t cap;
  };
  const std::vector<Case> cases = {
      {"a Content-Length past the cap", Json{{"generate", {{"size", kGenerateCap + 1}}}}, std::nullopt, kGenerateCap},
      {"a Content-Length past a lowered cap", Json{{"generate", {{"size", kBody}}}}, kLowered, kLowered},
      {"a chunked body past a lowered cap", Json{{"generate", {{"size", kBody}, {"chunked", true}}}}, kLowered,
       kLowered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{std::string(kChatRoute), c.reply}});
    std::optional<halyn_inference::reply_caps::ScopedReplyCapLimit> limit;
    if (c.limit) limit.emplace(*c.limit);
    const std::size_t before = halyn_testing::resident_bytes();
    halyn_testing::restart_peak_resident();
    Outcome outcome = run_call(server, Call{fake_row(server, ApiProtocol::open_ai_compat)});
    const std::size_t peak = halyn_testing::peak_resident_bytes();
    ASSERT_FALSE(outcome.reply.has_value());
    EXPECT_EQ(outcome.reply.error().message, "inference failed: read body: response body from " + server.https_url() +
                                                 "/v1/chat/completions is over the cap of " + std::to_string(c.cap) +
                                                 " bytes");
    EXPECT_TRUE(outcome.retries.empty());
    EXPECT_EQ(outcome.requests, 1U);
    EXPECT_EQ(counter(outcome.key_stats, "failures"), 0U);
    // Nothing past the cap was held: growth stays far below the body's size.
    if (halyn_testing::kResidentMemoryIsMeaningful) {
      EXPECT_LT(peak, before + kBody / 2) << "before " << before;
    }
  }
}

TEST(GenericPath, ADeadlineTooShortForTheBackOffRefusesTheRetry) {
  // Unscaled: the deadline's 7 s cannot hold a 3 s back-off and its 5 s
  // margin after the first 503.
  FakeHttp& server = FakeHttp::fresh();
  server.script(Json{{std::string(kChatRoute), status_reply(503, "busy")}});
  Outcome outcome = run_call(server, Call{fake_row(server, ApiProtocol::open_ai_compat),
                                          std::make_shared<StandInSources>(), 7000ms});
  ASSERT_FALSE(outcome.reply.has_value());
  EXPECT_TRUE(outcome.reply.error().message.starts_with("deadline exceeded: the caller's 7000 ms infer deadline"))
      << outcome.reply.error().message;
  EXPECT_TRUE(outcome.reply.error().message.ends_with("last attempt: remaining deadline cannot fit another retry attempt"));
  EXPECT_TRUE(outcome.retries.empty());
  EXPECT_EQ(outcome.requests, 1U);
}

TEST(GenericPath, FailureStatusesAndTheirTexts) {
  struct Case {
    const char* name;
    ApiProtocol protocol;
    Json reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"OpenRouter 401", ApiProtocol::open_router, status_reply(401, "no"),
       "openrouter account rejected the request (HTTP 401 Unauthorized): OpenRouter key rejected \u2014 re-add it "
       "with `halyn keys set openrouter`"},
      {"OpenRouter 402", ApiProtocol::open_router, status_reply(402, "no"),
       "openrouter account rejected the request (HTTP 402 Payment Required): OpenRouter account is out of credits "
       "\u2014 add credits in OpenRouter and retry"},
      {"OpenRouter 403", ApiProtocol::open_router, status_reply(403, "no"),
       "openrouter account rejected the request (HTTP 403 Forbidden): OpenRouter key rejected \u2014 re-add it with "
       "`halyn keys set openrouter`"},
      {"another provider's 401", ApiProtocol::anthropic, status_reply(401, "no"),
       "acme account rejected the request (HTTP 401 Unauthorized): provider rejected the API key \u2014 check the "
       "configured credential"},
      {"another provider's 402", ApiProtocol::open_ai_compat, status_reply(402, "no"),
       "acme account rejected the request (HTTP 402 Payment Required): provider account is out of credits or over "
       "quota"},
      {"another provider's 403", ApiProtocol::open_ai_compat, status_reply(403, "no"),
       "acme account rejected the request (HTTP 403 Forbidden): provider rejected the API key \u2014 check the "
       "configured credential"},
      {"OpenRouter 404", ApiProtocol::open_router, status_reply(404, "gone"),
       "inference failed: OpenRouter model 'model-x' is no longer available on OpenRouter"},
      {"another provider's 404", ApiProtocol::open_ai_compat, status_reply(404, "no such model"),
       "inference failed: API returned 404 Not Found: no such model"},
      {"a redirect is a failure status, never followed", ApiProtocol::open_ai_compat,
       Json{{"redirect", "/elsewhere"}, {"body", "moved"}}, "inference failed: API returned 302 Found: moved"},
      {"OpenRouter 400", ApiProtocol::open_router, status_reply(400, "{}"),
       "inference failed: OpenRouter request failed with HTTP 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp& server = FakeHttp::fresh();
    const std::string route = c.protocol == ApiProtocol::anthropic ? "POST /v1/messages" : std::string(kChatRoute);
    server.script(Json{{route, c.reply}, {"GET /elsewhere", chat_reply("followed")}});
    Call call{fake_row(server, c.protocol)};
    if (c.protocol == ApiProtocol::open_router) call.sources = openrouter_sources();
    Outcome outcome = run_call(server, std::move(call));
    ASSERT_FALSE(outcome.reply.has_value());
    EXPECT_EQ(outcome.reply.error().message, c.error);
    EXPECT_TRUE(outcome.retries.empty());
    EXPECT_EQ(outcome.requests, 1U);
    if (c.protocol != ApiProtocol::open_router) {
      EXPECT_EQ(counter(outcome.key_stats, "failures"), 1U);
    }
  }
}

TEST(GenericPath, EachProtocolsUrl) {
  const Json gemini_reply = Json{
      {"json", {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "hello"}}})}}},
                                             {"finishReason", "STOP"}}})}}}};
  struct Case {
    const char* name;
    ApiProtocol protocol;
    std::string endpoint_suffix;
    std::optional<std::string> api_version;
    std::string route;
    std::string query;
    Json reply;
  };
  const std::vector<Case> cases = {
      {"Azure without an api version", ApiProtocol::azure_open_ai, "/", std::nullopt,
       "POST /openai/deployments/model-x/chat/completions", "api-version=2024-10-21", chat_reply("hello")},
      {"Azure with its own", ApiProtocol::azure_open_ai, "", "2025-04-01",
       "POST /openai/deployments/model-x/chat/completions", "api-version=2025-04-01", chat_reply("hello")},
      {"Google: the key in the query", ApiProtocol::google, "/", std::nullopt,
       "POST /v1beta/models/model-x:generateContent", "key=sk-test-a", gemini_reply},
      {"Vertex", ApiProtocol::vertex_ai, "/v1/projects/p/locations/l", std::nullopt,
       "POST /v1/projects/p/locations/l/publishers/google/models/model-x:generateContent", "", gemini_reply},
      {"a base that ends with the path", ApiProtocol::open_ai_compat, "/v1/chat/completions/", std::nullopt,
       "POST /v1/chat/completions", "", chat_reply("hello")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{c.route, c.reply}});
    ModelSource::RemoteApi source = remote_api(server.https_url() + c.endpoint_suffix, c.protocol, "A");
    source.api_version = c.api_version;
    ModelSchema row = row_of("acme/model", "acme", source);
    row.name = "model-x";
    halyn_core::log::ScopedCapture capture;
    Outcome outcome = run_call(server, Call{row});
    ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
    EXPECT_EQ(outcome.reply->text, "hello");
    Json seen = server.requests(1);
    EXPECT_EQ(seen[0]["query"], c.query);

    // The request's URL reaches the log with no key in it.
    auto logged = capture.sink().find("halyn_inference::remote", "protocol handler request");
    ASSERT_EQ(logged.size(), 1U);
    const std::string url = logged[0].field("url")->get<std::string>();
    EXPECT_EQ(url.find("sk-test-a"), std::string::npos) << url;
    if (c.protocol == ApiProtocol::google) {
      EXPECT_TRUE(url.ends_with("?key=REDACTED")) << url;
    }
    EXPECT_EQ(*logged[0].field("model"), "model-x");
  }
}

// One backend sends a row's requests one after another while what its URL
// and headers are made of changes in between: each request goes out with
// what holds at its time, never with what a request before it was sent with.
TEST(GenericPath, ARowsRequestsFollowItsCredentialAndSource) {
  struct Step {
    const char* name;
    ApiProtocol protocol;
    std::optional<std::string> api_version;  // Azure's
    std::string model;
    std::string openrouter_key;
    std::string path;
    std::string query;
    std::string header;  // the credential's header, with its value
  };
  const std::vector<Step> steps = {
      {"the row's first request", ApiProtocol::open_router, std::nullopt, "model-x", "sk-or-1", "/v1/chat/completions",
       "", "Authorization: Bearer sk-or-1"},
      {"the same again", ApiProtocol::open_router, std::nullopt, "model-x", "sk-or-1", "/v1/chat/completions", "",
       "Authorization: Bearer sk-or-1"},
      {"a renewed key of the same source", ApiProtocol::open_router, std::nullopt, "model-x", "sk-or-2",
       "/v1/chat/completions", "", "Authorization: Bearer sk-or-2"},
      {"another protocol", ApiProtocol::azure_open_ai, "2025-04-01", "model-x", "", "/openai/deployments/model-x/chat/completions",
       "api-version=2025-04-01", "api-key: sk-test-a"},
      {"another API version", ApiProtocol::azure_open_ai, "2025-05-01", "model-x", "",
       "/openai/deployments/model-x/chat/completions", "api-version=2025-05-01", "api-key: sk-test-a"},
      {"another model", ApiProtocol::azure_open_ai, "2025-05-01", "model-y", "",
       "/openai/deployments/model-y/chat/completions", "api-version=2025-05-01", "api-key: sk-test-a"},
  };
  FakeHttp& server = FakeHttp::fresh();
  server.script(Json{{std::string(kChatRoute), chat_reply("hello")},
                     {"POST /openai/deployments/model-x/chat/completions", chat_reply("hello")},
                     {"POST /openai/deployments/model-y/chat/completions", chat_reply("hello")}});
  auto sources = std::make_shared<StandInSources>();
  RemoteBackend backend = backend_over(sources, {{"A", "sk-test-a"}}, client_for(server));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    sources->openrouter = halyn_inference::openrouter::ResolvedCredential{SecretText(step.openrouter_key), {}};
    ModelSource::RemoteApi source = remote_api(server.https_url(), step.protocol, "A");
    source.api_version = step.api_version;
    ModelSchema row = row_of("acme/model", step.protocol == ApiProtocol::open_router ? "openrouter" : "acme", source);
    row.name = step.model;
    Outcome outcome = run_on(backend, server, Call{row, sources});
    ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error().message;
    Json seen = server.requests(static_cast<int>(i + 1));
    ASSERT_EQ(seen.size(), i + 1);
    const Json& request = seen[i];
    EXPECT_EQ(request["path"], step.path);
    EXPECT_EQ(request["query"], step.query);
    std::vector<std::string> credentials;
    for (const Json& header : request["headers"]) {
      const std::string name = header[0].get<std::string>();
      if (name == "Authorization" || name == "api-key") credentials.push_back(name + ": " + header[1].get<std::string>());
    }
    EXPECT_EQ(credentials, std::vector<std::string>{step.header});
  }
}

}  // namespace remote_generic_path_test
