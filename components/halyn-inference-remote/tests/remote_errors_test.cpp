// The texts remote requests fail with: the redacted cause chain of a
// transport error and the builders of the OpenRouter, structured-output,
// gateway and phase errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/remote/errors.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace remote_errors_test {

using halyn_inference::InferenceError;
using halyn_inference::remote::error_chain;
using halyn_inference::schema::ApiProtocol;
using namespace std::chrono_literals;

TEST(ErrorChain, RedactsCredentialsJoinsCausesAndCapsTheLength) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> causes;
    std::string chain;
  };
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("cause " + std::to_string(i));
  // 511 ASCII bytes, then "é" (two bytes) across byte 512, then more.
  const std::string long_text = std::string(511, 'a') + "\xc3\xa9" + std::string(87, 'b');
  const Case cases[] = {
      {"user information and a key",
       "error sending request for url (https://user:pw@host/x?key=AIza123&alt=sse)",
       {},
       "error sending request for url (https://REDACTED@host/x?key=REDACTED&alt=sse)"},
      {"two @ in the authority", "GET https://a@b:c@host.example/p failed", {},
       "GET https://REDACTED@host.example/p failed"},
      {"an authority without user information", "see https://host.example/p?q=1", {},
       "see https://host.example/p?q=1"},
      {"upper-case name keeps its case", "https://h/x?KEY=secret&b=2", {}, "https://h/x?KEY=REDACTED&b=2"},
      {"a name that only ends in a key name", "https://h/x?monkey=1&donkey=2", {}, "https://h/x?monkey=1&donkey=2"},
      {"sig and signature", "https://h/x?sig=abc&signature=def&x=1", {},
       "https://h/x?sig=REDACTED&signature=REDACTED&x=1"},
      {"a value ending at a parenthesis", "(https://h/x?token=abc)", {}, "(https://h/x?token=REDACTED)"},
      {"a value ending at white space", "https://h/x?password=abc def", {}, "https://h/x?password=REDACTED def"},
      {"key at position 0", "key=x", {}, "key=REDACTED"},
      {"every key-like name", "?api_key=1&apikey=2&access_token=3&secret=4", {},
       "?api_key=REDACTED&apikey=REDACTED&access_token=REDACTED&secret=REDACTED"},
      {"causes are joined", "outer", {"middle", "inner"}, "outer: middle: inner"},
      {"a cause the chain ends with is left out", "couldn't connect: refused", {"refused", "refused", "deeper"},
       "couldn't connect: refused: deeper"},
      {"ten causes", "top", ten,
       "top: cause 0: cause 1: cause 2: cause 3: cause 4: cause 5: cause 6: cause 7: ..."},
      {"an empty chain", "", {}, ""},
      {"600 bytes with a character across byte 512", long_text, {}, std::string(511, 'a') + "... (truncated)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_chain(c.text, c.causes), c.chain) << c.name;
}

TEST(ErrorChain, AnHttpErrorIsWrittenWithItsCauses) {
  halyn_http::HttpError error(halyn_http::HttpErrc::connect_failed,
                              "couldn't connect to https://u:p@h/x: Failed to connect: Couldn't connect to server");
  error.causes = {"Failed to connect: Couldn't connect to server", "Couldn't connect to server"};
  EXPECT_EQ(error_chain(error), "couldn't connect to https://REDACTED@h/x: Failed to connect: Couldn't connect to server");
}

TEST(OpenRouterHttpError, RetiredModelsAndOtherStatuses) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::string gone = "inference failed: OpenRouter model 'm' is no longer available on OpenRouter";
  const Case cases[] = {
      {404, "", gone},
      {400, R"({"error": {"message": "No Endpoints Found for m"}})", gone},
      {400, R"({"error": {"message": "MODEL NOT FOUND"}})", gone},
      {400, R"({"error": {"message": "This model is DEPRECATED"}})", gone},
      {400, R"({"error": {"message": "Ungültiges Modell does not exist"}})", gone},
      {400, R"({"error": {"message": "bad temperature"}})",
       "inference failed: OpenRouter request failed with HTTP 400 Bad Request"},
      {400, "not json no endpoints found", "inference failed: OpenRouter request failed with HTTP 400 Bad Request"},
      {400, R"({"error": {"message": 7}})", "inference failed: OpenRouter request failed with HTTP 400 Bad Request"},
      {500, R"({"error": {"message": "no endpoints found"}})",
       "inference failed: OpenRouter request failed with HTTP 500 Internal Server Error"},
      {529, "", "inference failed: OpenRouter request failed with HTTP 529 <unknown status code>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_inference::remote::openrouter_http_error(c.status, c.body, "m").message, c.message)
        << c.status << " " << c.body;
  }
}

TEST(GatewayUnconfiguredDetail, OnlyA5xxNotConfiguredCodeGivesADetail) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> detail;
  };
  const std::string blank_message = R"({"error": {"code": "upstream_not_configured", "message": "   "}})";
  const Case cases[] = {
      {503, blank_message, "upstream_not_configured"},
      {503, R"({"error": {"code": "upstream_not_configured", "message": "  no OpenRouter key  "}})",
       "no OpenRouter key"},
      {400, blank_message, std::nullopt},
      {503, R"({"error": {"code": "_not_configured"}})", "_not_configured"},
      {503, R"({"error": {"code": "not_configured"}})", std::nullopt},
      {503, R"({"error": {"code": "upstream_not_configured_yet"}})", std::nullopt},
      {500, blank_message, "upstream_not_configured"},
      {599, blank_message, "upstream_not_configured"},
      {600, blank_message, std::nullopt},
      {503, "not json", std::nullopt},
      {503, R"({"error": "upstream_not_configured"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_inference::remote::gateway_unconfigured_detail(c.status, c.body), c.detail)
        << c.status << " " << c.body;
  }
}

TEST(GatewayUnconfiguredError, LabelsTheModelAndNotesOnlyForAnUnboundAlias) {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  struct Case {
    std::string model;
    bool may_note;
    std::string message;
    bool noted;
  };
  const Case cases[] = {
      {"ostrel/openrouter/open-fast", false,
       "ostrel gateway has no upstream configured for 'ostrel/openrouter/' (HTTP 503): d", false},
      {"ostrel/custom", true, "ostrel gateway has no upstream configured for 'ostrel/' (HTTP 503): d", false},
      {"ostrel/openrouter/open-fast", true,
       "ostrel gateway has no upstream configured for 'ostrel/openrouter/' (HTTP 503): d", true},
  };
  halyn_inference::openrouter::clear_gateway_unconfigured();
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_inference::remote::gateway_unconfigured_error(503, "d", c.model, c.may_note).message, c.message);
    EXPECT_EQ(halyn_inference::openrouter::gateway_unconfigured(), c.noted) << c.model << " " << c.may_note;
  }
  halyn_inference::openrouter::clear_gateway_unconfigured();
}

TEST(PhaseCutError, ABudgetRunOutIsRetriedAndTheCallersDeadlineIsNot) {
  const auto start = std::chrono::steady_clock::time_point(100s);
  auto own = halyn_inference::remote::phase_cut_error(halyn_inference::remote::PhaseCut::without_deadline, 0, start,
                                                      "response body read", start + 300s);
  EXPECT_TRUE(own.retryable);
  EXPECT_EQ(own.error.message, "inference failed: response body read timed out after 300s (no caller deadline armed)");
  auto callers = halyn_inference::remote::phase_cut_error(halyn_inference::remote::PhaseCut::deadline, 10000, start,
                                                          "provider request", start + 2500ms + 400us);
  EXPECT_FALSE(callers.retryable);
  EXPECT_EQ(callers.error.message,
            "deadline exceeded: the caller's 10000 ms infer deadline elapsed after 2500 ms; last attempt: provider "
            "request was still in flight when the deadline elapsed");
}

TEST(IsAuthRejection, AnExpiredSignInOrA401Or403Text) {
  struct Case {
    InferenceError error;
    bool rejection;
  };
  const Case cases[] = {
      {InferenceError::account_rejected("openrouter", 402, "insufficient credit"), false},
      {InferenceError::account_rejected("ostrel", 403, "forbidden"), true},
      {InferenceError::inference_failed("ostrel managed inference failed with HTTP 401 Unauthorized"), true},
      {InferenceError::inference_failed("upstream said HTTP 403"), true},
      {InferenceError::no_credential("ostrel", "m", "expired", halyn_inference::CredentialGap::login_expired()), true},
      {InferenceError::no_credential("ostrel", "m", "none", halyn_inference::CredentialGap::login_absent()), false},
      {InferenceError::inference_failed("HTTP 500 Internal Server Error"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(halyn_inference::remote::is_auth_rejection(c.error), c.rejection) << c.error.message;
}

TEST(ResponseFormatRejection, OnlyAFormatTheHandlerCannotEnforceIsRefused) {
  using halyn_inference::tasks::generate::ResponseFormat;
  const auto& openai = halyn_inference::protocol::handler_for(ApiProtocol::open_ai_compat);
  ASSERT_TRUE(openai.supports_response_format());
  EXPECT_FALSE(halyn_inference::remote::response_format_rejection(openai, ResponseFormat::JsonObject{}));
  const halyn_inference::protocol::ProtocolHandler* refusing = nullptr;
  for (auto protocol : {ApiProtocol::anthropic, ApiProtocol::google, ApiProtocol::vertex_ai, ApiProtocol::bedrock}) {
    if (!halyn_inference::protocol::handler_for(protocol).supports_response_format()) {
      refusing = &halyn_inference::protocol::handler_for(protocol);
    }
  }
  if (refusing == nullptr) GTEST_SKIP() << "every handler enforces formats";
  EXPECT_FALSE(halyn_inference::remote::response_format_rejection(*refusing, std::nullopt));
  auto json_object = halyn_inference::remote::response_format_rejection(*refusing, ResponseFormat::JsonObject{});
  ASSERT_TRUE(json_object);
  EXPECT_EQ(json_object->message,
            "mode structured-output-json not implemented on backend " + std::string(refusing->protocol_name()) +
                ": this provider is not wired for a provider-enforced response_format under HALYN's pinned API "
                "version; supply a tool whose input schema is your schema plus a forcing tool_choice");
  auto schema = halyn_inference::remote::response_format_rejection(*refusing, ResponseFormat::JsonSchema{});
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->mode, "structured-output-json-schema");
}

}  // namespace remote_errors_test
