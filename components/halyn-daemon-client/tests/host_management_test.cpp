// Host-management calls against the test daemon: which calls may carry host
// authority, where the token comes from, and that refused calls send nothing.
#include <filesystem>

#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/daemon_client/host_management.hpp"

namespace client_test {
namespace {

using halyn_daemon_client::call_host_management;
using halyn_daemon_client::LinkErrc;
using halyn_testing::DaemonOptions;

class HostManagementTest : public ClientTest {
 protected:
  halyn_core::Result<Json, halyn_daemon_client::DaemonCallError> host_call(const std::shared_ptr<DaemonClient>& client,
                                                                           std::string method,
                                                                           Json params = Json::object()) {
    return run(call_host_management(client, std::move(method), std::move(params)));
  }
  // The text of a refusal, which is always of the one kind.
  std::string refusal(const std::shared_ptr<DaemonClient>& client, std::string method) {
    auto outcome = host_call(client, std::move(method));
    EXPECT_FALSE(outcome.has_value());
    if (outcome) return std::string();
    EXPECT_EQ(outcome.error().link_error() ? outcome.error().link_error()->kind : LinkErrc{},
              LinkErrc::host_management_refused);
    return outcome.error().display();
  }
};

// auth.status answers only a connection that authenticated with the host token.
DaemonOptions host_only_daemon() {
  return DaemonOptions{.config = {{"auth", {{"host_token", "host-secret"}, {"host_methods", {"auth.status"}}}}},
                       .script = {{"auth.status", {{"result", {{"signed_in", true}}}}}}};
}

TEST_F(HostManagementTest, RefusalsSendNothing) {
  TestDaemon daemon(host_only_daemon());
  // A directory where the token file should be: reading it would fail loudly.
  std::filesystem::create_directories(token_dir() / "host-token");

  auto supervised = client_for(daemon);
  supervised->set_agent_identity({"agent-1", "agent-token"});
  EXPECT_EQ(refusal(supervised, "models.pull"), "supervised clients cannot acquire host-management authority");
  EXPECT_EQ(refusal(supervised, "models.list"), "supervised clients cannot acquire host-management authority");

  auto client = client_for(daemon);
  EXPECT_EQ(refusal(client, "models.list"),
            "models.list is not a host-management method; refusing to send a host token");
  EXPECT_EQ(refusal(client, "Auth.status"),
            "Auth.status is not a host-management method; refusing to send a host token");

  auto remote = DaemonClient::build({.url = "ws://10.0.0.5:9100"});
  EXPECT_EQ(refusal(remote, "auth.status"),
            "refusing to send the local host-management token to non-loopback daemon URL ws://10.0.0.5:9100; "
            "supply an explicit cross-host host token");

  EXPECT_EQ(daemon.connections(), Json::array());
}

TEST_F(HostManagementTest, LocalTokenFileMissingOrUnreadable) {
  TestDaemon daemon(host_only_daemon());
  auto client = client_for(daemon);
  EXPECT_EQ(refusal(client, "auth.status"),
            "host-management token is unavailable; run the local HALYN host or supply an explicit cross-host token");
  std::filesystem::create_directories(token_dir() / "host-token");
  EXPECT_TRUE(refusal(client, "auth.status").starts_with("read host-management token: "));
  EXPECT_EQ(daemon.connections(), Json::array());
}

TEST_F(HostManagementTest, SendsTheLocalTokenOnAConnectionOfItsOwn) {
  write_token("host-token", "host-secret\n");
  write_token("auth-token", "client-secret");
  TestDaemon daemon(host_only_daemon());
  auto client = client_for(daemon);
  ASSERT_TRUE(call(*client, "echo"));  // the ordinary connection: number 1

  auto outcome = host_call(client, "auth.status", Json{{"verbose", true}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(*outcome, Json({{"signed_in", true}}));

  auto connections = daemon.connections(2);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1]["role"], "host");
  EXPECT_EQ(daemon.received_texts(2, 3),
            (std::vector<std::string>{
                R"({"id":0,"jsonrpc":"2.0","method":"session.auth","params":{"host_token":"host-secret"}})",
                R"({"id":2,"jsonrpc":"2.0","method":"server.handshake","params":{"client_version":"0.57.1-nightly.20261009","protocol_version":3,"required_capabilities":[]}})",
                R"({"id":3,"jsonrpc":"2.0","method":"auth.status","params":{"verbose":true}})"}));
  // The host connection is released after its one call; the ordinary one is untouched.
  for (int i = 0; i < 200 && daemon.connections()[1]["open"] == true; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemon.connections()[1]["open"], false);
  EXPECT_EQ(daemon.connections()[0]["open"], true);
  EXPECT_EQ(daemon.received_texts(1).size(), 3u);
}

TEST_F(HostManagementTest, AnExplicitHostTokenWinsAndMayCrossHosts) {
  write_token("host-token", "local-secret");
  TestDaemon daemon(host_only_daemon());
  auto client = DaemonClient::build({.url = daemon.url(), .explicit_host_token = "host-secret"});
  ASSERT_TRUE(host_call(client, "auth.status").has_value());
  EXPECT_EQ(Json::parse(daemon.received_texts(1)[0])["params"], Json({{"host_token", "host-secret"}}));

  // Not refused for lack of a local token: the call goes on to the link itself.
  auto remote = DaemonClient::build({.url = "ws://10.0.0.5:9100", .explicit_host_token = "host-secret"});
  auto outcome = host_call(remote, "auth.status");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(),
            "refusing to send the daemon token over unencrypted ws:// to non-loopback daemon URL ws://10.0.0.5:9100; use wss://");
}

TEST_F(HostManagementTest, ClearHaltUsesTheOrdinaryConnectionWithoutAHostToken) {
  TestDaemon daemon(DaemonOptions{.script = {{"session.clear_halt", {{"result", {{"cleared", true}}}}}}});
  auto client = client_for(daemon);
  auto outcome = host_call(client, "session.clear_halt");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(*outcome, Json({{"cleared", true}}));
  ASSERT_TRUE(call(*client, "echo"));
  EXPECT_EQ(daemon.connections().size(), 1u);
  EXPECT_EQ(received_ids(daemon, 1, 3), (std::vector<Json>{2, 3, 4}));
}

TEST_F(HostManagementTest, ToolOverridesRequireTheirCapability) {
  write_token("host-token", "host-secret");
  TestDaemon daemon(DaemonOptions{.config = {{"handshake", {{"capabilities", {{"default", Json::array()}}}}}},
                                  .script = {{"agent_permissions.set_tool", {{"result", true}}},
                                             {"agent_permissions.set", {{"result", true}}}}});
  auto client = client_for(daemon);
  auto refused = host_call(client, "agent_permissions.set_tool");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "server.handshake reply did not negotiate required capability 'permissions.agent-tool-overrides.v1'");
  EXPECT_EQ(Json::parse(daemon.received_texts(1)[1])["params"]["required_capabilities"],
            Json::array({"permissions.agent-tool-overrides.v1"}));
  EXPECT_EQ(host_call(client, "agent_permissions.set"), Json(true));
}

TEST_F(HostManagementTest, DaemonErrorsKeepCodeMessageAndData) {
  write_token("host-token", "host-secret");
  TestDaemon daemon(DaemonOptions{
      .script = {{"models.remove", {{"error", {{"code", -32050}, {"message", "in use"}, {"data", {{"by", {1, 2}}}}}}}}}});
  auto outcome = host_call(client_for(daemon), "models.remove");
  ASSERT_FALSE(outcome.has_value());
  ASSERT_TRUE(outcome.error().is_rpc());
  EXPECT_EQ(*outcome.error().rpc_error(), (halyn_proto::DaemonRpcError{-32050, "in use", Json{{"by", {1, 2}}}}));
}

}  // namespace
}  // namespace client_test
