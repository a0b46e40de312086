// The secret broker on a real daemon client: answers, an absent daemon, a
// refusing daemon and a reply slower than the operator's wait.
#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/daemon_client/secret_broker.hpp"

namespace client_test {
namespace {

using halyn_daemon_client::BlockingDaemonSecretReader;
using halyn_daemon_client::SecretBrokerReadError;
using halyn_testing::DaemonOptions;

using SecretBrokerDaemonTest = ClientTest;

BlockingDaemonSecretReader broker_for(const std::string& url) {
  return BlockingDaemonSecretReader::create(DaemonClient::build({.url = url})).value();
}

TEST_F(SecretBrokerDaemonTest, ReadsSecretsOverOneLazyConnection) {
  TestDaemon daemon(DaemonOptions{.config = {{"secrets", {{"halyn", {{"api-key", "v1"}}}, {"mail", {{"smtp", "v2"}}}}}}});
  auto reader = broker_for(daemon.url());
  EXPECT_EQ(daemon.connections(), Json::array());
  EXPECT_EQ(reader.get(std::nullopt, "api-key"), "v1");
  EXPECT_EQ(reader.get_for_operator("mail", "smtp"), "v2");
  EXPECT_EQ(reader.get("mail", "absent").error(), SecretBrokerReadError::not_found("mail", "absent"));
  EXPECT_EQ(daemon.connections().size(), 1u);
  auto sent = daemon.received_texts(1, 4);
  ASSERT_EQ(sent.size(), 4u);  // no token: the handshake comes first
  EXPECT_EQ(sent[1], R"({"id":3,"jsonrpc":"2.0","method":"secret.get","params":{"key":"api-key","operator_broker":false}})");
  EXPECT_EQ(sent[2],
            R"({"id":4,"jsonrpc":"2.0","method":"secret.get","params":{"key":"smtp","operator_broker":true,"service":"mail"}})");
}

TEST_F(SecretBrokerDaemonTest, WithoutADaemonReadsAreUnavailable) {
  const std::string url = "ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port());
  auto reader = broker_for(url);
  for (auto read : {reader.get(std::nullopt, "k"), reader.get_for_operator(std::nullopt, "k")}) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SecretBrokerReadError::Kind::unavailable);
    EXPECT_TRUE(read.error().message.starts_with("connect daemon at " + url + ": ")) << read.error().message;
  }
}

TEST_F(SecretBrokerDaemonTest, ARefusingDaemonFailsOperatorReadsOnly) {
  write_token("auth-token", "stale");
  TestDaemon daemon(DaemonOptions{.config = {{"auth", {{"token", "fresh"}, {"reject", {{"code", -32001}, {"message", "denied"}}}}}}});
  auto reader = broker_for(daemon.url());
  EXPECT_EQ(reader.get(std::nullopt, "k").error(),
            SecretBrokerReadError::unavailable("session.auth rejected by daemon: denied"));
  EXPECT_EQ(reader.get_for_operator(std::nullopt, "k").error(),
            SecretBrokerReadError::failed("session.auth rejected by daemon: denied"));
}

TEST_F(SecretBrokerDaemonTest, AnOperatorReadGivesUpOnASlowDaemon) {
  TestDaemon daemon(DaemonOptions{.config = {{"secrets", {{"halyn", {{"k", "v"}}}}}},
                                  .script = {{"secret.get", Json::array({{{"delay_ms", 2500}}, Json::object()})}}});
  auto reader = broker_for(daemon.url());
  EXPECT_EQ(reader.get_for_operator(std::nullopt, "k").error(),
            SecretBrokerReadError::unavailable(
                "daemon secret broker did not answer within 2000ms: timed out waiting on channel"));
  EXPECT_EQ(reader.get(std::nullopt, "k"), "v");  // answered after the slow one
}

}  // namespace
}  // namespace client_test
