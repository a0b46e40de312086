// What a client's own settings decide for all its requests: the trusted
// roots it loads when it is built, the phase deadlines a request leaves
// unset, whether redirects are followed, and the User-Agent header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace client_settings_test {

using halyn_http::HttpClient;
using halyn_http::HttpClientOptions;
using halyn_http::HttpErrc;
using halyn_http::HttpRequest;
using halyn_http::TlsRootSources;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.deadlines.total = 120s;
  return request;
}

TEST(TlsRootSources, EachSourceIsLoadedAndCheckedWhenTheClientIsBuilt) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ok", {{"body", "fine"}}}});
  halyn_testing::ScratchDir scratch;
  const std::string malformed = (scratch / "malformed.pem").string();
  std::ofstream(malformed) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  const std::string no_certificate = (scratch / "empty.pem").string();
  std::ofstream(no_certificate) << "just text\n";
  const std::string missing = (scratch / "missing.pem").string();

  struct Case {
    const char* name;
    std::optional<std::string> cert_file;  // SSL_CERT_FILE
    std::optional<std::string> cert_dir;   // SSL_CERT_DIR
    TlsRootSources roots;
    const char* build_error;               // a part of the build error; null: builds
    bool reaches_server;                   // the server's CA is trusted
  };
  const std::string no_dir = (scratch / "no-such-dir").string();
  const Case cases[] = {
      {"the store names the server's CA", server.ca_bundle(), scratch.path().string(), {}, nullptr, true},
      {"the store switched off", server.ca_bundle(), std::nullopt, {.system_store = false}, nullptr, false},
      {"every built-in root off", server.ca_bundle(), std::nullopt, {.builtin = false}, nullptr, false},
      {"a malformed store file", malformed, std::nullopt, {}, "couldn't load the certificate file", false},
      {"a store file without certificates", no_certificate, std::nullopt, {}, "no certificate in it", false},
      {"a missing store file", missing, std::nullopt, {}, "couldn't read the certificate file", false},
      {"a store directory that is none", server.ca_bundle(), no_dir, {}, "is not a directory", false},
      {"a broken store switched off", malformed, std::nullopt, {.system_store = false}, nullptr, false},
  };
  for (const Case& c : cases) {
    ScopedEnv file{"SSL_CERT_FILE", c.cert_file};
    ScopedEnv dir{"SSL_CERT_DIR", c.cert_dir};
    HttpClientOptions options;
    options.roots = c.roots;
    auto built = HttpClient::build(options);
    if (c.build_error) {
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error().kind, HttpErrc::build_failed) << c.name;
      EXPECT_NE(built.error().message.find(c.build_error), std::string::npos) << c.name << ": " << built.error().message;
      continue;
    }
    ASSERT_TRUE(built) << c.name << ": " << built.error().message;
    auto answer = (*built)->send_blocking(get(server.https_url() + "/ok"));
    if (c.reaches_server) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      EXPECT_EQ(answer->body, "fine") << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, HttpErrc::tls_failed) << c.name << ": " << answer.error().message;
    }
  }
}

TEST(TlsRootSources, AStoreFileRewrittenBetweenTwoBuildsIsReadAnew) {
  // The parsed store file is kept for the clients built after it; one built
  // once the file changed trusts what the file holds then.
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ok", {{"body", "fine"}}}});
  const auto contents_of = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string server_ca = contents_of(server.ca_bundle());
  // Some other authority: the first of Debian's bundle.
  const std::string debian = contents_of("/etc/ssl/certs/ca-certificates.crt");
  const std::string end_line = "-----END CERTIFICATE-----\n";
  const auto first_end = debian.find(end_line);
  ASSERT_NE(first_end, std::string::npos);
  const std::string other_ca = debian.substr(0, first_end + end_line.size());
  halyn_testing::ScratchDir scratch;
  const std::string roots = (scratch / "roots.pem").string();
  ScopedEnv dir{"SSL_CERT_DIR", scratch.path().string()};
  ScopedEnv file{"SSL_CERT_FILE", roots};
  struct Step {
    const char* name;
    const std::string& contents;
    bool reaches_server;
  };
  const Step steps[] = {
      {"the server's CA", server_ca, true},
      {"another CA in its place", other_ca, false},
      {"the server's CA back", server_ca, true},
      {"the same file once more", server_ca, true},
  };
  for (const Step& step : steps) {
    if (contents_of(roots) != step.contents) {
      std::filesystem::remove(roots);
      std::ofstream(roots) << step.contents;
    }
    auto built = HttpClient::build(HttpClientOptions{});
    ASSERT_TRUE(built) << step.name << ": " << built.error().message;
    auto answer = (*built)->send_blocking(get(server.https_url() + "/ok"));
    EXPECT_EQ(answer.has_value(), step.reaches_server) << step.name;
  }
}

TEST(TlsRootSources, AnOwnCaBundleStandsInForTheBuiltInSources) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ok", {{"body", "fine"}}}});
  ScopedEnv file{"SSL_CERT_FILE", "/nonexistent/roots.pem"};
  auto built = HttpClient::build(HttpClientOptions{.ca_bundle = server.ca_bundle()});
  ASSERT_TRUE(built) << built.error().message;
  auto answer = (*built)->send_blocking(get(server.https_url() + "/ok"));
  ASSERT_TRUE(answer) << answer.error().message;
}

TEST(ClientSettings, ARequestsOwnDeadlineReplacesTheClientsForItsPhase) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /hang", {{"hang", true}}}});
  struct Case {
    std::optional<std::chrono::milliseconds> client_total;
    std::optional<std::chrono::milliseconds> request_total;
    std::string text;
  };
  const std::string url = server.http_url() + "/hang";
  const Case cases[] = {
      {300ms, std::nullopt, "request to " + url + " took longer than 300 ms"},
      {std::chrono::hours(1), 250ms, "request to " + url + " took longer than 250 ms"},
  };
  for (const Case& c : cases) {
    HttpClientOptions options;
    options.deadlines.total = c.client_total;
    HttpClient client(options);
    HttpRequest request;
    request.url = url;
    request.deadlines.total = c.request_total;
    auto answer = client.send_blocking(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpErrc::total_deadline);
    EXPECT_EQ(answer.error().message, c.text);
  }
}

TEST(ClientSettings, RedirectsAreFollowedWhenTheClientOrTheRequestSaysSo) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /old", {{"redirect", "/new"}}}, {"GET /new", {{"body", "landed"}}}});
  struct Case {
    bool client_follows;
    bool request_follows;
    int status;
  };
  const Case cases[] = {{false, false, 302}, {true, false, 200}, {false, true, 200}};
  for (const Case& c : cases) {
    HttpClient client(HttpClientOptions{.follow_redirects = c.client_follows});
    HttpRequest request = get(server.http_url() + "/old");
    request.follow_redirects = c.request_follows;
    auto answer = client.send_blocking(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.client_follows << c.request_follows;
  }
}

TEST(ClientSettings, AnEmptyUserAgentSendsNoUserAgentHeader) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ua", {{"body", ""}}}});
  struct Case {
    std::string user_agent;
    std::optional<std::string> sent;
  };
  const Case cases[] = {{"", std::nullopt}, {"tester/1", "tester/1"}};
  for (const Case& c : cases) {
    server.reset();
    server.script({{"GET /ua", {{"body", ""}}}});
    HttpClient client(HttpClientOptions{.user_agent = c.user_agent});
    ASSERT_TRUE(client.send_blocking(get(server.http_url() + "/ua")));
    std::optional<std::string> sent;
    const Json seen = server.requests(1);
    for (const Json& header : seen.at(0).at("headers")) {
      std::string name = header.at(0).get<std::string>();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (name == "user-agent") sent = header.at(1).get<std::string>();
    }
    EXPECT_EQ(sent, c.sent) << c.user_agent;
  }
}

}  // namespace client_settings_test
