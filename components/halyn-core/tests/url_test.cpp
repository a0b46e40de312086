#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/url.hpp"

using halyn_core::parse_absolute_url;

namespace {

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // none: the parser returns failure
};

}  // namespace

TEST(WhatwgUrl, SerialisesWhatItParsesAndFailsWhereTheStandardFails) {
  const HrefCase cases[] = {
      // schemes, default ports, separators
      {"HTTPS://EXAMPLE.com:443", "https://example.com/"},
      {"HTTP://Example.COM:80/A", "http://example.com/A"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://example.com:8443/v1", "https://example.com:8443/v1"},
      {"http://example.com:/", "http://example.com/"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:///example.com", "https://example.com/"},
      {" \t http://exa\nmple.com/\r ", "http://example.com/"},
      {"ws://[::1]:9100", "ws://[::1]:9100/"},
      {"http://example.com:65536", std::nullopt},
      {"http://example.com:8a", std::nullopt},
      {"http://example.com:-1", std::nullopt},
      {"", std::nullopt},
      {"example.com", std::nullopt},
      {"//example.com", std::nullopt},
      {"1http://example.com", std::nullopt},
      {"http//example.com", std::nullopt},
      {"http://", std::nullopt},
      {"https:", std::nullopt},
      {"http://:80", std::nullopt},
      // user info
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://@host", "http://host/"},
      {"http://:@host", "http://host/"},
      {"http://:pw@host", "http://:pw@host/"},
      {"http://user@", std::nullopt},
      {"http://user@/x", std::nullopt},
      // domains
      {"http://ex%41mple.com", "http://example.com/"},
      {"http://%6c%6f%63%61%6c%68%6f%73%74", "http://localhost/"},
      {"http://a b/", std::nullopt},
      {"http://%20/", std::nullopt},
      {"http://ex<ample.com", std::nullopt},
      {"http://exa%25mple.com", std::nullopt},
      {"http://ex%00ample", std::nullopt},
      {"http://]", std::nullopt},
      {"http://bücher.de/", "http://xn--bcher-kva.de/"},
      {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94",
       "http://localhost/"},  // full-width "localhost"
      // IPv4 number forms
      {"http://127.1", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1", "http://127.0.0.1/"},
      {"http://0X7F.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://127.0.0.1.", "http://127.0.0.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://0x", "http://0.0.0.0/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://4294967296", std::nullopt},
      {"http://0xffffffff1", std::nullopt},
      {"http://256.0.0.1", std::nullopt},
      {"http://1.2.3.256", std::nullopt},
      {"http://1.2.256", "http://1.2.1.0/"},  // the last part fills the remaining bytes
      {"http://1.2.3.4.5", std::nullopt},
      {"http://1.2.3.08", std::nullopt},
      {"http://0..0x300/", std::nullopt},
      {"http://foo.09", std::nullopt},
      {"http://foo.0x", std::nullopt},
      {"http://09.example", "http://09.example/"},
      {"http://1.2.3.4x", "http://1.2.3.4x/"},
      // IPv6
      {"http://[::1]", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]/"},
      {"http://[::FFFF:1.2.3.4]:8080", "http://[::ffff:102:304]:8080/"},
      {"http://[::1", std::nullopt},
      {"http://[1::2::3]", std::nullopt},
      {"http://[::1.2.3.]", std::nullopt},
      {"http://[::1.2.3.04]", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"http://[www.example.com]/", std::nullopt},
      // paths, queries, fragments
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/%2e%2E/x/%2e", "http://example.com/x/"},
      {"http://example.com/a b/\"q\"", "http://example.com/a%20b/%22q%22"},
      {"http://example.com?", "http://example.com/?"},
      {"http://example.com#", "http://example.com/#"},
      {"http://example.com/?a b'#c d", "http://example.com/?a%20b%27#c%20d"},
      {"http://example.com/#a#b", "http://example.com/#a#b"},
      // other schemes
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://Host:99/p?q", "foo://Host:99/p?q"},
      {"foo://", "foo://"},
      {"foo://a b/", std::nullopt},
      {"foo:/.//p", "foo:/.//p"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/x", "file:///x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://exa mple/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.input);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (url) {
      EXPECT_EQ(url->serialize(), *c.href) << c.input;
    }
  }
}

TEST(WhatwgUrl, KeepsTheComponentsApart) {
  auto url = parse_absolute_url("HTTPS://us%65r:p%40ss@Example.COM:8443/a/b?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");

  auto bare = parse_absolute_url("https://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  auto opaque = parse_absolute_url("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host, std::nullopt);
}

TEST(WhatwgUrl, LoopbackIpv4IsAnySerialisedAddressIn127) {
  auto loopback = [](const char* text) {
    auto url = parse_absolute_url(text);
    return url && url->host && halyn_core::is_loopback_ipv4(*url->host);
  };
  for (const char* url : {"http://127.0.0.1", "http://127.1", "http://0x7f.0.0.1", "http://127.255.255.255"}) {
    EXPECT_TRUE(loopback(url)) << url;
  }
  for (const char* url : {"http://128.0.0.1", "http://localhost", "http://[::1]", "http://127.example.com"}) {
    EXPECT_FALSE(loopback(url)) << url;
  }
}

TEST(WhatwgUrl, LocalHostIsLocalhostOrALoopbackAddress) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://localhost:8080/x", true}, {"https://LOCALHOST", true},  {"http://127.0.0.1", true},
      {"http://127.1", true},            {"http://[::1]", false},      {"http://localhost.example", false},
      {"http://10.0.0.1", false},        {"file:///tmp/x", false},     {"mailto:x", false},
  };
  for (const auto& [text, local] : cases) {
    auto url = parse_absolute_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(halyn_core::is_local_host(*url), local) << text;
  }
}
