// A client's proxy: the environment's proxy variables apply unless the
// client names its own, and a proxy's credentials reach no text.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/script_server.hpp"

namespace proxy_environment_test {

using halyn_http::HttpClient;
using halyn_http::HttpClientOptions;
using halyn_http::HttpErrc;
using halyn_http::HttpRequest;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using halyn_testing::ScriptServer;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

constexpr const char* kUser = "proxy-user";
constexpr const char* kPassword = "pr0xy-pa55-never-shown";

// Every proxy variable libcurl reads (and HTTP_PROXY, which it must not),
// each set to its value here or unset.
struct ProxyEnvironment {
  std::optional<std::string> https_upper, https_lower, http_lower, http_upper, all_upper, no_proxy;
};

class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const ProxyEnvironment& e)
      : https_upper_("HTTPS_PROXY", e.https_upper),
        https_lower_("https_proxy", e.https_lower),
        http_lower_("http_proxy", e.http_lower),
        http_upper_("HTTP_PROXY", e.http_upper),
        all_upper_("ALL_PROXY", e.all_upper),
        all_lower_("all_proxy", std::nullopt),
        no_upper_("NO_PROXY", e.no_proxy),
        no_lower_("no_proxy", std::nullopt) {}

 private:
  ScopedEnv https_upper_, https_lower_, http_lower_, http_upper_, all_upper_, all_lower_, no_upper_, no_lower_;
};

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.deadlines.total = 120s;
  return request;
}

std::string port_of(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// "http://user:password@127.0.0.1:P" for a proxy URL "http://127.0.0.1:P".
std::string with_credentials(const std::string& proxy, const std::string& password) {
  return "http://" + std::string(kUser) + ":" + password + "@" + proxy.substr(std::string("http://").size());
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.script({{"GET /ok", {{"body", "fine"}}}});
    proxy.call("POST", "/reset", Json::object());
  }
  // The proxy's log: "METHOD target" of each request it was sent.
  std::vector<std::string> proxied() const {
    std::vector<std::string> out;
    const Json log = proxy.call("GET", "/requests");
    for (const Json& entry : log.at("requests")) {
      out.push_back(entry.at("method").get<std::string>() + " " + entry.at("target").get<std::string>() +
                    (entry.at("authorized").get<bool>() ? "" : " (unauthorized)"));
    }
    return out;
  }

  FakeHttp& server = FakeHttp::fresh();
  ScriptServer proxy{"fake_proxy.py", {"--user", kUser, "--password", kPassword}};
  const std::string proxy_url = proxy.ready().at("proxy").get<std::string>();
  const std::string authorized_proxy = with_credentials(proxy_url, kPassword);
};

TEST_F(ProxyTest, TheEnvironmentsProxyIsUsedUnlessTheClientNamesOne) {
  // upstream.invalid resolves only at the proxy.
  const std::string https_port = port_of(server.https_url());
  const std::string http_port = port_of(server.http_url());
  const std::string via_https = "https://upstream.invalid:" + https_port + "/ok";
  const std::string via_http = "http://upstream.invalid:" + http_port + "/ok";
  const std::string refused = "http://127.0.0.1:" + std::to_string(halyn_testing::closed_port());
  struct Case {
    const char* name;
    ProxyEnvironment environment;
    std::optional<std::string> client_proxy;
    std::string url;
    std::vector<std::string> proxied;
  };
  const Case cases[] = {
      {"HTTPS_PROXY tunnels https", {.https_upper = authorized_proxy}, std::nullopt, via_https,
       {"CONNECT upstream.invalid:" + https_port}},
      {"https_proxy tunnels https", {.https_lower = authorized_proxy}, std::nullopt, via_https,
       {"CONNECT upstream.invalid:" + https_port}},
      {"http_proxy forwards http", {.http_lower = authorized_proxy}, std::nullopt, via_http, {"GET " + via_http}},
      {"ALL_PROXY serves either", {.all_upper = authorized_proxy}, std::nullopt, via_https,
       {"CONNECT upstream.invalid:" + https_port}},
      {"NO_PROXY goes direct", {.https_upper = authorized_proxy, .no_proxy = "127.0.0.1"}, std::nullopt,
       server.https_url() + "/ok", {}},
      {"HTTP_PROXY is not read", {.http_upper = authorized_proxy}, std::nullopt, server.http_url() + "/ok", {}},
      {"the client's own proxy wins", {.https_upper = refused}, authorized_proxy, via_https,
       {"CONNECT upstream.invalid:" + https_port}},
  };
  for (const Case& c : cases) {
    proxy.call("POST", "/reset", Json::object());
    ScopedProxyEnvironment environment(c.environment);
    HttpClient client(HttpClientOptions{.ca_bundle = server.ca_bundle(), .proxy = c.client_proxy});
    auto answer = client.send_blocking(get(c.url));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(answer->body, "fine") << c.name;
    EXPECT_EQ(proxied(), c.proxied) << c.name;
  }
}

TEST_F(ProxyTest, AProxysCredentialsReachNoErrorAndNoLogLine) {
  const std::string via_https = "https://upstream.invalid:" + port_of(server.https_url()) + "/ok";
  const std::string wrong_password = "wr0ng-pa55-never-shown";
  struct Case {
    const char* name;
    std::string proxy;
    HttpErrc kind;
  };
  const Case cases[] = {
      {"the proxy refuses the credentials", with_credentials(proxy_url, wrong_password), HttpErrc::transfer_cut},
      {"the proxy cannot be reached",
       with_credentials("http://127.0.0.1:" + std::to_string(halyn_testing::closed_port()), kPassword),
       HttpErrc::connect_failed},
      {"the proxy's name does not resolve", with_credentials("http://proxy.invalid:3128", kPassword),
       HttpErrc::unresolved},
  };
  halyn_core::log::ScopedCapture capture;
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    for (bool from_environment : {true, false}) {
      ScopedProxyEnvironment environment({.https_upper = from_environment ? std::optional(c.proxy) : std::nullopt});
      HttpClient client(HttpClientOptions{.ca_bundle = server.ca_bundle(),
                                          .proxy = from_environment ? std::nullopt : std::optional(c.proxy)});
      auto answer = client.send_blocking(get(via_https));
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, c.kind) << c.name << ": " << answer.error().message;
      texts.push_back(answer.error().message);
      for (const std::string& cause : answer.error().causes) texts.push_back(cause);
    }
  }
  for (const auto& event : capture.sink().events()) {
    std::string line = event.target + " " + event.message;
    for (const auto& field : event.fields) line += " " + field.name + "=" + field.value.dump();
    texts.push_back(line);
  }
  EXPECT_GE(texts.size(), 2 * std::size(cases));
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(wrong_password), std::string::npos) << text;
  }
  // The refused credentials did go to the proxy.
  EXPECT_EQ(proxied(), (std::vector<std::string>{"CONNECT upstream.invalid:" + port_of(server.https_url()) +
                                                     " (unauthorized)",
                                                 "CONNECT upstream.invalid:" + port_of(server.https_url()) +
                                                     " (unauthorized)"}));
}

}  // namespace proxy_environment_test
