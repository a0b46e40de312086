// Connection set-up against the real test daemon: lazy connect, session.auth
// cases, handshake, reconnection and the connect time-outs.
#include <future>
#include <vector>

#include "halyn/testing/daemon_client_fixture.hpp"

namespace client_test {
namespace {

const std::string kHandshakeFrame =
    R"({"id":2,"jsonrpc":"2.0","method":"server.handshake","params":{"client_version":"0.57.1-nightly.20261009","protocol_version":3,"required_capabilities":[]}})";

using ConnectionTest = ClientTest;

TEST_F(ConnectionTest, WithoutTokenTheFirstFrameIsTheHandshake) {
  TestDaemon daemon;
  auto client = client_for(daemon);
  EXPECT_EQ(daemon.connections(), Json::array());  // lazy: nothing before the first call

  EXPECT_EQ(call(*client, "echo", Json{{"x", 1}}), Json({{"x", 1}}));
  auto sent = daemon.received_texts(std::nullopt, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], kHandshakeFrame);
  EXPECT_EQ(sent[1], R"({"id":3,"jsonrpc":"2.0","method":"echo","params":{"x":1}})");

  // A second client numbers from 3 as well.
  auto other = client_for(daemon);
  ASSERT_TRUE(call(*other, "echo"));
  EXPECT_EQ(received_ids(daemon, std::nullopt, 2), (std::vector<Json>{2, 3}));
}

TEST_F(ConnectionTest, ConcurrentFirstCallsShareOneConnection) {
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"server.handshake", {{"delay_ms", 300}}}}});
  auto client = client_for(daemon);
  auto first = std::async(std::launch::async, [&] { return call(*client, "echo", 1); });
  auto second = std::async(std::launch::async, [&] { return call(*client, "echo", 2); });
  EXPECT_EQ(first.get(), Json(1));
  EXPECT_EQ(second.get(), Json(2));
  EXPECT_EQ(daemon.connections().size(), 1u);
  auto ids = received_ids(daemon, std::nullopt, 3);
  std::sort(ids.begin() + 1, ids.end());
  EXPECT_EQ(ids, (std::vector<Json>{2, 3, 4}));
}

TEST_F(ConnectionTest, ReconnectsAfterTheDaemonClosesWithSetUpIdsAgain) {
  halyn_core::log::ScopedCapture capture;
  write_token("auth-token", "tok\n");
  TestDaemon daemon;
  auto client = client_for(daemon);
  ASSERT_TRUE(call(*client, "echo"));
  EXPECT_EQ(received_ids(daemon, 1, 3), (std::vector<Json>{0, 2, 3}));

  daemon.close_connection();
  ASSERT_TRUE(wait_for_event(capture.sink(), "daemon closed connection"));
  // The end of the connection is noticed by the next call, which reconnects.
  for (int i = 0; i < 100 && daemon.connections()[0]["open"] == true; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(call(*client, "echo"));
  EXPECT_EQ(daemon.connections().size(), 2u);
  EXPECT_EQ(received_ids(daemon, 2, 3), (std::vector<Json>{0, 2, 4}));
  EXPECT_EQ(Json::parse(daemon.received_texts(2)[0])["params"], Json({{"token", "tok"}}));
}

TEST_F(ConnectionTest, ResetDropsTheConnectionAndTheNextCallConnectsAfresh) {
  TestDaemon daemon;
  auto client = client_for(daemon);
  ASSERT_TRUE(call(*client, "echo"));
  run(client->reset());
  run(client->reset());  // idempotent
  ASSERT_TRUE(call(*client, "echo"));
  EXPECT_EQ(daemon.connections(2).size(), 2u);
  EXPECT_EQ(received_ids(daemon, 2, 2), (std::vector<Json>{2, 4}));
}

TEST_F(ConnectionTest, SessionAuthParamsByCredential) {
  struct Case {
    const char* name;
    std::function<void(ConnectionTest&)> arrange;
    std::optional<std::string> explicit_token;
    bool host_role;
    Json params;
  };
  const Case cases[] = {
      {"token file, namespace",
       [](ConnectionTest& t) {
         t.write_token("auth-token", "  file-token \n");
         ::setenv("HALYN_MEMORY_NAMESPACE", " team ", 1);
       },
       std::nullopt, false, Json{{"memory_namespace", "team"}, {"token", "file-token"}}},
      {"environment token wins, blank file is still a token",
       [](ConnectionTest& t) {
         t.write_token("auth-token", "\n");
         ::setenv("HALYN_AUTH_TOKEN", " env-token ", 1);
       },
       std::nullopt, false, Json{{"token", "env-token"}}},
      {"blank environment token falls back to the (empty) file",
       [](ConnectionTest& t) {
         t.write_token("auth-token", "\n");
         ::setenv("HALYN_AUTH_TOKEN", "   ", 1);
       },
       std::nullopt, false, Json{{"token", ""}}},
      {"agent attach from the environment",
       [](ConnectionTest&) {
         ::setenv("HALYN_AGENT_ID", "agent-7", 1);
         ::setenv("HALYN_AGENT_TOKEN", "agent-secret", 1);
       },
       std::nullopt, false, Json{{"agent_id", "agent-7"}, {"token", "agent-secret"}}},
      {"explicit token beats the agent",
       [](ConnectionTest&) {
         ::setenv("HALYN_AGENT_ID", "agent-7", 1);
         ::setenv("HALYN_AGENT_TOKEN", "agent-secret", 1);
       },
       "explicit", false, Json{{"token", "explicit"}}},
      {"host role: host_token and never a namespace",
       [](ConnectionTest&) { ::setenv("HALYN_MEMORY_NAMESPACE", "team", 1); }, "host-secret", true,
       Json{{"host_token", "host-secret"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ns("HALYN_MEMORY_NAMESPACE", std::nullopt), env_token("HALYN_AUTH_TOKEN", std::nullopt),
        agent("HALYN_AGENT_ID", std::nullopt), agent_token("HALYN_AGENT_TOKEN", std::nullopt);
    std::filesystem::remove_all(token_dir());
    c.arrange(*this);
    TestDaemon daemon;
    auto client = DaemonClient::build({.url = daemon.url(), .explicit_token = c.explicit_token, .host_role = c.host_role});
    ASSERT_TRUE(call(*client, "echo"));
    auto auth = Json::parse(daemon.received_texts(std::nullopt, 1).at(0));
    EXPECT_EQ(auth["id"], 0);
    EXPECT_EQ(auth["method"], "session.auth");
    EXPECT_EQ(auth["params"], c.params);
  }
}

TEST_F(ConnectionTest, TokenRotationIsRetriedOnceWithId1) {
  write_token("auth-token", "old");
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .config = {{"auth", {{"token", "new"}}}},
      .script = {{"session.auth",
                  Json::array({{{"delay_ms", 300}, {"error", {{"code", -32001}, {"message", "Token Mismatch"}}}},
                               {{"default", true}}})}}});
  auto client = client_for(daemon);
  auto result = std::async(std::launch::async, [&] { return call(*client, "echo", "ok"); });
  daemon.received_texts(std::nullopt, 1);  // the first session.auth is in: rotate the token under it
  write_token("auth-token", "new");
  EXPECT_EQ(result.get(), Json("ok"));

  auto sent = daemon.received_texts(std::nullopt, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], R"({"id":0,"jsonrpc":"2.0","method":"session.auth","params":{"token":"old"}})");
  EXPECT_EQ(sent[1], R"({"id":1,"jsonrpc":"2.0","method":"session.auth","params":{"token":"new"}})");
  EXPECT_EQ(Json::parse(sent[2])["id"], 2);
  EXPECT_EQ(Json::parse(sent[3])["id"], 3);
}

TEST_F(ConnectionTest, SessionAuthRejections) {
  struct Case {
    const char* name;
    Json script;  // replies to session.auth
    std::optional<std::string> explicit_token;
    std::string expected;
    std::size_t auth_frames;
  };
  auto reject = [](const char* message) { return Json{{"error", {{"code", -32001}, {"message", message}}}}; };
  const Case cases[] = {
      {"not a mismatch", reject("expired"), std::nullopt, "session.auth rejected by daemon: expired", 1},
      {"mismatch, same token on re-read", reject("token mismatch"), std::nullopt,
       "session.auth rejected by daemon: token mismatch (re-read returned same token — true auth failure, not a "
       "rotation race. If using $HALYN_AUTH_TOKEN, refresh it from the daemon's current value; if using the local "
       "token file, the daemon's in-memory token has diverged from disk — restart the daemon)",
       1},
      {"explicit token", reject("nope"), "explicit",
       "session.auth rejected by daemon for the explicitly supplied token: nope", 1},
      {"close frame instead of a reply", Json{{"close", true}}, std::nullopt, "daemon closed during session.auth", 1},
      {"ping first, then the rejection", Json{{"before", Json::array({{{"ping", true}}})}, {"error", {{"code", 1}, {"message", "later"}}}},
       std::nullopt, "session.auth rejected by daemon: later", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_token("auth-token", "tok");
    TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"session.auth", c.script}}});
    auto client = DaemonClient::build({.url = daemon.url(), .explicit_token = c.explicit_token});
    auto result = call(*client, "echo");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(daemon.received_texts(std::nullopt, 1).size(), c.auth_frames);
  }
}

TEST_F(ConnectionTest, SessionAuthRepliesThatCountAsAccepted) {
  for (const Json& reply : {Json{{"binary", "AAEC"}}, Json{{"raw", "not a frame"}}, Json{{"raw", "[1,2,3,4,5,6]"}}}) {
    SCOPED_TRACE(reply.dump());
    write_token("auth-token", "tok");
    TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"session.auth", reply}}});
    auto client = client_for(daemon);
    EXPECT_EQ(call(*client, "echo", 5), Json(5));
  }
}

TEST_F(ConnectionTest, SessionAuthTimesOutAfterTheReadTimeout) {
  ScopedEnv timeout("HALYN_DAEMON_TIMEOUT", "1");
  write_token("auth-token", "tok");
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"session.auth", {{"hang", true}}}}});
  auto result = call(*client_for(daemon), "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "session.auth timed out after 1s");
}

TEST_F(ConnectionTest, UnreadableTokenFileIsLoggedAndTheConnectionGoesOnWithoutAuth) {
  if (::geteuid() == 0) {
    // root reads any file: make the token path unreadable another way.
    std::filesystem::create_directories(token_dir() / "auth-token");
  } else {
    write_token("auth-token", "tok");
    std::filesystem::permissions(token_dir() / "auth-token", std::filesystem::perms::none);
  }
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon;
  ASSERT_TRUE(call(*client_for(daemon), "echo"));
  EXPECT_EQ(daemon.received_texts(std::nullopt, 1).at(0), kHandshakeFrame);
  auto warnings = capture.sink().find("halyn_daemon_client::proxy",
                                      "cannot read the daemon auth token; connecting without session.auth");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, halyn_core::log::Level::warn);
  EXPECT_NE(warnings[0].field("error"), nullptr);
}

TEST_F(ConnectionTest, ConnectFailures) {
  TestDaemon daemon;
  const std::string refused = "ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port());
  auto result = call(*DaemonClient::build({.url = refused}), "echo");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("connect daemon at " + refused + ": ")) << result.error();

  const std::string stalled = daemon.no_upgrade_listener();
  result = call(*DaemonClient::build({.url = stalled}), "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "connect daemon at " + stalled + " timed out after 5000ms");
}

TEST_F(ConnectionTest, SilentHandshakeTimesOutAndTheNextCallConnectsAgain) {
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .script = {{"server.handshake", Json::array({{{"hang", true}}, {{"default", true}}})}}});
  auto client = client_for(daemon);
  auto result = call(*client, "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "server.handshake timed out after 10s; refusing to use an unnegotiated daemon connection");
  EXPECT_EQ(call(*client, "echo", 1), Json(1));
  EXPECT_EQ(daemon.connections().size(), 2u);
}

TEST_F(ConnectionTest, HandshakeRefusals) {
  struct Case {
    Json handshake;
    std::vector<std::string> required;
    std::string expected;
  };
  const Case cases[] = {
      {{{"protocol_version", 4}, {"omit", {"server_version"}}},
       {},
       "halyn daemon protocol mismatch: this client (halyn-runtime 0.57.1-nightly.20261009) speaks wire protocol v3, "
       "but halyn-server unknown speaks v4. They are incompatible — upgrade whichever is behind so both match."},
      {{{"protocol_version", 3.0}},
       {},
       "server.handshake reply lacked a numeric protocol_version; this client requires wire protocol v3 — "
       "update/restart the daemon"},
      {{{"capabilities", {{"default", {"b"}}}}}, {"a", "b"}, "server.handshake reply did not negotiate required capability 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TestDaemon daemon(halyn_testing::DaemonOptions{.config = {{"handshake", c.handshake}}});
    auto client = DaemonClient::build({.url = daemon.url(), .required_capabilities = c.required});
    auto result = call(*client, "echo");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  TestDaemon rejecting(halyn_testing::DaemonOptions{
      .script = {{"server.handshake", {{"error", {{"code", -32600}, {"message", "old client"}}}}}}});
  auto result = call(*client_for(rejecting), "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "server.handshake rejected by daemon: -32600 old client; this client requires wire protocol v3 — "
            "update/restart the daemon");
}

TEST_F(ConnectionTest, VersionSkewNoticeGoesToTheLogAndToStandardError) {
  TestDaemon daemon(
      halyn_testing::DaemonOptions{.config = {{"handshake", {{"server_version", "0.56.9\u001b[2J\r"}}}}});
  {
    halyn_core::log::ScopedCapture capture;
    ScopedEnv show("HALYN_NO_VERSION_WARNING", std::nullopt);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call(*client_for(daemon), "echo"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("⚠ HALYN version skew: client is halyn-runtime 0.57.1-nightly.20261009, daemon "
                                    "is halyn-server 0.56.9[2J. "))
        << printed;
    EXPECT_TRUE(printed.ends_with("Suppress this notice with HALYN_NO_VERSION_WARNING=1.\n"));
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
    auto events = capture.sink().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, halyn_core::log::Level::warn);
    EXPECT_NE(events[0].message.find("\x1b[2J\r. They share"), std::string::npos);  // the log keeps the text as sent
  }
  {
    halyn_core::log::ScopedCapture capture;
    ScopedEnv silence("HALYN_NO_VERSION_WARNING", "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call(*client_for(daemon), "echo"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(capture.sink().events().size(), 1u);  // the log event is emitted all the same
  }
}

TEST_F(ConnectionTest, AgentIdentityMustBeAcknowledgedAndKeepsItsWorkContext) {
  const Json context{{"account_id", "acc"}};
  TestDaemon daemon(halyn_testing::DaemonOptions{.config = {{"auth", {{"work_context", context}}}}});
  auto client = client_for(daemon);
  client->set_agent_identity({"agent-1", "secret"});
  ASSERT_TRUE(call(*client, "echo"));
  EXPECT_EQ(client->authenticated_work_context(), context);
  EXPECT_EQ(client->auth_reply_work_context(), context);

  // A reconnection bound to another context is refused.
  daemon.configure({{"auth", {{"work_context", {{"account_id", "other"}}}}}});
  run(client->reset());
  auto changed = call(*client, "echo");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "authenticated work context changed; start a new supervised session instead of retargeting existing "
            "work");

  TestDaemon unacknowledging(
      halyn_testing::DaemonOptions{.script = {{"session.auth", {{"result", {{"ok", true}}}}}}});
  auto other = client_for(unacknowledging);
  other->set_agent_identity({"agent-1", "secret"});
  auto result = call(*other, "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "daemon did not acknowledge the expected supervised identity");

  TestDaemon refusing(halyn_testing::DaemonOptions{.config = {{"auth", {{"agent_token", "right"}}}}});
  auto wrong = client_for(refusing);
  wrong->set_agent_identity({"agent-1", "wrong"});
  result = call(*wrong, "echo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "session.auth agent attach rejected for agent_id `agent-1`: token mismatch");
}

}  // namespace
}  // namespace client_test
