// Clients built with fewer trusted roots when the certificate store is
// broken: the note, its one warning per site, the note on later connection
// errors, and the settings of the two client kinds. Against the HTTPS fake.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/http/degraded_client.hpp"
#include "halyn/inference/download/download_client.hpp"
#include "halyn/inference/remote/errors.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace tls_client_degradation_test {

using halyn_http::HttpClientOptions;
using halyn_http::HttpErrc;
using halyn_http::HttpRequest;
using halyn_http::build_client_with_degradation;
using halyn_http::ClientSite;
using halyn_http::Degradation;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "halyn_inference::tls_client";

// A certificate store file OpenSSL cannot read, in a scratch directory.
struct BrokenStore {
  halyn_testing::ScratchDir dir;
  std::string file = (dir / "roots.pem").string();
  ScopedEnv cert_file{"SSL_CERT_FILE", file};
  ScopedEnv cert_dir{"SSL_CERT_DIR", nullptr};
  BrokenStore() { std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"; }
};

// A fresh site with the hint of a process-wide one, so that each test sees
// its own first report.
struct Sites {
  ClientSite download{"model download", halyn_inference::download::model_download_site().hint(), kTarget};
  ClientSite remote{"remote inference backend", halyn_inference::remote::remote_backend_site().hint(), kTarget};
};

std::vector<halyn_core::log::Event> warnings(halyn_core::log::ScopedCapture& capture) {
  std::vector<halyn_core::log::Event> found;
  for (auto& event : capture.sink().events()) {
    if (event.target == kTarget && event.level == halyn_core::log::Level::warn) found.push_back(event);
  }
  return found;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(TlsDegradation, ABrokenStoreGivesAClientOfTheBundleAloneWithItsNoteAndOneWarning) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ok", {{"body", "fine"}}}});
  BrokenStore store;
  Sites sites;
  halyn_core::log::ScopedCapture capture;
  auto built = build_client_with_degradation(sites.remote, &halyn_inference::remote::remote_backend_settings);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_TRUE(built->degradation);
  const Degradation& note = *built->degradation;
  EXPECT_FALSE(note.all_roots_disabled);
  EXPECT_TRUE(note.reason.starts_with("couldn't build the HTTP client: couldn't load the certificate file " +
                                      store.file))
      << note.reason;
  EXPECT_EQ(note.display(), "the OS certificate store failed to load (" + note.reason +
                                "), so this HTTP client now trusts only the built-in public CA bundle \u2014 calls to "
                                "endpoints signed by a private or corporate CA will fail. Inference does not re-read "
                                "the store while the daemon is running: repair the certificate store and restart the "
                                "daemon to recover.");
  auto warned = warnings(capture);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, note.display());
  ASSERT_NE(warned[0].field("site"), nullptr);
  EXPECT_EQ(*warned[0].field("site"), "remote inference backend");

  // No source the degraded client kept holds the server's CA: its TLS
  // failure carries the note.
  auto answer = built->client->send_blocking(get(server.https_url() + "/ok"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrc::tls_failed);
  auto error = halyn_inference::remote::request_error(built->degradation, "HTTP error", answer.error());
  EXPECT_TRUE(error.message.ends_with(" [" + note.display() + "]")) << error.message;
}

TEST(TlsDegradation, AWorkingStoreGivesANormalClientWithoutNoteOrWarning) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /ok", {{"body", "fine"}}}});
  ScopedEnv cert_file{"SSL_CERT_FILE", server.ca_bundle()};
  Sites sites;
  halyn_core::log::ScopedCapture capture;
  auto built = build_client_with_degradation(sites.remote, &halyn_inference::remote::remote_backend_settings);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_FALSE(built->degradation);
  EXPECT_TRUE(warnings(capture).empty());
  auto answer = built->client->send_blocking(get(server.https_url() + "/ok"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "fine");
}

TEST(TlsDegradation, AnUnusableBundleGivesTheSecondTextWrittenBeforeTheLastBuild) {
  Sites sites;
  halyn_core::log::ScopedCapture capture;
  std::vector<halyn_http::TlsRootSources> asked;
  std::vector<std::size_t> warnings_before;
  auto builder = [&](HttpClientOptions options)
      -> halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, halyn_http::HttpError> {
    asked.push_back(options.roots);
    warnings_before.push_back(warnings(capture).size());
    if (options.roots.system_store) return halyn_core::fail(HttpErrc::build_failed, "the store is broken");
    if (options.roots.bundled) return halyn_core::fail(HttpErrc::build_failed, "the bundle is broken");
    return halyn_http::HttpClient::build(std::move(options));
  };
  auto built = build_client_with_degradation(sites.download, &halyn_inference::download::model_download_settings,
                                             builder);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_TRUE(built->degradation);
  EXPECT_TRUE(built->degradation->all_roots_disabled);
  EXPECT_EQ(built->degradation->display(),
            "the OS certificate store failed to load (couldn't build the HTTP client: the store is broken) and the "
            "built-in public CA bundle could not be used either, so every TLS request from this HTTP client will "
            "fail. This client is rebuilt on every download, so repairing the certificate store restores it with no "
            "restart.");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[1].builtin && asked[1].bundled && !asked[1].system_store);
  EXPECT_TRUE(!asked[2].builtin && !asked[2].bundled && !asked[2].system_store);
  EXPECT_EQ(warnings_before, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(warnings(capture).at(0).message, built->degradation->display());
}

TEST(TlsDegradation, AFailedLastBuildIsReturnedAsThePlainInferenceFailure) {
  Sites sites;
  auto builder = [](HttpClientOptions options)
      -> halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, halyn_http::HttpError> {
    if (!options.roots.builtin) return halyn_core::fail(HttpErrc::build_failed, "no memory left");
    return halyn_core::fail(HttpErrc::build_failed, "the store is broken");
  };
  auto built = build_client_with_degradation(sites.remote, &halyn_inference::remote::remote_backend_settings, builder);
  ASSERT_FALSE(built);
  EXPECT_EQ(halyn_inference::client_build_failure(built.error()).message,
            "inference failed: libcurl could not build an HTTP client even with every built-in TLS root disabled (not "
            "a certificate failure): couldn't build the HTTP client: no memory left");
}

TEST(TlsDegradation, EachSiteWarnsOncePerProcess) {
  BrokenStore store;
  Sites sites;
  halyn_core::log::ScopedCapture capture;
  for (int i = 0; i < 2; ++i) {
    auto built = build_client_with_degradation(sites.download, &halyn_inference::download::model_download_settings);
    ASSERT_TRUE(built && built->degradation);
  }
  auto remote = build_client_with_degradation(sites.remote, &halyn_inference::remote::remote_backend_settings);
  ASSERT_TRUE(remote && remote->degradation);
  std::vector<std::string> sites_warned;
  for (const auto& event : warnings(capture)) sites_warned.push_back(event.field("site")->get<std::string>());
  EXPECT_EQ(sites_warned, (std::vector<std::string>{"model download", "remote inference backend"}));
}

TEST(TlsDegradation, ConcurrentReportsOfOneSiteWriteOneWarning) {
  ClientSite site{"model download", "hint", kTarget};
  const Degradation note{"broken", site.hint(), false};
  halyn_core::log::ScopedCapture capture;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      halyn_http::report(site, note);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(warnings(capture).size(), 1u);
}

TEST(TlsDegradation, OnlyAConnectionFailureThatIsNoTimeOutCarriesTheNote) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /hang", {{"hang", true}}}});
  const Degradation note{"the store is broken", "Fix it.", false};
  struct Case {
    const char* name;
    std::string url;
    bool degraded;
    bool noted;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(halyn_testing::closed_port()) + "/x";
  const Case cases[] = {
      {"refused, degraded", refused, true, true},
      {"refused, normal client", refused, false, false},
      {"time-out, degraded", server.http_url() + "/hang", true, false},
  };
  halyn_http::HttpClient client(HttpClientOptions{.deadlines = {.first_byte = 300ms}});
  for (const Case& c : cases) {
    auto answer = client.send_blocking(get(c.url));
    ASSERT_FALSE(answer) << c.name;
    auto degradation = c.degraded ? std::optional<Degradation>(note) : std::nullopt;
    auto error = halyn_inference::remote::request_error(degradation, "HTTP error", answer.error());
    EXPECT_TRUE(error.message.starts_with("inference failed: HTTP error: ")) << error.message;
    EXPECT_EQ(error.message.ends_with(" [" + note.display() + "]"), c.noted) << c.name << ": " << error.message;
  }
}

TEST(ClientKinds, TheRemoteClientHandsRedirectsBackAndTheDownloadClientFollowsThem) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /old", {{"redirect", "/new"}}}, {"GET /new", {{"body", "landed"}}}});
  ScopedEnv cert_file{"SSL_CERT_FILE", server.ca_bundle()};
  auto remote = halyn_inference::remote::build_remote_http_client();
  ASSERT_TRUE(remote) << remote.error().message;
  auto handed_back = remote->client->send_blocking(get(server.http_url() + "/old"));
  ASSERT_TRUE(handed_back) << handed_back.error().message;
  EXPECT_EQ(handed_back->status, 302);
  EXPECT_EQ(handed_back->header("location"), "/new");
  const HttpClientOptions& options = remote->client->options();
  EXPECT_EQ(options.deadlines.connect, std::chrono::seconds(10));
  EXPECT_EQ(options.deadlines.total, std::chrono::seconds(300));
  EXPECT_EQ(options.deadlines.first_byte, std::nullopt);
  EXPECT_EQ(options.user_agent, "");

  auto download = halyn_inference::download::model_download_client();
  ASSERT_TRUE(download) << download.error().message;
  auto followed = (*download)->send_blocking(get(server.http_url() + "/old"));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "landed");
  const halyn_http::HttpDeadlines& waits = (*download)->options().deadlines;
  EXPECT_EQ(waits.total, std::nullopt) << "a download of hours must not be cut";
  EXPECT_EQ(waits.connect, std::chrono::seconds(30));
  EXPECT_EQ(waits.first_byte, std::chrono::seconds(60));
  EXPECT_EQ(waits.idle, std::chrono::seconds(60));
}

}  // namespace tls_client_degradation_test
