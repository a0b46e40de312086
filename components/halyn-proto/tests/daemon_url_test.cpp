#include <gtest/gtest.h>

#include "halyn/proto/daemon.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace hd = halyn_proto;

TEST(DaemonUrl, EnvironmentVerbatimElseDefault) {
  struct Case {
    const char* value;
    const char* url;
  };
  for (auto c : std::initializer_list<Case>{
           {nullptr, "ws://127.0.0.1:9100"},
           {"  ws://h:1  ", "  ws://h:1  "},
           {"ws://\xff", "ws://127.0.0.1:9100"},  // not UTF-8: unset
       }) {
    halyn_testing::ScopedEnv env("HALYN_DAEMON_URL", c.value);
    EXPECT_EQ(hd::daemon_ws_url(), c.url);
  }
  EXPECT_EQ(hd::connect_deadline().count(), 5000);
}

TEST(DaemonUrl, LoopbackHosts) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (auto c : std::initializer_list<Case>{
           {"ws://LOCALHOST:9100", true},
           {"ws://localhost", true},
           {"wss://127.0.0.1:1/x", true},
           {"ws://127.255.3.4:9", true},
           {"ws://[::1]:9100/", true},
           {"ws://user@127.0.0.1:9100", true},
           {"localhost:9100", true},  // authority-only form
           {"ws://localhost.example.com:9100", false},
           {"ws://localhostx", false},
           {"ws://128.0.0.1", false},
           {"ws://192.0.2.2:9100", false},
           {"ws://[::2]:9100", false},
           {"ws://[::ffff:127.0.0.1]:1", false},
           {"ws://127.1:9100", false},
           {"not a uri", false},
           {"ws://", false},
           {"/just/a/path", false},
           {"", false},
       }) {
    EXPECT_EQ(hd::is_loopback_ws_url(c.url), c.loopback) << c.url;
  }
}

TEST(DaemonUrl, SplitForConnecting) {
  auto plain = hd::parse_ws_url("ws://127.0.0.1:9100").value();
  EXPECT_FALSE(plain.secure);
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_EQ(plain.port, "9100");
  EXPECT_EQ(plain.target, "/");

  auto tls = hd::parse_ws_url("WSS://[::1]/rpc?x=1#frag").value();
  EXPECT_TRUE(tls.secure);
  EXPECT_EQ(tls.host, "::1");
  EXPECT_EQ(tls.port, "443");
  EXPECT_EQ(tls.target, "/rpc?x=1");

  // Read by the URL standard: host lower-cased, IPv4 forms dotted, path encoded.
  auto normalised = hd::parse_ws_url("ws://Daemon.Example:80/a b").value();
  EXPECT_EQ(normalised.host, "daemon.example");
  EXPECT_EQ(normalised.port, "80");
  EXPECT_EQ(normalised.target, "/a%20b");
  EXPECT_EQ(hd::parse_ws_url("ws://127.1:9100").value().host, "127.0.0.1");

  EXPECT_FALSE(hd::parse_ws_url("http://127.0.0.1:9100"));
  EXPECT_FALSE(hd::parse_ws_url("ws://127.0.0.1:99999"));
  EXPECT_FALSE(hd::parse_ws_url("ws://127.0.0.1:9100\t"));
  EXPECT_FALSE(hd::parse_ws_url("ws://:9100"));
  EXPECT_FALSE(hd::parse_ws_url("  ws://127.0.0.1:9100"));
}

TEST(DaemonUrl, RefusalsSayWhichPartIsWrong) {
  using halyn_proto::ProtoErrc;
  struct Case {
    const char* url;
    ProtoErrc kind;
    const char* text;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:9100", ProtoErrc::url_scheme, "unsupported URL scheme 'http'; expected ws or wss"},
           Case{"ws://:9100", ProtoErrc::url_without_host, "invalid URL: no host"},
           Case{"/just/a/path", ProtoErrc::url_without_host, "invalid URL: no host"},
       }) {
    auto parsed = hd::parse_ws_url(c.url);
    ASSERT_FALSE(parsed) << c.url;
    EXPECT_EQ(parsed.error(), halyn_proto::ProtoError(c.kind, c.text)) << c.url;
  }
}
