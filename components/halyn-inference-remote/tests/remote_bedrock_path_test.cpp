// The Bedrock path against the scripted HTTPS server, which stands in for the
// regional runtime host: what the host receives (signed headers, the session
// token, a single host), the checks that come before anything is signed or
// sent (credentials first, then the region), the head's time limit and the
// failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "isolated_secret_lookup.hpp"
#include "remote_test_support.hpp"
#include "run_awaitable.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace remote_bedrock_path_test {

using halyn_core::json::Json;
using halyn_inference::protocol::ApiResponse;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using namespace remote_test_support;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

constexpr std::string_view kRoute = "POST /model/anthropic.claude-v2/converse";
constexpr std::string_view kRegionText = "inference failed: Bedrock model endpoint must be the AWS region (e.g. \"us-east-1\")";

Json converse_reply() {
  return Json{{"json",
               {{"output", {{"message", {{"content", Json::array({{{"text", "hi from bedrock"}}})}, {"role", "assistant"}}}}},
                {"stopReason", "end_turn"},
                {"usage", {{"inputTokens", 3}, {"outputTokens", 4}, {"totalTokens", 7}}}}}};
}

halyn_core::Result<ApiResponse, InferenceError> run_bedrock(const FakeHttp& server, std::string region) {
  halyn_http::HttpClientOptions options;
  halyn_inference::remote::remote_backend_settings(options);
  options.ca_bundle = server.ca_bundle();
  RemoteBackend::Options backend_options;
  backend_options.client = std::make_shared<halyn_http::HttpClient>(options);
  backend_options.sources = std::make_shared<StandInSources>();
  backend_options.key_pool = std::make_shared<halyn_inference::key_pool::KeyPool>(
      [](std::string_view) { return std::optional<SecretText>(SecretText("pooled")); });
  backend_options.bedrock_runtime_host = server.https_url().substr(std::string_view("https://").size());
  RemoteBackend backend(std::move(backend_options));

  ModelSchema row = row_of("bedrock/claude", "aws", remote_api(std::move(region), ApiProtocol::bedrock, "A"));
  row.name = "anthropic.claude-v2";
  GenerateRequest request;
  request.prompt = "hello";
  auto prepared = halyn_inference::remote::prepare_request(backend, row, request);
  if (!prepared) return std::unexpected(prepared.error());
  return inference_tests::run_awaitable(halyn_inference::remote::execute_prepared(std::move(*prepared), row, nullptr));
}

std::vector<std::string> header_names(const Json& request) {
  std::vector<std::string> names;
  for (const Json& header : request["headers"]) names.push_back(halyn_core::to_lowercase(header[0].get<std::string>()));
  return names;
}

std::size_t count_of(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count(names, name));
}

TEST(BedrockPath, TheHostReceivesTheSignedHeadersAndOneHost) {
  inference_tests::IsolatedSecretLookup lookup;
  ScopedEnv access{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", "secret-key"};
  for (const char* token : {static_cast<const char*>(nullptr), "session-token"}) {
    SCOPED_TRACE(token ? token : "no session token");
    ScopedEnv session{"AWS_SESSION_TOKEN", token};
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{std::string(kRoute), converse_reply()}});
    auto reply = run_bedrock(server, "us-east-1");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->text, "hi from bedrock");

    Json seen = server.requests(1);
    ASSERT_EQ(seen.size(), 1U);
    const std::vector<std::string> names = header_names(seen[0]);
    EXPECT_EQ(count_of(names, "host"), 1U);
    EXPECT_EQ(count_of(names, "x-amz-date"), 1U);
    EXPECT_EQ(count_of(names, "authorization"), 1U);
    EXPECT_EQ(count_of(names, "x-amz-security-token"), token ? 1U : 0U);
    for (const Json& header : seen[0]["headers"]) {
      if (halyn_core::to_lowercase(header[0].get<std::string>()) == "authorization") {
        const std::string value = header[1].get<std::string>();
        EXPECT_TRUE(value.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")) << value;
        EXPECT_NE(value.find("/us-east-1/bedrock/aws4_request"), std::string::npos) << value;
      }
    }
    // The compact Converse body.
    const std::string body = seen[0]["body"].get<std::string>();
    auto parsed = halyn_core::json::read<Json>(body);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(halyn_core::json::write(*parsed), body);
  }
}

TEST(BedrockPath, CredentialsThenTheRegionAreCheckedBeforeAnythingIsSent) {
  inference_tests::IsolatedSecretLookup lookup;
  struct Case {
    const char* name;
    const char* access;
    std::string region;
    std::string error;
  };
  const std::string no_credentials =
      "inference failed: Bedrock requires AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (plus "
      "AWS_SESSION_TOKEN for temporary credentials)";
  const std::vector<Case> cases = {
      {"no credentials: read before the blank region", nullptr, "   ", no_credentials},
      {"a blank region", "AKIDEXAMPLE", "   ", std::string(kRegionText)},
      {"a region that would redirect the signed request", "AKIDEXAMPLE", "us-east-1.evil.example",
       std::string(kRegionText)},
      {"a region with a path in it", "AKIDEXAMPLE", "us-east-1/x", std::string(kRegionText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.access == nullptr && !kCheckingBuild) continue;  // the system store might hold anything
    ScopedEnv access{"AWS_ACCESS_KEY_ID", c.access};
    ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", "secret-key"};
    FakeHttp& server = FakeHttp::fresh();
    auto reply = run_bedrock(server, c.region);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.error);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(BedrockPath, ASilentHeadAndAFailureStatus) {
  inference_tests::IsolatedSecretLookup lookup;
  ScopedEnv access{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", "secret-key"};
  halyn_inference::remote::ScopedTimeScale scale(1000);
  struct Case {
    Json reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"hang", true}}, "inference failed: Bedrock request timed out after 300s"},
      {Json{{"status", 400}, {"body", "ValidationException"}},
       "inference failed: Bedrock returned 400 Bad Request: ValidationException"},
      {Json{{"status", 503}, {"body", "busy"}}, "inference failed: Bedrock returned 503 Service Unavailable: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeHttp& server = FakeHttp::fresh();
    server.script(Json{{std::string(kRoute), c.reply}});
    auto reply = run_bedrock(server, "us-east-1");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.error);
    // No retries on this path.
    EXPECT_EQ(server.requests(1).size(), 1U);
  }
}

TEST(BedrockPath, AReplyPastItsCapFailsNamingTheCap) {
  inference_tests::IsolatedSecretLookup lookup;
  ScopedEnv access{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", "secret-key"};
  // The cap lowered for the test: the body past it need not be large.
  halyn_inference::reply_caps::ScopedReplyCapLimit limit(1 << 20);
  FakeHttp& server = FakeHttp::fresh();
  server.script(Json{{std::string(kRoute), {{"generate", {{"size", 8 << 20}, {"chunked", true}}}}}});
  auto reply = run_bedrock(server, "us-east-1");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: read Bedrock body: response body from " + server.https_url() +
                                       "/model/anthropic.claude-v2/converse is over the cap of 1048576 bytes");
  EXPECT_EQ(server.requests(1).size(), 1U);
}

}  // namespace remote_bedrock_path_test
