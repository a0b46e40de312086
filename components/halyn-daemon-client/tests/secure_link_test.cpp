// A token never crosses the network in clear text: plain ws:// carries one
// only to a loopback daemon, wss:// to any daemon whose certificate verifies.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>

#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"

namespace client_test {
namespace {

// An IPv4 address of this machine that is not loopback, or none.
std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    auto* address = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

class SecureLinkTest : public ClientTest {
 protected:
  void SetUp() override {
    address_ = non_loopback_address();
    if (!address_) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  }
  std::optional<std::string> address_;
};

TEST_F(SecureLinkTest, NoTokenOverPlainWebSocketToANonLoopbackHost) {
  TestDaemon daemon(halyn_testing::DaemonOptions{.extra_args = {"--host", "0.0.0.0"}});
  const std::string url = "ws://" + *address_ + ":" + std::to_string(daemon.port());

  // Without any token the remote daemon is reachable: what follows is a refusal, not a failure to connect.
  auto anonymous = DaemonClient::build({.url = url});
  ASSERT_TRUE(call(*anonymous, "echo"));
  run(anonymous->reset());
  daemon.reset();

  struct Case {
    const char* name;
    std::function<void(SecureLinkTest&)> arrange;
    std::optional<std::string> explicit_token;
    bool host_role;
  };
  const Case cases[] = {
      {"token file", [](SecureLinkTest& t) { t.write_token("auth-token", "tok"); }, std::nullopt, false},
      {"environment token", [](SecureLinkTest&) { ::setenv("HALYN_AUTH_TOKEN", "tok", 1); }, std::nullopt, false},
      {"agent token",
       [](SecureLinkTest&) {
         ::setenv("HALYN_AGENT_ID", "a", 1);
         ::setenv("HALYN_AGENT_TOKEN", "tok", 1);
       },
       std::nullopt, false},
      {"explicit token", [](SecureLinkTest&) {}, "tok", false},
      {"host-management token", [](SecureLinkTest&) {}, "host-tok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env_token("HALYN_AUTH_TOKEN", std::nullopt), agent("HALYN_AGENT_ID", std::nullopt),
        agent_token("HALYN_AGENT_TOKEN", std::nullopt);
    std::filesystem::remove_all(token_dir());
    c.arrange(*this);
    auto client = DaemonClient::build({.url = url, .explicit_token = c.explicit_token, .host_role = c.host_role});
    auto result = call(*client, "echo");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refusing to send the daemon token over unencrypted ws:// to non-loopback daemon URL " +
                                  url + "; use wss://");
  }

  // A scoped consumer's bounded credential is a token as well.
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  const halyn_context::WorkContext context{"https://api.example.com", "acct-1", std::nullopt};
  auto consumer = halyn_daemon_client::ScopedConsumer::create(
      Json{{"token", "bounded-secret"},
           {"consumer_id", "consumer-1"},
           {"role", "inference_consumer"},
           {"parent_agent_id", "agent-1"},
           {"resource_key", "context-private:work-42"},
           {"work_context", {{"api_base", "https://api.example.com"}, {"account_id", "acct-1"}}},
           {"methods", {"infer"}},
           {"issued_at_ms", now - 1000},
           {"expires_at_ms", now + 60000}},
      "agent-1", "context-private:work-42", context);
  ASSERT_TRUE(consumer) << consumer.error().message;
  auto scoped = DaemonClient::build({.url = url});
  scoped->set_scoped_consumer(std::move(*consumer));
  auto result = call(*scoped, "infer");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refusing to send the daemon token over unencrypted ws:// to non-loopback daemon URL " +
                                url + "; use wss://");

  EXPECT_EQ(daemon.connections(), Json::array());  // not even a connection was opened
}

TEST_F(SecureLinkTest, TokenTravelsOverVerifiedTls) {
  const std::filesystem::path cert = token_dir().parent_path() / "cert.pem";
  const std::filesystem::path key = token_dir().parent_path() / "key.pem";
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=halyn-test -keyout '" +
                                key.string() + "' -out '" + cert.string() + "' -addext subjectAltName=IP:" +
                                *address_ + " >/dev/null 2>&1";
  if (std::system(make_cert.c_str()) != 0) GTEST_SKIP() << "openssl could not make a test certificate";
  // The one trusted root of this process's TLS connections.
  ScopedEnv roots("SSL_CERT_FILE", cert.string());

  write_token("auth-token", "tls-token");
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .extra_args = {"--host", "0.0.0.0", "--tls-cert", cert.string(), "--tls-key", key.string()}});
  const std::string port = std::to_string(daemon.port());

  auto client = DaemonClient::build({.url = "wss://" + *address_ + ":" + port});
  EXPECT_EQ(call(*client, "echo", "over tls"), Json("over tls"));
  EXPECT_EQ(Json::parse(daemon.received_texts(std::nullopt, 1).at(0))["params"], Json({{"token", "tls-token"}}));

  // The certificate names the address only: another name for the same daemon does not verify.
  auto by_name = DaemonClient::build({.url = "wss://localhost:" + port});
  auto refused = call(*by_name, "echo");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("connect daemon at wss://localhost:" + port + ": ")) << refused.error();
}

}  // namespace
}  // namespace client_test
