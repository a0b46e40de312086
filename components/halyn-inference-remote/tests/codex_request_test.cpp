// The subscription coding-agent backend's request: the URL and body it
// builds, and whole calls against the scripted HTTPS server with a stand-in
// credential store (its expiry, its sign-in mark, the outcome of each
// renewal), the retry observer and the test time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"
#include "halyn/inference/remote/codex_sign_in.hpp"
#include "halyn/inference/remote/codex.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "run_awaitable.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace codex_request_test {

namespace asio = boost::asio;
using halyn_auth::codex::CodexAccess;
using halyn_auth::codex::CodexCredential;
using halyn_auth::codex::CodexErrc;
using halyn_auth::codex::CodexError;
using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_inference::InferenceErrc;
using halyn_inference::InferenceError;
using halyn_inference::protocol::ApiRequest;
using halyn_inference::remote::InferenceRetryProgress;
using halyn_inference::remote::RemoteBackend;
using halyn_inference::remote::ScopedTimeScale;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_inference::stream::AccumulatedReplyWithItems;
namespace codex = halyn_inference::remote::codex;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kRoute = "POST /backend-api/codex/responses";

ModelSchema codex_row(std::string id, std::string name = "row-name", std::string chat_path = "/codex/responses") {
  ModelSchema row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.provider = "openai-codex";
  ModelSource::Proprietary source;
  source.provider = "openai-codex";
  source.auth = ProprietaryAuth::ChatGptSubscription{};
  source.protocol.chat_path = std::move(chat_path);
  source.protocol.streaming = true;
  row.source = std::move(source);
  return row;
}

ApiRequest user_request(std::string text = "hello") {
  ApiRequest request;
  request.messages.push_back(Json{{"role", "user"}, {"content", std::move(text)}});
  return request;
}

CodexCredential credential(std::string access, std::uint64_t expires_at, bool needs_sign_in = false) {
  CodexCredential c;
  c.access_token = SecretText(std::move(access));
  c.refresh_token = SecretText("refresh-1");
  c.expires_at = expires_at;
  c.account_id = "acct-1";
  c.needs_sign_in = needs_sign_in;
  return c;
}

// An event-stream body of (event, data) pairs.
std::string sse(std::vector<std::pair<std::string, std::string>> events) {
  std::string out;
  for (const auto& [name, data] : events) out += "event: " + name + "\ndata: " + data + "\n\n";
  return out;
}

std::string text_stream(std::string_view text) {
  return sse({{"response.output_text.delta", halyn_core::json::write(Json{{"delta", text}})},
              {"response.completed", R"({"response":{"usage":{"input_tokens":3,"output_tokens":1}}})"}});
}

Json stream_reply(std::string body) {
  return Json{{"headers", Json{{"content-type", "text/event-stream"}}}, {"body", std::move(body)}};
}

Json status_reply(int status, std::string body = "{}") { return Json{{"status", status}, {"body", std::move(body)}}; }

// The credential store and the provider's renewal, as a test tells them.
// A renewal with nothing scripted rotates the token ("renewed-N") and saves
// it with an hour to live; a scripted outcome is answered and saves nothing.
class CredentialDouble final : public codex::CodexCredentialSource {
 public:
  std::optional<CodexCredential> stored;
  bool load_fails = false;
  std::deque<halyn_core::Result<std::optional<CodexAccess>, CodexError>> scripted_renewals;
  int loads = 0;
  int renewals = 0;
  std::vector<bool> keep_flags;
  std::vector<std::string> issuers;
  // A renewal waits until `now()` was called this often (a second call has
  // begun its acquisition); 0: no wait.
  int renewal_waits_for_now_calls = 0;
  std::uint64_t now_value = kNow;

  std::uint64_t now() override {
    ++now_calls_;
    if (gate_ != nullptr && now_calls_ >= renewal_waits_for_now_calls) gate_->cancel();
    return now_value;
  }

  asio::awaitable<halyn_core::Result<std::optional<CodexCredential>, CodexError>> load() override {
    ++loads;
    if (load_fails) co_return halyn_core::fail(CodexErrc::secret_store, "store is gone");
    co_return stored;
  }

  asio::awaitable<halyn_core::Result<std::optional<CodexAccess>, CodexError>> refresh(
      std::string issuer, CodexCredential current, std::uint64_t now, bool keep_current_when_unexpired) override {
    ++renewals;
    keep_flags.push_back(keep_current_when_unexpired);
    issuers.push_back(std::move(issuer));
    if (renewal_waits_for_now_calls > 0 && now_calls_ < renewal_waits_for_now_calls) {
      // A safety net only: the other call's `now()` opens it.
      asio::steady_timer gate(co_await asio::this_coro::executor, 60s);
      gate_ = &gate;
      co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      gate_ = nullptr;
    }
    if (!scripted_renewals.empty()) {
      auto outcome = std::move(scripted_renewals.front());
      scripted_renewals.pop_front();
      co_return outcome;
    }
    CodexCredential renewed = std::move(current);
    renewed.access_token = SecretText("renewed-" + std::to_string(renewals));
    renewed.expires_at = now + 3600;
    stored = renewed;
    co_return CodexAccess{renewed.access_token, renewed.account_id};
  }

 private:
  int now_calls_ = 0;
  asio::steady_timer* gate_ = nullptr;
};

// Checks the failure text when `error` is given; otherwise that the call
// succeeded, answering whether the caller may look at the reply.
bool succeeded_unless(const halyn_core::Result<AccumulatedReplyWithItems, InferenceError>& reply,
                      const std::optional<std::string>& error) {
  if (error) {
    EXPECT_FALSE(reply.has_value());
    if (!reply) {
      EXPECT_EQ(reply.error().message, *error);
    }
    return false;
  }
  EXPECT_TRUE(reply.has_value()) << (reply ? std::string() : reply.error().message);
  return reply.has_value();
}

class CodexCall : public ::testing::Test {
 protected:
  CodexCall() : server_(halyn_testing::FakeHttp::fresh()) {}

  void SetUp() override {
    halyn_http::HttpClientOptions options;
    halyn_inference::remote::remote_backend_settings(options);
    options.ca_bundle = server_.ca_bundle();
    auto client = halyn_http::HttpClient::build(std::move(options));
    ASSERT_TRUE(client.has_value()) << client.error().message;
    backend_ = std::make_unique<RemoteBackend>(RemoteBackend::Options{.client = *client});
    credentials_ = std::make_shared<CredentialDouble>();
    credentials_->stored = credential("access-1", kNow + 3600);
  }

  std::string base() const { return server_.https_url() + "/backend-api"; }

  void script(Json replies) const { server_.script(Json{{std::string(kRoute), std::move(replies)}}); }

  asio::awaitable<halyn_core::Result<AccumulatedReplyWithItems, InferenceError>> call(
      ModelSchema row = codex_row("openai-codex/gpt-5"), ApiRequest request = user_request()) {
    codex::CodexOptions options;
    options.oauth_issuer = "https://issuer.test";
    options.credentials = credentials_;
    co_return co_await codex::codex_request(*backend_, std::move(options), std::move(row), base(), std::move(request),
                                            [this](const InferenceRetryProgress& p) { progress_.push_back(p); });
  }

  halyn_core::Result<AccumulatedReplyWithItems, InferenceError> run() { return inference_tests::run_awaitable(call()); }

  // The requests the server received, waiting for `count` of them.
  Json requests(int count) const { return server_.requests(count); }

  static std::optional<std::string> header(const Json& request, std::string_view name) {
    for (const Json& pair : request["headers"]) {
      if (halyn_core::to_lowercase(pair[0].get<std::string>()) == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  halyn_testing::FakeHttp& server_;
  std::unique_ptr<RemoteBackend> backend_;
  std::shared_ptr<CredentialDouble> credentials_;
  std::vector<InferenceRetryProgress> progress_;
};

// --- The request ----------------------------------------------------------

TEST(CodexRequestBody, TheModelNameAndItsEffortComeFromTheRowIdOrName) {
  struct Case {
    std::string id;
    std::string name;
    std::string model;
    std::optional<std::string> effort;
  };
  const Case cases[] = {
      {"openai-codex/gpt-5:high", "n", "gpt-5", "high"},
      {"openai-codex/gpt-5:low", "n", "gpt-5", "low"},
      {"openai-codex/gpt-5:medium", "n", "gpt-5", "medium"},
      {"openai-codex/gpt-5:xhigh", "n", "gpt-5", "xhigh"},
      {"openai-codex/gpt-5:minimal", "n", "gpt-5", "minimal"},
      {"openai-codex/gpt-5:latest", "n", "gpt-5", std::nullopt},
      {"openai-codex/gpt-5:fast", "n", "gpt-5:fast", std::nullopt},
      {"openai-codex/gpt-5:HIGH", "n", "gpt-5:HIGH", std::nullopt},
      {"openai-codex/a:b:high", "n", "a:b", "high"},
      {"openai-codex/", "row-name", "", std::nullopt},
      {"other/gpt-5:high", "plain:high", "plain", "high"},
      {"openai-codex", "row-name", "row-name", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto built = codex::codex_url_and_body(codex_row(c.id, c.name), "", user_request());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->body["model"], c.model);
    if (c.effort) {
      EXPECT_EQ(halyn_core::json::write(built->body["reasoning"]),
                halyn_core::json::write(Json{{"effort", *c.effort}, {"summary", "auto"}}));
    } else {
      EXPECT_FALSE(built->body.contains("reasoning"));
    }
  }
}

TEST(CodexRequestBody, ItsMembersAreWrittenInByteOrder) {
  ApiRequest request = user_request("hi");
  request.system = "  Be brief.  ";
  request.parallel_tool_calls = false;
  request.tools = std::vector<Json>{Json{{"type", "function"}, {"name", "lookup"}}};
  request.tool_choice = "lookup";
  auto built = codex::codex_url_and_body(codex_row("openai-codex/gpt-5:high"), "", request);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(halyn_core::json::write(built->body),
            R"({"include":["reasoning.encrypted_content"],)"
            R"("input":[{"content":"hi","role":"user"}],)"
            R"("instructions":"Be brief.","model":"gpt-5","parallel_tool_calls":false,)"
            R"("reasoning":{"effort":"high","summary":"auto"},"store":false,"stream":true,)"
            R"("tool_choice":{"name":"lookup","type":"function"},)"
            R"("tools":[{"name":"lookup","type":"function"}]})");
}

TEST(CodexRequestBody, InstructionsAndToolsFollowTheRequest) {
  struct Case {
    std::string label;
    std::optional<std::string> system;
    std::optional<std::vector<Json>> tools;
    std::optional<std::string> tool_choice;
    std::string instructions;
    std::optional<std::string> sent_choice;  // compact JSON; none: not sent
    bool tools_sent;
  };
  const std::vector<Json> one_tool{Json{{"name", "t"}}};
  const Case cases[] = {
      {"no system", std::nullopt, std::nullopt, std::nullopt, "You are a helpful assistant.", std::nullopt, false},
      {"blank system", " \n\t", std::nullopt, std::nullopt, "You are a helpful assistant.", std::nullopt, false},
      {"choice without tools", "s", std::nullopt, "auto", "s", std::nullopt, false},
      {"choice with empty tools", "s", std::vector<Json>{}, "auto", "s", std::nullopt, false},
      {"auto", "s", one_tool, "auto", "s", R"("auto")", true},
      {"none", "s", one_tool, "none", "s", R"("none")", true},
      {"required", "s", one_tool, "required", "s", R"("required")", true},
      {"named", "s", one_tool, "t", "s", R"({"name":"t","type":"function"})", true},
      {"tools without choice", "s", one_tool, std::nullopt, "s", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ApiRequest request = user_request();
    request.system = c.system;
    request.tools = c.tools;
    request.tool_choice = c.tool_choice;
    auto built = codex::codex_url_and_body(codex_row("openai-codex/m"), "", request);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->body["instructions"], c.instructions);
    EXPECT_EQ(built->body.contains("tools"), c.tools_sent);
    if (c.sent_choice) {
      EXPECT_EQ(halyn_core::json::write(built->body["tool_choice"]), *c.sent_choice);
    } else {
      EXPECT_FALSE(built->body.contains("tool_choice"));
    }
    EXPECT_FALSE(built->body.contains("parallel_tool_calls"));
  }
}

TEST(CodexRequestBody, TheUrlJoinsBaseAndPathWithOneSlash) {
  struct Case {
    std::string endpoint;
    std::string chat_path;
    std::string url;
  };
  const Case cases[] = {
      {"https://x.test/api", "/codex/responses", "https://x.test/api/codex/responses"},
      {"  https://x.test/api//  ", "//codex/responses", "https://x.test/api/codex/responses"},
      {"https://x.test/api", "", "https://x.test/api/codex/responses"},
      {"https://x.test", "v2/go", "https://x.test/v2/go"},
      {"   ", "/codex/responses", "https://default.test/backend-api/codex/responses"},
      {"", "/codex/responses", "https://default.test/backend-api/codex/responses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + " + " + c.chat_path);
    auto built = codex::codex_url_and_body(codex_row("openai-codex/m", "m", c.chat_path), c.endpoint, user_request(),
                                           "https://default.test/backend-api/");
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(built->url, c.url);
  }
}

TEST(CodexRequestBody, AnEmptyConversationOrAnotherSourceIsRefused) {
  ApiRequest empty;
  EXPECT_EQ(codex::codex_url_and_body(codex_row("openai-codex/m"), "", empty).error().message,
            "inference failed: openai-codex: empty prompt");
  ModelSchema row = codex_row("openai-codex/m");
  row.source = ModelSource::RemoteApi{};
  EXPECT_EQ(codex::codex_url_and_body(row, "", user_request()).error().message,
            "inference failed: openai-codex requests require a proprietary model source");
}


// --- Whole calls -----------------------------------------------------------

TEST_F(CodexCall, AStreamIsFoldedIntoTheReplyAndTheRequestCarriesTheCredential) {
  script(stream_reply(text_stream("Hello")));
  halyn_core::log::ScopedCapture capture;
  auto reply = run();
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->text, "Hello");
  const auto sent = capture.sink().find("halyn_inference::remote::codex", "sending openai-codex request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*sent[0].field("url"), base() + "/codex/responses");
  EXPECT_EQ(*sent[0].field("model"), "openai-codex/gpt-5");
  ASSERT_TRUE(reply->usage.has_value());
  EXPECT_EQ(reply->usage->output_tokens, 1u);
  EXPECT_TRUE(halyn_inference::remote::codex_signed_in());
  EXPECT_EQ(credentials_->renewals, 0);

  const Json seen = requests(1);
  ASSERT_EQ(seen.size(), 1u);
  std::vector<std::string> names;
  for (const Json& pair : seen[0]["headers"]) {
    const std::string name = halyn_core::to_lowercase(pair[0].get<std::string>());
    if (name == "authorization" || name == "chatgpt-account-id" || name == "originator" || name == "openai-beta" ||
        name == "accept" || name == "content-type") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "chatgpt-account-id", "originator", "openai-beta",
                                             "accept", "content-type"}));
  EXPECT_EQ(header(seen[0], "authorization"), "Bearer access-1");
  EXPECT_EQ(header(seen[0], "chatgpt-account-id"), "acct-1");
  auto expected = codex::codex_url_and_body(codex_row("openai-codex/gpt-5"), base(), user_request());
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(seen[0]["body"], halyn_core::json::write(expected->body));
}

TEST_F(CodexCall, ABackendBuiltWithOtherSettingsSendsToItsBaseAndRenewsWithItsIssuer) {
  credentials_->stored = credential("access-1", kNow + 10);
  script(stream_reply(text_stream("Hello")));
  const RemoteBackend configured(RemoteBackend::Options{
      .client = backend_->client(),
      .codex = {.backend_base = base(), .oauth_issuer = "https://issuer.other", .credentials = credentials_}});
  // A blank endpoint: the row names none, so the backend's base serves.
  auto reply = inference_tests::run_awaitable(configured.codex_request(
      codex_row("openai-codex/gpt-5"), "  ", user_request(), [](const InferenceRetryProgress&) {}));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->text, "Hello");
  const Json seen = requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/backend-api/codex/responses");
  EXPECT_EQ(credentials_->issuers, std::vector<std::string>{"https://issuer.other"});
}

TEST_F(CodexCall, ACredentialIsRenewedFirstWhenItExpiresWithinFiveMinutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string label;
    std::uint64_t now;
    std::uint64_t expires_at;
    bool renewed;
  };
  const Case cases[] = {
      {"at now + 300", kNow, kNow + 300, true},
      {"at now + 301", kNow, kNow + 301, false},
      {"already expired", kNow, kNow - 1, true},
      {"the margin saturates", kMax - 10, kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    script(stream_reply(text_stream("ok")));
    credentials_ = std::make_shared<CredentialDouble>();
    credentials_->now_value = c.now;
    credentials_->stored = credential("access-1", c.expires_at);
    auto reply = run();
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(credentials_->renewals, c.renewed ? 1 : 0);
    EXPECT_EQ(header(requests(1)[0], "authorization"), c.renewed ? "Bearer renewed-1" : "Bearer access-1");
    if (c.renewed) {
      // A token still valid may serve on if the provider cannot renew it.
      EXPECT_EQ(credentials_->keep_flags, std::vector<bool>{true});
      EXPECT_EQ(credentials_->issuers, std::vector<std::string>{"https://issuer.test"});
    }
  }
}

TEST_F(CodexCall, WithoutAUsableCredentialNothingIsSent) {
  struct Case {
    std::string label;
    std::optional<CodexCredential> stored;
    bool load_fails;
    std::optional<halyn_core::Result<std::optional<CodexAccess>, CodexError>> renewal;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, std::nullopt},
      {"marked for a new sign-in", credential("access-1", kNow + 3600, true), false, std::nullopt},
      {"the store fails", std::nullopt, true, std::nullopt},
      {"the renewal fails", credential("access-1", kNow), false,
       halyn_core::fail(CodexErrc::refresh_lock, "lock busy")},
      {"the renewal leaves none", credential("access-1", kNow), false, std::optional<CodexAccess>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    credentials_ = std::make_shared<CredentialDouble>();
    credentials_->stored = c.stored;
    credentials_->load_fails = c.load_fails;
    if (c.renewal) credentials_->scripted_renewals.push_back(*c.renewal);
    halyn_inference::remote::remember_codex_sign_in(true);
    auto reply = run();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, InferenceErrc::no_credential);
    EXPECT_EQ(reply.error().message,
              "no credential for proprietary provider 'openai-codex' (model openai-codex/gpt-5): no ChatGPT "
              "subscription credential is stored; sign in with `halyn auth login --provider openai-codex`");
    EXPECT_FALSE(halyn_inference::remote::codex_signed_in());
    EXPECT_TRUE(requests(0).empty());
  }
}

TEST_F(CodexCall, ARefusedSignInIsRenewedOnceAndASecondRefusalEndsTheCall) {
  script(Json::array({status_reply(401), status_reply(401)}));
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message,
            "no credential for proprietary provider 'openai-codex' (model openai-codex/gpt-5): the ChatGPT sign-in "
            "was rejected; sign in with `halyn auth login --provider openai-codex`");
  EXPECT_EQ(credentials_->renewals, 1);
  // The refused token must not serve again.
  EXPECT_EQ(credentials_->keep_flags, std::vector<bool>{false});
  const Json seen = requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header(seen[0], "authorization"), "Bearer access-1");
  EXPECT_EQ(header(seen[1], "authorization"), "Bearer renewed-1");
}

TEST_F(CodexCall, AfterAForcedRenewalTheRepeatMaySucceedAndBothTokensStayRedacted) {
  struct Case {
    std::string label;
    Json second;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"success", stream_reply(text_stream("again")), std::nullopt},
      {"another failure", status_reply(403, "old access-1 new renewed-1"),
       "inference failed: openai-codex request failed: HTTP 403 Forbidden: old [REDACTED] new [REDACTED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    credentials_ = std::make_shared<CredentialDouble>();
    credentials_->stored = credential("access-1", kNow + 3600);
    script(Json::array({status_reply(401), c.second}));
    auto reply = run();
    if (succeeded_unless(reply, c.error)) {
      EXPECT_EQ(reply->text, "again");
    }
    EXPECT_EQ(credentials_->renewals, 1);
  }
}

TEST_F(CodexCall, AForcedRenewalThatLeavesNoCredentialEndsTheCall) {
  credentials_->scripted_renewals.push_back(std::optional<CodexAccess>());
  script(status_reply(401));
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, InferenceErrc::no_credential);
  EXPECT_NE(reply.error().message.find("the ChatGPT sign-in was rejected"), std::string::npos);
  EXPECT_FALSE(halyn_inference::remote::codex_signed_in());
  EXPECT_EQ(requests(1).size(), 1u);
}

TEST_F(CodexCall, TransientStatusesAreTriedThreeTimesWithTheObserverBeforeEachBackOff) {
  ScopedTimeScale scale(100);
  script(Json::array({status_reply(503, "busy"), status_reply(529, "busy"), status_reply(503, "still busy")}));
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message,
            "inference failed: openai-codex failed after 3 attempts: HTTP 503 Service Unavailable: still busy");
  EXPECT_EQ(progress_, (std::vector<InferenceRetryProgress>{{"openai-codex/gpt-5", "http_status", 3000, 2},
                                                            {"openai-codex/gpt-5", "http_status", 6000, 3}}));
  EXPECT_EQ(requests(3).size(), 3u);
}

TEST_F(CodexCall, A429WithoutAUsageLimitIsTransient) {
  ScopedTimeScale scale(100);
  script(Json::array({status_reply(429, "slow down"), stream_reply(text_stream("ok"))}));
  auto reply = run();
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(progress_, (std::vector<InferenceRetryProgress>{{"openai-codex/gpt-5", "http_status", 3000, 2}}));
}

TEST_F(CodexCall, ABackOffTheCallersDeadlineCannotFitReturnsTheDeadlineError) {
  ScopedTimeScale scale(100);
  script(status_reply(503));
  auto reply = inference_tests::run_awaitable(halyn_inference::remote::with_remote_deadline(50ms, call()));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, InferenceErrc::deadline_exceeded);
  EXPECT_EQ(reply.error().last_error, "remaining deadline cannot fit another retry attempt");
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(requests(1).size(), 1u);
}

TEST_F(CodexCall, FailureStatusesEndTheCallWithTheirTexts) {
  const std::string token_body = R"({"error":{"type":"usage_limit_reached","resets_in_seconds":61}})";
  struct Case {
    std::string label;
    Json reply;
    InferenceErrc kind;
    std::string message;
  };
  const Case cases[] = {
      {"usage limit with its reset", status_reply(429, token_body), InferenceErrc::account_rejected,
       "openai-codex account rejected the request (HTTP 429 Too Many Requests): ChatGPT subscription usage limit reached "
       "(\nresets in 2 minutes); wait for the reset or choose another model"},
      {"usage limit without a reset", status_reply(429, "plan limit reached"), InferenceErrc::account_rejected,
       "openai-codex account rejected the request (HTTP 429 Too Many Requests): ChatGPT subscription usage limit reached; wait for "
       "the reset or choose another model"},
      {"forbidden", status_reply(403, "token access-1 refused, Bearer abc def"), InferenceErrc::inference_failed,
       "inference failed: openai-codex request failed: HTTP 403 Forbidden: token [REDACTED] refused, Bearer "
       "[REDACTED] def"},
      {"a redirect is not followed", Json{{"status", 302}, {"redirect", "/elsewhere"}, {"body", "moved"}},
       InferenceErrc::inference_failed, "inference failed: openai-codex request failed: HTTP 302 Found: moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    script(c.reply);
    auto reply = run();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, c.kind);
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(requests(1).size(), 1u);
    EXPECT_EQ(credentials_->renewals, 0);
  }
}

TEST_F(CodexCall, ALongErrorBodyIsCutToFourHundredCharacters) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "\u00e9";
  script(status_reply(400, body));
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  const std::string prefix = "inference failed: openai-codex request failed: HTTP 400 Bad Request: ";
  ASSERT_TRUE(reply.error().message.starts_with(prefix));
  EXPECT_EQ(reply.error().message.substr(prefix.size()), body.substr(0, 800));
}

TEST_F(CodexCall, TheStreamDecidesTheOutcome) {
  const std::string completed = R"({"response":{}})";
  const std::string tool_added =
      R"({"output_index":0,"item":{"type":"function_call","name":"lookup","call_id":"c1","arguments":""}})";
  const std::string tool_done =
      R"({"output_index":0,"item":{"type":"function_call","name":"lookup","call_id":"c1","arguments":"{\"q\":1}"}})";
  struct Case {
    std::string label;
    std::string body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"an error event wins over the completion",
       sse({{"response.output_text.delta", R"({"delta":"partial"})"},
            {"error", R"({"error":{"message":"broke near access-1"}})"},
            {"response.completed", completed}}),
       "inference failed: broke near [REDACTED]"},
      {"the last error event is kept",
       sse({{"error", R"({"error":{"message":"first"}})"}, {"error", R"({"error":{"message":"second"}})"}}),
       "inference failed: second"},
      {"a content refusal",
       sse({{"response.failed", R"({"response":{"error":{"message":"blocked","code":"content_policy_violation"}}})"},
            {"response.completed", completed}}),
       "openai-codex refused this request on content grounds (code=content_policy_violation): blocked "
       "(code=content_policy_violation)"},
      {"text without a completion", sse({{"response.output_text.delta", R"({"delta":"partial"})"}}),
       "inference failed: openai-codex stream ended without response.completed"},
      {"a completion without content", sse({{"response.completed", completed}}),
       "inference failed: openai-codex returned no content: event: response.completed\ndata: " + completed + "\n\n"},
      {"a tool call alone is content",
       sse({{"response.output_item.added", tool_added},
            {"response.output_item.done", tool_done},
            {"response.completed", completed}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    script(stream_reply(c.body));
    auto reply = run();
    if (succeeded_unless(reply, c.error)) {
      ASSERT_EQ(reply->tool_calls.size(), 1u);
      EXPECT_EQ(reply->tool_calls[0].name, "lookup");
    }
  }
}

TEST_F(CodexCall, ASilentHeadOrAStalledBodyTimesOut) {
  struct Case {
    std::string label;
    std::uint32_t scale;
    Json reply;
  };
  const Case cases[] = {
      {"no head", 1000, Json{{"hang", true}}},
      {"a body that stops", 100,
       Json{{"headers", Json{{"content-type", "text/event-stream"}}},
            {"chunks", Json::array({"event: response.output_text.delta\ndata: {\"delta\":\"x\"}\n\n"})},
            {"hang", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.reset();
    script(c.reply);
    ScopedTimeScale scale(c.scale);
    auto reply = run();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "inference failed: openai-codex request timed out after 300s");
    EXPECT_EQ(requests(1).size(), 1u);
  }
}

TEST_F(CodexCall, AStreamPastItsCapFailsNamingTheCap) {
  // The cap lowered for the test: the stream past it need not be large.
  halyn_inference::reply_caps::ScopedReplyCapLimit limit(1 << 20);
  script(Json{{"headers", Json{{"content-type", "text/event-stream"}}},
              {"generate", {{"size", 8 << 20}, {"chunked", true}}}});
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: openai-codex HTTP error: response body from " + base() +
                                       "/codex/responses is over the cap of 1048576 bytes");
  EXPECT_EQ(requests(1).size(), 1u);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(CodexCall, AConnectionClosedWithoutAReplyIsATransportFailure) {
  script(Json{{"close", "before_reply"}});
  auto reply = run();
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("inference failed: openai-codex HTTP error: ")) << reply.error().message;
  EXPECT_TRUE(progress_.empty());
}

TEST_F(CodexCall, TwoFirstCallsAtOnceRenewTheCredentialOnce) {
  // The first call's renewal waits until the second call has begun its own
  // acquisition, so without the process-wide lock both would renew.
  credentials_->stored = credential("access-1", kNow + 10);
  credentials_->renewal_waits_for_now_calls = 2;
  script(stream_reply(text_stream("ok")));
  auto& context = inference_tests::private_context();
  std::vector<halyn_core::Result<AccumulatedReplyWithItems, InferenceError>> results;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(context, call(), [&](std::exception_ptr e, auto result) {
      ASSERT_FALSE(e);
      results.push_back(std::move(result));
    });
  }
  context.run();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) EXPECT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(credentials_->renewals, 1);
  EXPECT_EQ(credentials_->loads, 2);
  const Json seen = requests(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const Json& request : seen) EXPECT_EQ(header(request, "authorization"), "Bearer renewed-1");
}
}  // namespace codex_request_test
