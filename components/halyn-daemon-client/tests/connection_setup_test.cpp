// The set-up steps one at a time, each on a link of its own to the real test
// daemon: which credential is chosen, authentication, negotiation.
#include "halyn/testing/daemon_client_fixture.hpp"
#include "connection_setup.hpp"
#include "link.hpp"

namespace client_test {
namespace {

using halyn_daemon_client::detail::authenticate;
using halyn_daemon_client::detail::choose_credential;
using halyn_daemon_client::detail::ClientShared;
using halyn_daemon_client::detail::Credential;
using halyn_daemon_client::detail::negotiate;
using halyn_daemon_client::detail::open_link;

using SetupTest = ClientTest;

TEST_F(SetupTest, TheCredentialComesFromTheFirstSourceThatHasOne) {
  write_token("auth-token", "local\n");
  const DaemonClient::AgentIdentity agent{"agent-1", "agent-token"};
  struct Case {
    const char* name;
    std::optional<std::string> explicit_token;
    std::optional<DaemonClient::AgentIdentity> agent;
    bool agent_env;
    Credential::Source source;
    std::string token;
  };
  const Case cases[] = {
      {"explicit first", "explicit", agent, true, Credential::Source::explicit_token, "explicit"},
      {"agent identity", std::nullopt, agent, true, Credential::Source::agent, "agent-token"},
      {"agent from the environment", std::nullopt, std::nullopt, true, Credential::Source::agent, "env-token"},
      {"local token file", std::nullopt, std::nullopt, false, Credential::Source::local, "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv id("HALYN_AGENT_ID", c.agent_env ? std::optional<std::string>("env-agent") : std::nullopt);
    ScopedEnv token("HALYN_AGENT_TOKEN", c.agent_env ? std::optional<std::string>("env-token") : std::nullopt);
    auto credential = choose_credential(c.explicit_token, c.agent);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->source, c.source);
    EXPECT_EQ(credential->token, c.token);
  }
  std::filesystem::remove_all(token_dir());
  EXPECT_FALSE(choose_credential(std::nullopt, std::nullopt));
}

TEST_F(SetupTest, AuthenticationAnswersTheResultOnlyForCredentialsWhoseContextIsPinned) {
  TestDaemon daemon(halyn_testing::DaemonOptions{.config = {{"auth", {{"token", "tok"}}}}});
  auto link = run(open_link(daemon.url()));
  ASSERT_TRUE(link);
  auto accepted = run(authenticate(
      **link, Credential{Credential::Source::explicit_token, halyn_core::SecretText("tok"), std::nullopt}, false));
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_TRUE(accepted->has_value());

  auto other = run(open_link(daemon.url()));
  ASSERT_TRUE(other);
  auto refused = run(authenticate(
      **other, Credential{Credential::Source::explicit_token, halyn_core::SecretText("bad"), std::nullopt}, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, halyn_daemon_client::LinkErrc::explicit_token_rejected);
  (*link)->abort();
  (*other)->abort();
}

TEST_F(SetupTest, NegotiationStartsTheLinkAndChecksTheCapabilities) {
  TestDaemon daemon;
  auto shared = std::make_shared<ClientShared>();
  auto link = run(open_link(daemon.url()));
  ASSERT_TRUE(link);
  ASSERT_TRUE(run(negotiate(**link, shared, daemon.url(), {})));
  EXPECT_TRUE((*link)->usable());
  (*link)->abort();

  auto refused = run(open_link(daemon.url()));
  ASSERT_TRUE(refused);
  auto missing = run(negotiate(**refused, shared, daemon.url(), {"no.such.capability"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, halyn_daemon_client::LinkErrc::capability_missing);
  (*refused)->abort();
}

}  // namespace
}  // namespace client_test
