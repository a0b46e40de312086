// One remote request end to end: the authority before every refusal, the
// path by the row's source, and the trace span of the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "remote_test_support.hpp"
#include "run_awaitable.hpp"

namespace remote_request_execution_test {

using halyn_inference::remote::execute_prepared;
using halyn_inference::remote::prepare_request;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_inference::tasks::generate::ResponseFormat;
using halyn_core::json::Json;
using namespace remote_test_support;

constexpr std::string_view kTarget = "halyn_inference::remote";

ModelSchema proprietary_row(std::string id, std::string provider, ProprietaryAuth auth,
                            halyn_inference::schema::ProprietaryWire wire) {
  ModelSource::Proprietary source = proprietary(provider, std::move(auth));
  source.protocol.wire = wire;
  return row_of(std::move(id), std::move(provider), std::move(source));
}

halyn_core::Result<halyn_inference::protocol::ApiResponse, InferenceError> run_request(
    const RemoteBackend& backend, const ModelSchema& row, const GenerateRequest& request) {
  auto prepared = prepare_request(backend, row, request);
  if (!prepared) return std::unexpected(prepared.error());
  return inference_tests::run_awaitable(execute_prepared(std::move(*prepared), row, nullptr));
}

TEST(ExecuteRequest, TheAuthorityComesFirstThenTheRefusalsOfThePath) {
  using halyn_inference::schema::ProprietaryWire;
  const ModelSchema tarvic =
      proprietary_row("ostrel/decide", "ostrel", ProprietaryAuth::ApiKeyEnv{"DECIDE_KEY"}, ProprietaryWire::tarvic);
  const ModelSchema managed =
      proprietary_row("ostrel/chat", "ostrel", ProprietaryAuth::ApiKeyEnv{"CHAT_KEY"}, ProprietaryWire::responses);
  const ModelSchema codex = proprietary_row("openai-codex/gpt", "openai-codex", ProprietaryAuth::ChatGptSubscription{},
                                            ProprietaryWire::responses);
  struct Case {
    const char* name;
    const ModelSchema* row;
    bool with_key;
    bool with_format;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"decision row without its credential", &tarvic, false, false,
       "no credential for proprietary provider 'ostrel' (model ostrel/decide): set $DECIDE_KEY for provider 'ostrel'"},
      {"decision row asked to generate", &tarvic, true, false,
       "mode generate not implemented on backend ostrel-tarvic: a Tarvic model returns typed decisions, not text; use "
       "classify"},
      {"managed inference with a response format", &managed, true, true,
       "mode structured-output not implemented on backend ostrel-inference: the Ostrel inference endpoint does not "
       "accept a response_format / JSON schema yet \u2014 route structured-output requests to a model that supports "
       "it"},
      {"subscription backend with a response format", &codex, true, true,
       "mode structured-output not implemented on backend openai-codex: the ChatGPT Codex backend request path does "
       "not send a response_format yet; route structured-output requests to another model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sources = std::make_shared<StandInSources>();
    if (c.with_key) sources->named = {{"DECIDE_KEY", "k1"}, {"CHAT_KEY", "k2"}};
    GenerateRequest request;
    request.prompt = "decide";
    if (c.with_format) request.response_format = ResponseFormat(ResponseFormat::JsonObject{});
    auto reply = run_request(backend_over(sources), *c.row, request);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.error);
  }
}

TEST(ExecuteRequest, TheSpanNamesTheProviderOnlyOnceTheAuthorityIsKnown) {
  using halyn_inference::schema::ProprietaryWire;
  ModelSchema tarvic =
      proprietary_row("ostrel/decide", "ostrel", ProprietaryAuth::ApiKeyEnv{"DECIDE_KEY"}, ProprietaryWire::tarvic);
  tarvic.name = "Decider";
  GenerateRequest request;
  request.prompt = "decide";
  struct Case {
    bool with_key;
    const char* provider_name;
  };
  for (const Case& c : {Case{false, ""}, Case{true, "openai"}}) {
    SCOPED_TRACE(c.with_key);
    halyn_core::log::ScopedCapture capture;
    auto sources = std::make_shared<StandInSources>();
    if (c.with_key) sources->named = {{"DECIDE_KEY", "k1"}};
    EXPECT_FALSE(run_request(backend_over(sources), tarvic, request).has_value());
    auto spans = capture.sink().find_spans(kTarget, "inference.remote_call");
    ASSERT_EQ(spans.size(), 1U);
    EXPECT_EQ(spans[0].level, halyn_core::log::Level::info);
    EXPECT_EQ(*spans[0].field("model"), "Decider");
    EXPECT_EQ(*spans[0].field("gen_ai.request.model"), "Decider");
    EXPECT_EQ(*spans[0].field("provider"), "ostrel");
    EXPECT_EQ(*spans[0].field("gen_ai.operation.name"), "chat");
    EXPECT_EQ(*spans[0].field("gen_ai.provider.name"), c.provider_name);
    EXPECT_EQ(*spans[0].field("gen_ai.system"), c.provider_name);
  }
}

namespace read = halyn_auth::credential_read;

std::string bearer_of(const Json& request) {
  for (const Json& header : request["headers"]) {
    if (header[0] == "Authorization") return header[1].get<std::string>();
  }
  return "";
}

std::string completed_stream(std::string text) {
  return "event: response.output_text.delta\ndata: {\"delta\":\"" + text +
         "\"}\n\nevent: response.completed\ndata: {\"response\":{\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n";
}

TEST(ManagedPath, OneRenewalAndOneRepeatAfterTheMakerRefusesTheCredential) {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  constexpr std::string_view kChat = "POST /api/v1/orgs/org-1/inference/responses";
  const Json stream_ok = Json{{"headers", {{"Content-Type", "text/event-stream"}}}, {"body", completed_stream("hi")}};
  struct Case {
    const char* name;
    Json chat_replies;
    read::CredentialReadResult renewal;
    std::optional<std::string> error;  // none: the reply "hi"
    std::vector<std::string> bearers;  // of the chat requests, in order
  };
  const std::vector<Case> cases = {
      {"401, renewed, 401: the second refusal as it came", Json::array({Json{{"status", 401}, {"body", "first"}},
                                                                          Json{{"status", 401}, {"body", "second"}}}),
       read::CredentialReadCompletion(read::Resolved{credential("", "renewed")}),
       "inference failed: Ostrel chat failed: HTTP 401 Unauthorized: second", {"Bearer original", "Bearer renewed"}},
      {"401, renewed, then a reply", Json::array({Json{{"status", 401}, {"body", "no"}}, stream_ok}),
       read::CredentialReadCompletion(read::Resolved{credential("", "renewed")}), std::nullopt,
       {"Bearer original", "Bearer renewed"}},
      {"401 and a renewal that finds no sign-in: no repeat", Json::array({Json{{"status", 401}, {"body", "no"}}}),
       read::CredentialReadCompletion(read::SignedOut{}),
       "no credential for proprietary provider 'ostrel' (model ostrel/chat): no account is signed in. Run `halyn auth "
       "login`",
       {"Bearer original"}},
      {"another failure is no rejection: no renewal", Json::array({Json{{"status", 500}, {"body", "down"}}}),
       read::CredentialReadCompletion(read::Resolved{credential("", "renewed")}),
       "inference failed: Ostrel chat failed: HTTP 500 Internal Server Error: down", {"Bearer original"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halyn_inference::ostrel_credential::clear_credential_rejected();
    halyn_testing::FakeHttp& server = halyn_testing::FakeHttp::fresh();
    server.script(Json{{"GET /api/v1/organizations/me", Json{{"json", {{"organizationId", "org-1"}}}}},
                       {"GET /connect/session", Json{{"status", 500}}},
                       {std::string(kChat), c.chat_replies}});
    halyn_http::HttpClientOptions options;
    halyn_inference::remote::remote_backend_settings(options);
    options.ca_bundle = server.ca_bundle();
    auto sources = std::make_shared<StandInSources>();
    sources->named = {{"CHAT_KEY", "original"}};
    auto renewal = c.renewal;
    if (auto* completion = renewal ? &*renewal : nullptr) {
      if (auto* resolved = std::get_if<read::Resolved>(completion)) resolved->credential.api_base = server.https_url();
    }
    sources->renewal = renewal;
    RemoteBackend backend = backend_over(sources, {}, std::make_shared<halyn_http::HttpClient>(options));
    ModelSource::Proprietary source = proprietary("ostrel", ProprietaryAuth::ApiKeyEnv{"CHAT_KEY"}, server.https_url());
    const ModelSchema row = row_of("ostrel/chat", "ostrel", source);
    GenerateRequest request;
    request.prompt = "hello";
    auto reply = run_request(backend, row, request);
    if (c.error) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, *c.error);
    } else {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->text, "hi");
    }
    std::vector<std::string> bearers;
    for (const Json& seen : server.requests()) {
      if (seen["path"] == "/api/v1/orgs/org-1/inference/responses") bearers.push_back(bearer_of(seen));
    }
    EXPECT_EQ(bearers, c.bearers);
  }
  halyn_inference::ostrel_credential::clear_credential_rejected();
}

}  // namespace remote_request_execution_test
