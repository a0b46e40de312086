// The scoped inference runtime against the test daemon in consumer-auth mode:
// the factory's checks, the consumer's authentication and what its client
// admits.
#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/scoped_inference.hpp"

namespace client_test {
namespace {

using halyn_ffi_common::BridgeErrc;
using halyn_ffi_common::ScopedInferenceRuntime;
using halyn_testing::DaemonOptions;

constexpr std::string_view kParent = "agent-1";
constexpr std::string_view kResource = "context-private:work-42";
const std::string CONTEXT_JSON = R"({"api_base":"https://api.example.com","account_id":"acct-1"})";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The grant as the daemon holds it: "infer" and "infer_stream", for a minute.
Json grant(std::uint64_t valid_for_ms = 60000) {
  const std::uint64_t now = now_ms();
  return Json{{"consumer_id", "consumer-1"},
              {"role", "inference_consumer"},
              {"parent_agent_id", kParent},
              {"resource_key", kResource},
              {"work_context", Json::parse(CONTEXT_JSON)},
              {"methods", {"infer", "infer_stream"}},
              {"issued_at_ms", now - 1000},
              {"expires_at_ms", now + valid_for_ms}};
}

Json issuance(const Json& grant) {
  Json receipt = grant;
  receipt["token"] = "bounded-secret";
  return receipt;
}

DaemonOptions consumer_daemon(const Json& grant) {
  return DaemonOptions{.config = {{"auth", {{"consumer", {{"token", "bounded-secret"}, {"receipt", grant}}}}}},
                       .script = {{"infer", {{"result", {{"text", "scoped hi"}}}}}}};
}

using ScopedTest = ClientTest;

// The factory as the binding calls it, with the receipt and context read from text.
halyn_ffi_common::BridgeResult<ScopedInferenceRuntime> connect(const std::string& url, const std::string& receipt,
                                                               const std::string& context_json = CONTEXT_JSON) {
  using halyn_ffi_common::CallErrc;
  using halyn_ffi_common::read_json_argument;
  return run(ScopedInferenceRuntime::connect(url, read_json_argument(receipt, CallErrc::malformed_receipt_json),
                                             std::string(kParent), std::string(kResource),
                                             read_json_argument(context_json, CallErrc::malformed_work_context_json)));
}

halyn_ffi_common::BridgeResult<ScopedInferenceRuntime> connect(const std::string& url, const Json& receipt) {
  return connect(url, receipt.dump());
}

TEST_F(ScopedTest, AuthenticatesAsTheConsumerAndAdmitsOnlyGrantedMethods) {
  const Json granted = grant();
  TestDaemon daemon(consumer_daemon(granted));
  auto runtime = connect(daemon.url(), issuance(granted));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message;

  auto sent = daemon.received_texts(1, 2);
  ASSERT_EQ(sent.size(), 2u);  // connected eagerly: authentication and handshake
  EXPECT_EQ(sent[0],
            R"({"id":0,"jsonrpc":"2.0","method":"session.auth","params":{"consumer_id":"consumer-1","token":"bounded-secret"}})");
  EXPECT_EQ(Json::parse(sent[1])["method"], "server.handshake");
  EXPECT_EQ(daemon.connections()[0]["role"], "consumer");
  EXPECT_EQ(runtime->client()->authenticated_work_context(), Json::parse(CONTEXT_JSON));

  EXPECT_EQ(run(runtime->infer({.prompt = "p"})), "scoped hi");
  EXPECT_EQ(Json::parse(daemon.received_texts(1, 3)[2])["params"],
            Json::parse(R"({"intent":null,"model":null,"params":{"max_tokens":4096},"prompt":"p"})"));

  auto classified = run(runtime->classify("t", {"a"}));
  ASSERT_FALSE(classified);
  EXPECT_EQ(classified.error().kind, BridgeErrc::runtime_error);
  EXPECT_EQ(classified.error().message, "classify is outside this consumer's issued inference scope");
  auto queried = run(runtime->daemon_call("memory.query", Json::object()));
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().kind, BridgeErrc::runtime_error);
  EXPECT_EQ(queried.error().message, "memory.query is outside this consumer's issued inference scope");

  auto host = run(runtime->daemon_call_host_management("models.pull", Json::object()));
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().kind, BridgeErrc::runtime_error);
  EXPECT_EQ(host.error().message, "supervised clients cannot acquire host-management authority");

  auto notified = run(runtime->client()->notify("infer", Json::object()));
  ASSERT_FALSE(notified);
  EXPECT_EQ(notified.error().message, "scoped consumers cannot send application notifications");

  EXPECT_EQ(daemon.received_texts(1).size(), 3u);  // nothing but the one infer went out
  EXPECT_EQ(daemon.connections().size(), 1u);
}

TEST_F(ScopedTest, CloseThenCallAuthenticatesAgainUntilTheReceiptExpires) {
  // The receipt must outlive the daemon's start, the connection and one call.
  // A short validity keeps the test quick, but a loaded machine can take
  // longer than that before the call: a run that lost its race with the
  // clock proves nothing and is repeated with a longer validity.
  for (std::uint64_t valid_for = 1500;; valid_for *= 4) {
    const Json granted = grant(valid_for);
    const auto expires_at = granted["expires_at_ms"].get<std::uint64_t>();
    TestDaemon daemon(consumer_daemon(granted));
    auto runtime = connect(daemon.url(), issuance(granted));
    std::optional<decltype(run(runtime->infer({})))> answered;
    if (runtime) {
      run(runtime->close());
      answered = run(runtime->infer({.prompt = "p"}));
    }
    if (now_ms() >= expires_at && valid_for < 100'000) continue;

    ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
    EXPECT_EQ(*answered, "scoped hi");
    EXPECT_EQ(Json::parse(daemon.received_texts(2, 1)[0])["params"]["consumer_id"], "consumer-1");

    while (now_ms() <= expires_at) std::this_thread::sleep_for(std::chrono::milliseconds(expires_at + 20 - now_ms()));
    auto expired = run(runtime->infer({.prompt = "p"}));
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "consumer expired or clock changed; request a new original-context grant");
    run(runtime->close());
    EXPECT_EQ(run(runtime->infer({.prompt = "p"})).error().message,
              "consumer expired or clock changed; request a new original-context grant");
    EXPECT_EQ(daemon.connections().size(), 2u);
    return;
  }
}

TEST_F(ScopedTest, FactoryChecksInOrder) {
  const Json granted = grant();
  TestDaemon daemon(consumer_daemon(granted));
  const std::string url = daemon.url();
  const std::string receipt = issuance(granted).dump();
  struct Case {
    std::string url, receipt, context, message;
  };
  Json other_parent = issuance(granted);
  other_parent["parent_agent_id"] = "agent-2";
  const Case cases[] = {
      {"ws://10.0.0.5:9100", "{", "{", "malformed consumer receipt JSON"},
      {"ws://10.0.0.5:9100", receipt, "{", "malformed original work context JSON"},
      {"ws://10.0.0.5:9100", "{}", CONTEXT_JSON, "scoped consumers require a loopback daemon URL"},
      {"ws://localhost.example.com:9100", receipt, CONTEXT_JSON, "scoped consumers require a loopback daemon URL"},
      {url, receipt, R"({"api_base":"https://api.example.com"})", "malformed expected original work context"},
      {url, receipt, R"({"api_base":"https://api.example.com/","account_id":"acct-1"})",
       "credential context requires a canonical authority and account"},
      {url, "{}", CONTEXT_JSON, "consumer issuance receipt lacks a bounded credential"},
      {url, other_parent.dump(), CONTEXT_JSON,
       "consumer receipt does not match the original ownership and bounded inference scope"},
  };
  for (const auto& c : cases) {
    auto runtime = connect(c.url, c.receipt, c.context);
    ASSERT_FALSE(runtime.has_value()) << c.message;
    EXPECT_EQ(runtime.error().kind, BridgeErrc::value_error) << c.message;
    EXPECT_EQ(runtime.error().message, c.message);
  }
  EXPECT_EQ(daemon.connections(), Json::array());

  // A localhost URL passes the loopback check and reaches the daemon.
  const std::string localhost = "ws://localhost:" + std::to_string(daemon.port());
  EXPECT_TRUE(connect(localhost, receipt).has_value());
}

TEST_F(ScopedTest, TheDaemonsRefusalOrAChangedGrantFailsTheConnection) {
  const Json granted = grant();
  struct Case {
    std::string name;
    std::function<void(TestDaemon&)> arrange;
    std::string message;
  };
  const std::string refused =
      "consumer refused, expired, revoked, or daemon restarted; request a new original-context grant";
  const Case cases[] = {
      {"wrong token", [&](TestDaemon& d) {
         d.configure({{"auth", {{"consumer", {{"token", "other"}, {"receipt", granted}}}}}});
       }, refused},
      {"error null", [&](TestDaemon& d) {
         Json reply = {{"jsonrpc", "2.0"}, {"id", 0}, {"error", nullptr}, {"result", granted}};
         reply["result"]["ok"] = true;
         reply["result"]["auth_enabled"] = true;
         d.script({{"session.auth", {{"raw", reply.dump()}}}});
       }, refused},
      {"methods widened", [&](TestDaemon& d) {
         Json widened = granted;
         widened["methods"] = {"infer", "infer_stream", "classify"};
         d.configure({{"auth", {{"consumer", {{"token", "bounded-secret"}, {"receipt", widened}}}}}});
       }, "consumer ownership or permissions changed; request a new original-context grant"},
      {"methods reordered", [&](TestDaemon& d) {
         Json reordered = granted;
         reordered["methods"] = {"infer_stream", "infer"};
         d.configure({{"auth", {{"consumer", {{"token", "bounded-secret"}, {"receipt", reordered}}}}}});
       }, ""},
      {"not acknowledged", [&](TestDaemon& d) {
         d.script({{"session.auth", {{"result", {{"ok", true}}}}}});
       }, "daemon did not acknowledge scoped consumer authentication"},
      {"binary reply", [&](TestDaemon& d) { d.script({{"session.auth", {{"binary", "AAE="}}}}); },
       "malformed scoped consumer authentication response"},
      {"closed", [&](TestDaemon& d) { d.script({{"session.auth", {{"close", true}}}}); },
       "daemon closed during scoped consumer authentication"},
  };
  for (const auto& c : cases) {
    TestDaemon daemon(consumer_daemon(granted));
    c.arrange(daemon);
    auto runtime = connect(daemon.url(), issuance(granted));
    if (c.message.empty()) {
      EXPECT_TRUE(runtime.has_value()) << c.name << ": " << runtime.error().message;
      continue;
    }
    ASSERT_FALSE(runtime.has_value()) << c.name;
    EXPECT_EQ(runtime.error().kind, BridgeErrc::runtime_error) << c.name;
    EXPECT_EQ(runtime.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace client_test
