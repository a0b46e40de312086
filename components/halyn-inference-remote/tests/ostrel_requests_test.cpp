// The maker's hosted services as the remote backend reaches them, against
// the scripted HTTPS server: the identity lookup with its process-wide cache
// and the rejection mark, the managed inference request with its streamed
// reply and its two bounded waits, the decision service request, and the
// caps on what each answer may hold.
//
// The identity cache lives for the process, so every test signs in with a
// token of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_awaitable.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace ostrel_requests_test {

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_inference::InferenceError;
using halyn_inference::remote::OstrelIdentity;
using halyn_inference::remote::RemoteBackend;
using halyn_inference::remote::ScopedTimeScale;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_testing::ScopedEnv;
namespace ostrel_credential = halyn_inference::ostrel_credential;

constexpr const char* kOrgRoute = "GET /api/v1/organizations/me";
constexpr const char* kSessionRoute = "GET /connect/session";
constexpr const char* kChatRoute = "POST /api/v1/orgs/org-1/inference/responses";

Json json(std::string_view text) { return halyn_core::json::parse(text).value(); }

std::shared_ptr<halyn_http::HttpClient> client_trusting(const halyn_testing::FakeHttp& server) {
  halyn_http::HttpClientOptions options;
  halyn_inference::remote::remote_backend_settings(options);
  options.ca_bundle = server.ca_bundle();
  return halyn_http::HttpClient::build(std::move(options)).value();
}

// The value of the first header of that name in a recorded request.
std::optional<std::string> header_of(const Json& request, std::string_view name) {
  for (const Json& header : request["headers"]) {
    std::string seen = header[0].get<std::string>();
    std::transform(seen.begin(), seen.end(), seen.begin(), [](unsigned char c) { return std::tolower(c); });
    if (seen == name) return header[1].get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> paths_of(const Json& requests) {
  std::vector<std::string> out;
  for (const Json& request : requests) out.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
  return out;
}

// An event-stream body of (event name, data) pairs.
std::string sse(std::vector<std::pair<std::string, std::string>> events) {
  std::string out;
  for (const auto& [name, data] : events) out += "event: " + name + "\ndata: " + data + "\n\n";
  return out;
}

Json stream_reply(std::string body) {
  return Json{{"headers", {{"Content-Type", "text/event-stream"}}}, {"body", std::move(body)}};
}

const std::pair<std::string, std::string> kCompleted{"response.completed",
                                                     R"({"response":{"usage":{"input_tokens":3,"output_tokens":2}}})"};


// One test's maker: the shared server reset, a state root of its own, an
// unbound backend over a client that trusts the server, and a token no
// other test uses.
struct Maker {
  halyn_testing::FakeHttp& server = halyn_testing::FakeHttp::fresh();
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  ScopedEnv web_address{"OSTREL_WEB_ADDRESS", nullptr};
  std::shared_ptr<halyn_http::HttpClient> client = client_trusting(server);
  RemoteBackend backend = backend_over(client);
  std::string token_text = next_token();

  Maker() { ostrel_credential::clear_credential_rejected(); }
  ~Maker() { ostrel_credential::clear_credential_rejected(); }

  static RemoteBackend backend_over(std::shared_ptr<halyn_http::HttpClient> client) {
    RemoteBackend::Options options;
    options.client = client;
    options.build_shared_client = [client] {
      return halyn_core::Result<halyn_http::DegradedClient, InferenceError>(
          halyn_http::DegradedClient{client, std::nullopt});
    };
    return RemoteBackend(std::move(options));
  }

  static std::string next_token() {
    static std::atomic<int> counter{0};
    return "token-" + std::to_string(++counter) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  std::string base() const { return server.https_url(); }
  SecretText token() const { return SecretText(token_text); }

  RemoteBackend bound(std::string org) const {
    return backend.with_work_context(halyn_context::WorkContext{base(), "acct", std::move(org)}).value();
  }

  void script_identity(Json org = {{"organizationId", "org-1"}},
                       Json session = {{"json", {{"account", {{"email", "me@example.com"}}}}}}) const {
    server.script({{kOrgRoute, {{"json", std::move(org)}}}, {kSessionRoute, std::move(session)}});
  }

  halyn_core::Result<OstrelIdentity, InferenceError> identity(const RemoteBackend& through, std::string api_base) const {
    return inference_tests::run_awaitable(through.ostrel_identity(std::move(api_base), token()));
  }
  halyn_core::Result<OstrelIdentity, InferenceError> identity(std::string api_base) const {
    return identity(backend, std::move(api_base));
  }

  Json requests(int at_least = 0) const { return server.requests(at_least); }
};

// ---- identity ----

TEST(OstrelIdentity, TrailingSlashesShareOneCacheEntry) {
  Maker maker;
  maker.script_identity();
  auto first = maker.identity(maker.base() + "/");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, (OstrelIdentity{"org-1", "me@example.com"}));
  EXPECT_EQ(paths_of(maker.requests(2)), (std::vector<std::string>{kOrgRoute, kSessionRoute}));
  const Json org_request = maker.requests()[0];
  EXPECT_EQ(header_of(org_request, "authorization"), "Bearer " + maker.token_text);

  for (const std::string& base : {maker.base(), maker.base() + "//"}) {
    auto again = maker.identity(base);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
  }
  EXPECT_EQ(maker.requests().size(), 2u);
}

TEST(OstrelIdentity, BoundBackendChecksTheCachedOrganisationWithoutARequest) {
  Maker maker;
  maker.script_identity();
  ASSERT_TRUE(maker.identity(maker.base()).has_value());
  auto other_org = maker.identity(maker.bound("org-2"), maker.base());
  ASSERT_FALSE(other_org.has_value());
  EXPECT_EQ(other_org.error().message,
            "inference failed: Ostrel organization lookup differs from the immutable work context");
  auto same_org = maker.identity(maker.bound("org-1"), maker.base() + "/");
  EXPECT_TRUE(same_org.has_value());
  EXPECT_EQ(maker.requests().size(), 2u);
}

TEST(OstrelIdentity, AnswersOfTheOrganisationAndSession) {
  const std::string no_workspace =
      "Ostrel account has no workspace yet: finish setting up at https://ostrel.example, then try again";
  struct Case {
    const char* name;
    Json org;
    Json session;
    std::optional<OstrelIdentity> identity;
    std::string error;
  };
  const Json email = {{"json", {{"account", {{"email", "me@example.com"}}}}}};
  const Case cases[] = {
      {"only the capitalised member", {{"OrganizationId", "org-9"}}, email, OstrelIdentity{"org-9", "me@example.com"}},
      {"a number in the first member is no workspace, whatever the second holds",
       {{"organizationId", 7}, {"OrganizationId", "org-9"}}, email, std::nullopt, no_workspace},
      {"neither member", Json::object(), email, std::nullopt, no_workspace},
      {"an answer that is not an object", Json::array(), email, std::nullopt, no_workspace},
      {"a failed session gives the default label", {{"organizationId", "org-1"}}, {{"status", 500}},
       OstrelIdentity{"org-1", "halyn"}},
      {"a session without an e-mail text", {{"organizationId", "org-1"}}, {{"json", {{"account", {{"email", 3}}}}}},
       OstrelIdentity{"org-1", "halyn"}},
      {"a session that is not JSON", {{"organizationId", "org-1"}}, {{"body", "<html>"}},
       OstrelIdentity{"org-1", "halyn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.script_identity(c.org, c.session);
    auto found = maker.identity(maker.base());
    if (c.identity) {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_EQ(*found, *c.identity);
      // Cached all the same: no further request.
      const std::size_t seen = maker.requests(2).size();
      EXPECT_TRUE(maker.identity(maker.base()).has_value());
      EXPECT_EQ(maker.requests().size(), seen);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message, c.error);
      EXPECT_EQ(found.error().kind, halyn_inference::InferenceErrc::no_workspace);
    }
  }
}

TEST(OstrelIdentity, TheWebAddressIsASetting) {
  Maker maker;
  ScopedEnv web{"OSTREL_WEB_ADDRESS", "https://start.example/setup"};
  maker.script_identity(Json::object());
  auto found = maker.identity(maker.base());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message,
            "Ostrel account has no workspace yet: finish setting up at https://start.example/setup, then try again");
}

TEST(OstrelIdentity, FailedOrganisationLookups) {
  struct Case {
    const char* name;
    Json reply;
    std::string error;
    bool auth_rejection;
  };
  const Case cases[] = {
      {"401 with an empty body ends without a trailing blank", {{"status", 401}, {"body", ""}},
       "no credential for proprietary provider 'ostrel' (model ): Ostrel org lookup failed: HTTP 401 Unauthorized. "
       "Your Ostrel sign-in is no longer accepted — run `halyn auth login` to sign in again.",
       true},
      {"401 quotes the body", {{"status", 401}, {"body", "token expired\n"}},
       "no credential for proprietary provider 'ostrel' (model ): Ostrel org lookup failed: HTTP 401 Unauthorized. "
       "Your Ostrel sign-in is no longer accepted — run `halyn auth login` to sign in again. token expired",
       true},
      {"403", {{"status", 403}, {"body", "nope"}}, "inference failed: Ostrel org lookup failed: HTTP 403 Forbidden: nope",
       true},
      {"500", {{"status", 500}, {"body", "down"}},
       "inference failed: Ostrel org lookup failed: HTTP 500 Internal Server Error: down", false},
      {"a redirect is not followed", {{"status", 302}, {"redirect", "/elsewhere"}},
       "inference failed: Ostrel org lookup failed: HTTP 302 Found: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.server.script({{kOrgRoute, c.reply}});
    auto found = maker.identity(maker.base());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message, c.error);
    EXPECT_EQ(halyn_inference::remote::is_auth_rejection(found.error()), c.auth_rejection);
    EXPECT_EQ(paths_of(maker.requests(1)), std::vector<std::string>{kOrgRoute});
  }
}

TEST(OstrelIdentity, UnusableOrganisationAnswers) {
  struct Case {
    Json reply;
    const char* prefix;
  };
  const Case cases[] = {
      {{{"body", "{not json"}}, "inference failed: parse Ostrel org: "},
      {{{"close", "before_reply"}}, "inference failed: Ostrel org lookup: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Maker maker;
    maker.server.script({{kOrgRoute, c.reply}});
    auto found = maker.identity(maker.base());
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(found.error().message.starts_with(c.prefix)) << found.error().message;
  }
}

TEST(OstrelIdentity, RejectionMarkOfUnboundBackendsOnly) {
  struct Case {
    const char* name;
    int status;
    bool bound;
    bool marked;
  };
  const Case cases[] = {
      {"401 unbound", 401, false, true},
      {"403 unbound", 403, false, true},
      {"404 unbound", 404, false, false},
      {"403 bound", 403, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    const RemoteBackend through = c.bound ? maker.bound("org-1") : maker.backend;
    maker.server.script({{kOrgRoute, {{"status", c.status}}}});
    EXPECT_FALSE(maker.identity(through, maker.base()).has_value());
    EXPECT_EQ(ostrel_credential::credential_rejected(), c.marked);
  }
}

TEST(OstrelIdentity, SuccessClearsTheMarkOfAnUnboundBackend) {
  Maker maker;
  maker.server.script({{kOrgRoute, {{"status", 403}}}});
  EXPECT_FALSE(maker.identity(maker.base()).has_value());
  ASSERT_TRUE(ostrel_credential::credential_rejected());

  maker.script_identity();
  EXPECT_TRUE(maker.identity(maker.bound("org-1"), maker.base()).has_value());
  EXPECT_TRUE(ostrel_credential::credential_rejected()) << "a bound backend leaves the mark alone";

  maker.token_text += "-renewed";
  EXPECT_TRUE(maker.identity(maker.base()).has_value());
  EXPECT_FALSE(ostrel_credential::credential_rejected());
}

TEST(OstrelIdentity, ConcurrentMissesBothAskWithoutHoldingTheCache) {
  Maker maker;
  // Neither organisation answer comes before both requests arrived: a lookup
  // that held the cache across its request would keep the other from asking.
  maker.server.script({{kOrgRoute, {{"await_requests", 2}, {"json", {{"organizationId", "org-1"}}}}},
                       {kSessionRoute, {{"status", 404}}}});
  // The thread's kept context: the client may still be waking it as the
  // run returns.
  boost::asio::io_context& context = inference_tests::private_context();
  std::vector<halyn_core::Result<OstrelIdentity, InferenceError>> found;
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(context, maker.backend.ostrel_identity(maker.base(), maker.token()),
                          [&](std::exception_ptr, halyn_core::Result<OstrelIdentity, InferenceError> result) {
                            found.push_back(std::move(result));
                          });
  }
  // Safety net only: a lookup that never sends its request leaves both
  // waiting; letting the server's wait go ends the test instead.
  context.run_for(std::chrono::seconds(60));
  if (found.size() < 2) {
    maker.server.reset();
    context.run();
  }
  ASSERT_EQ(found.size(), 2u);
  for (const auto& each : found) {
    ASSERT_TRUE(each.has_value()) << each.error().message;
    EXPECT_EQ(*each, (OstrelIdentity{"org-1", "halyn"}));
  }
}

TEST(OstrelIdentity, BackendWithoutAClientFailsPlainly) {
  Maker maker;
  RemoteBackend without_client(RemoteBackend::Options{});
  auto found = maker.identity(without_client, maker.base());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message, "inference failed: the remote backend has no HTTP client");
}

// ---- managed inference ----

halyn_inference::protocol::ApiRequest chat(std::string model = "ostrel-large") {
  halyn_inference::protocol::ApiRequest request;
  request.model = std::move(model);
  request.system = "be brief";
  request.messages = {json(R"({"role":"user","content":"hi"})")};
  request.max_tokens = 256;
  return request;
}

using Reply = halyn_core::Result<halyn_inference::stream::AccumulatedReplyWithItems, InferenceError>;

Reply ask(const Maker& maker, halyn_inference::protocol::ApiRequest request, std::string api_base = {}) {
  if (api_base.empty()) api_base = maker.base();
  return inference_tests::run_awaitable(
      maker.backend.ostrel_assistant_request(std::move(api_base), maker.token(), std::move(request)));
}

TEST(OstrelAssistantRequest, WhatIsSent) {
  struct Case {
    const char* model;
    bool model_sent;
  };
  for (const Case c : {Case{"ostrel/openrouter/vendor/model", true}, Case{"ostrel-large", false}}) {
    SCOPED_TRACE(c.model);
    Maker maker;
    maker.script_identity();
    maker.server.script({{kChatRoute, stream_reply(sse({{"response.output_text.delta", R"({"delta":"ok"})"}, kCompleted}))}});
    auto request = chat(c.model);
    request.tools = std::vector<Json>{json(R"({"type":"function","name":"look","parameters":{}})")};
    request.tool_choice = "look";
    auto reply = ask(maker, std::move(request), maker.base() + "/");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;

    const Json posted = maker.requests(3)[2];
    EXPECT_EQ(posted["path"], "/api/v1/orgs/org-1/inference/responses");
    EXPECT_EQ(header_of(posted, "authorization"), "Bearer " + maker.token_text);
    EXPECT_EQ(header_of(posted, "content-type"), "application/json");
    EXPECT_EQ(header_of(posted, "accept"), "text/event-stream");
    const std::string model = c.model_sent ? std::string(R"("model":")") + c.model + "\"," : "";
    EXPECT_EQ(posted["body"].get<std::string>(),
              R"({"include":["reasoning.encrypted_content"],"input":[{"content":"be brief","role":"system"},)"
              R"({"content":"hi","role":"user"}],"max_output_tokens":256,)" +
                  model +
                  R"("store":false,"tool_choice":{"name":"look","type":"function"},)"
                  R"("tools":[{"name":"look","parameters":{},"type":"function"}],)"
                  R"("usage_details":true,"user":"me@example.com"})");
  }
}

TEST(OstrelAssistantRequest, TheTokenReachesNoLogLine) {
  Maker maker;
  maker.script_identity();
  maker.server.script({{kChatRoute, {{"status", 401}, {"body", "expired"}}}});
  halyn_core::log::ScopedCapture capture;
  EXPECT_FALSE(ask(maker, chat()).has_value());
  const auto events = capture.sink().events();
  EXPECT_FALSE(events.empty());
  for (const auto& event : events) {
    std::string seen = event.message;
    for (const auto& field : event.fields) seen += halyn_core::json::write(field.value);
    EXPECT_EQ(seen.find(maker.token_text), std::string::npos) << seen;
  }
}

TEST(OstrelAssistantRequest, RepliesAndTheirOutcomes) {
  const std::string padding = "\n  event: ping\ndata: {\"x\":\"" + [] {
    std::string accents;
    for (int i = 0; i < 700; ++i) accents += "é";
    return accents;
  }() + "\"}\n\n";
  std::string excerpt = "event: ping\ndata: {\"x\":\"";
  for (std::size_t i = excerpt.size(); i < 600; ++i) excerpt += "é";

  const auto refusal = InferenceError::content_refused("ostrel", "blocked (code=content_policy_violation)",
                                                       std::nullopt, "content_policy_violation");
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> text;
    std::string error;
  };
  const Case cases[] = {
      {"text then completion",
       stream_reply(sse({{"response.output_text.delta", R"({"delta":"Hel"})"},
                         {"response.output_text.delta", R"({"delta":"lo"})"},
                         kCompleted})),
       "Hello"},
      {"CRLF line ends", stream_reply("event: response.output_text.delta\r\ndata: {\"delta\":\"hi\"}\r\n\r\n"
                                      "event: response.completed\r\ndata: {\"response\":{}}\r\n\r\n"),
       "hi"},
      {"an error event wins over the completion",
       stream_reply(sse({{"response.output_text.delta", R"({"delta":"partial"})"},
                         {"error", R"({"error":{"message":"first"}})"},
                         {"error", R"({"error":{"message":"upstream broke","type":"server_error"}})"},
                         kCompleted})),
       std::nullopt, "inference failed: upstream broke (type=server_error)"},
      {"an error with refusal tags is a content refusal",
       stream_reply(sse({{"response.failed",
                          R"({"response":{"error":{"message":"blocked","code":"content_policy_violation"}}})"}})),
       std::nullopt, refusal.message},
      {"text without a completion",
       stream_reply(sse({{"response.output_text.delta", R"({"delta":"hi"})"}})), std::nullopt,
       "inference failed: managed inference stream ended without response.completed"},
      {"a completion without text or tool calls quotes 600 characters", stream_reply(padding + sse({kCompleted})),
       std::nullopt, "inference failed: Ostrel inference returned no content (HTTP 200 OK); raw response: " + excerpt},
      {"404 quotes the whole body", {{"status", 404}, {"body", "no such org"}}, std::nullopt,
       "inference failed: Ostrel chat failed: HTTP 404 Not Found: no such org"},
      {"401 carries the status for the renewal", {{"status", 401}, {"body", "expired"}}, std::nullopt,
       "inference failed: Ostrel chat failed: HTTP 401 Unauthorized: expired"},
      {"a gateway without upstream",
       {{"status", 503}, {"json", {{"error", {{"code", "upstream_not_configured"}, {"message", " no route "}}}}}},
       std::nullopt, "ostrel gateway has no upstream configured for 'ostrel/' (HTTP 503): no route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.script_identity();
    maker.server.script({{kChatRoute, c.reply}});
    auto reply = ask(maker, chat());
    if (c.text) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->text, *c.text);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
}

TEST(OstrelAssistantRequest, ToolCallsWithoutText) {
  Maker maker;
  maker.script_identity();
  maker.server.script(
      {{kChatRoute,
        stream_reply(sse({{"response.output_item.added",
                           R"({"output_index":0,"item":{"type":"function_call","name":"look","call_id":"c1"}})"},
                          {"response.function_call_arguments.done", R"({"output_index":0,"arguments":"{\"q\":1}"})"},
                          kCompleted}))}});
  auto reply = ask(maker, chat());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].name, "look");
  ASSERT_TRUE(reply->usage.has_value());
  EXPECT_EQ(reply->usage->output_tokens, 2u);
}

TEST(OstrelAssistantRequest, EmptyPromptIsRefusedBeforeAnyRequest) {
  Maker maker;
  auto request = chat();
  request.system = "   ";
  request.messages = {json(R"({"role":"user","content":[{"type":"text","text":"hi"}]})")};
  auto reply = ask(maker, std::move(request));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: Ostrel inference: empty prompt");
  EXPECT_TRUE(maker.requests().empty());
}

TEST(OstrelAssistantRequest, IdentityFailureIsReturned) {
  Maker maker;
  maker.server.script({{kOrgRoute, {{"status", 403}, {"body", "no"}}}});
  auto reply = ask(maker, chat());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: Ostrel org lookup failed: HTTP 403 Forbidden: no");
}

TEST(OstrelAssistantRequest, TransportFailures) {
  struct Case {
    const char* name;
    Json reply;
    std::string prefix;
  };
  const Case cases[] = {
      {"no answer at all", {{"close", "before_reply"}}, "inference failed: Ostrel chat HTTP error: "},
      {"cut in the middle of the body",
       {{"headers", {{"Content-Type", "text/event-stream"}}}, {"chunks", {"event: a\n", "data: {}\n\n"}}, {"close", "mid_body"}},
       "inference failed: Ostrel chat read body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.script_identity();
    maker.server.script({{kChatRoute, c.reply}});
    auto reply = ask(maker, chat());
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().message.starts_with(c.prefix)) << reply.error().message;
  }
}

TEST(OstrelAssistantRequest, SilentHeadIsCutAtItsBound) {
  Maker maker;
  maker.script_identity();
  ASSERT_TRUE(maker.identity(maker.base()).has_value());
  maker.server.script({{kChatRoute, {{"hang", true}}}});
  // 150 s pass as 150 ms; the server never answers, so nothing races.
  ScopedTimeScale fast(1000);
  auto reply = ask(maker, chat());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: Ostrel chat request timed out (150s)");
}

TEST(OstrelAssistantRequest, StalledBodyIsCutAtItsBound) {
  Maker maker;
  maker.script_identity();
  ASSERT_TRUE(maker.identity(maker.base()).has_value());
  maker.server.script({{kChatRoute,
                        {{"headers", {{"Content-Type", "text/event-stream"}}},
                         {"chunks", {sse({{"response.output_text.delta", R"({"delta":"hi"})"}})}},
                         {"hang", true}}}});
  // The head has 7.5 s to come (plenty on a loaded machine), the body 6 s
  // after it; the rest of the body never comes.
  ScopedTimeScale faster(20);
  auto reply = ask(maker, chat());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "inference failed: Ostrel chat body read timed out (120s)");
}

// ---- decision service ----

ModelSchema tarvic_row(std::string chat_path) {
  ModelSchema row;
  row.id = "ostrel-tarvic";
  row.name = "tarvic-1";
  row.provider = "ostrel";
  ModelSource::Proprietary source;
  source.provider = "ostrel";
  source.endpoint = "https://unused.example";
  source.protocol.chat_path = std::move(chat_path);
  row.source = std::move(source);
  return row;
}

constexpr const char* kDecidePath = "/api/v1/orgs/{orgId}/tarvic/{orgId}/decide";
constexpr const char* kDecideRoute = "POST /api/v1/orgs/org-1/tarvic/org-1/decide";

using Answer = halyn_core::Result<Json, InferenceError>;

Answer decide(const Maker& maker, ModelSchema row, std::string api_base = {}) {
  if (api_base.empty()) api_base = maker.base();
  return inference_tests::run_awaitable(maker.backend.tarvic_request(std::move(api_base), maker.token(),
                                                                     R"({"question": "x"})", "0123abcd", std::move(row)));
}

TEST(TarvicRequest, WhatIsSentAndTheAnswer) {
  Maker maker;
  maker.script_identity();
  maker.server.script({{kDecideRoute, {{"json", {{"results", Json::array({1, 2})}}}}}});
  auto answer = decide(maker, tarvic_row(kDecidePath), maker.base() + "///");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(halyn_core::json::write(*answer), R"({"results":[1,2]})");
  const Json posted = maker.requests(3)[2];
  EXPECT_EQ(posted["path"], "/api/v1/orgs/org-1/tarvic/org-1/decide");
  EXPECT_EQ(posted["body"], R"({"question": "x"})");
  EXPECT_EQ(header_of(posted, "authorization"), "Bearer " + maker.token_text);
  EXPECT_EQ(header_of(posted, "content-type"), "application/json");
  EXPECT_EQ(header_of(posted, "idempotency-key"), "0123abcd");
}

TEST(TarvicRequest, RowsWithoutAnOrganisationPathFailAfterTheIdentity) {
  ModelSchema remote_row = tarvic_row(kDecidePath);
  ModelSource::RemoteApi remote;
  remote.endpoint = "https://unused.example";
  remote_row.source = remote;
  for (const ModelSchema& row : {remote_row, tarvic_row("/api/v1/decide")}) {
    Maker maker;
    maker.script_identity();
    auto answer = decide(maker, row);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "inference failed: ostrel-tarvic: a Tarvic row needs a protocol path containing {orgId}");
    EXPECT_EQ(paths_of(maker.requests(2)), (std::vector<std::string>{kOrgRoute, kSessionRoute}));
  }
}

TEST(TarvicRequest, FailureStatuses) {
  std::string long_body;
  for (int i = 0; i < 1000; ++i) long_body += "é";
  std::string cut;
  for (int i = 0; i < 400; ++i) cut += "é";
  struct Case {
    const char* name;
    Json reply;
    std::string error;
  };
  const Case cases[] = {
      {"503 keeps 400 characters of the body", {{"status", 503}, {"body", long_body}},
       "transient remote failure after retries (status=Some(503)): Ostrel Tarvic: " + cut},
      {"429 is transient", {{"status", 429}, {"body", "slow down"}},
       "transient remote failure after retries (status=Some(429)): Ostrel Tarvic: slow down"},
      {"a gateway detail comes first",
       {{"status", 500}, {"json", {{"error", {{"code", "tarvic_not_configured"}, {"message", "no decision model"}}}}}},
       "ostrel gateway has no upstream configured for 'ostrel/' (HTTP 500): no decision model"},
      {"400", {{"status", 400}, {"body", "bad question"}},
       "inference failed: Ostrel Tarvic failed: HTTP 400 Bad Request: bad question"},
      {"500 without a detail", {{"status", 500}, {"body", long_body}},
       "inference failed: Ostrel Tarvic failed: HTTP 500 Internal Server Error: " + cut},
      {"403 from the service itself", {{"status", 403}, {"body", ""}},
       "inference failed: Ostrel Tarvic failed: HTTP 403 Forbidden: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.script_identity();
    maker.server.script({{kDecideRoute, c.reply}});
    auto answer = decide(maker, tarvic_row(kDecidePath));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.error);
  }
}

TEST(TarvicRequest, EmptySuccessBodyIsInvalidJson) {
  Maker maker;
  maker.script_identity();
  maker.server.script({{kDecideRoute, {{"body", ""}}}});
  auto answer = decide(maker, tarvic_row(kDecidePath));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().message.starts_with("inference failed: Ostrel Tarvic returned invalid JSON: "))
      << answer.error().message;
}

TEST(TarvicRequest, OnlyTheHeadIsBounded) {
  Maker maker;
  maker.script_identity();
  ASSERT_TRUE(maker.identity(maker.base()).has_value());
  {
    maker.server.script({{kDecideRoute, {{"hang", true}}}});
    ScopedTimeScale fast(1000);
    auto answer = decide(maker, tarvic_row(kDecidePath));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "inference failed: Ostrel Tarvic request timed out (150s)");
  }
  // The head has 5 s to come; the body's end follows 6 s later and is
  // waited for.
  maker.server.script(
      {{kDecideRoute, {{"chunks", Json::array({"{\"ok\":", Json{{"data", "true}"}, {"delay_ms", 6000}}})}}}});
  ScopedTimeScale slower(30);
  auto answer = decide(maker, tarvic_row(kDecidePath));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(halyn_core::json::write(*answer), R"({"ok":true})");
}

// ---- caps ----

TEST(OstrelRequests, AnAnswerPastItsCapFailsNamingTheCap) {
  constexpr std::uint64_t kIdentityCap = std::uint64_t{4} << 20;
  // The generate replies' cap is lowered for the test, so that no body
  // past it need be large.
  constexpr std::uint64_t kLowered = 1 << 20;
  const Json past_identity_cap = {{"generate", {{"size", kIdentityCap + 1}, {"chunked", true}}}};
  const Json past_lowered_cap = {{"generate", {{"size", 8 * kLowered}, {"chunked", true}}}};
  struct Case {
    const char* name;
    std::string route;
    Json reply;
    std::optional<std::uint64_t> limit;
    std::function<std::optional<std::string>(const Maker&)> failure;
    std::string label;
    std::string path;
    std::uint64_t cap;
  };
  auto identity = [](const Maker& maker) -> std::optional<std::string> {
    auto found = maker.identity(maker.base());
    return found ? std::nullopt : std::optional(found.error().message);
  };
  auto chat_reply = [](const Maker& maker) -> std::optional<std::string> {
    auto reply = ask(maker, chat());
    return reply ? std::nullopt : std::optional(reply.error().message);
  };
  auto decision = [](const Maker& maker) -> std::optional<std::string> {
    auto answer = decide(maker, tarvic_row(kDecidePath));
    return answer ? std::nullopt : std::optional(answer.error().message);
  };
  const Case cases[] = {
      {"the organisation", kOrgRoute, past_identity_cap, std::nullopt, identity, "Ostrel org lookup",
       "/api/v1/organizations/me", kIdentityCap},
      {"a managed inference stream", kChatRoute, past_lowered_cap, kLowered, chat_reply, "Ostrel chat read body",
       "/api/v1/orgs/org-1/inference/responses", kLowered},
      {"a decision", kDecideRoute, past_lowered_cap, kLowered, decision, "Ostrel Tarvic read body",
       "/api/v1/orgs/org-1/tarvic/org-1/decide", kLowered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Maker maker;
    maker.script_identity();
    maker.server.script({{c.route, c.reply}});
    std::optional<halyn_inference::reply_caps::ScopedReplyCapLimit> limit;
    if (c.limit) limit.emplace(*c.limit);
    EXPECT_EQ(c.failure(maker), "inference failed: " + c.label + ": response body from " + maker.base() + c.path +
                                    " is over the cap of " + std::to_string(c.cap) + " bytes");
    int sent = 0;
    for (const std::string& path : paths_of(maker.requests())) sent += path == c.route ? 1 : 0;
    EXPECT_EQ(sent, 1);
  }
}

}  // namespace ostrel_requests_test
