// The hub download client against the loopback hub: the cache layout it
// leaves, what it sends, what a failed, cut, cancelled or killed transfer
// leaves behind, and how long it waits on a hub that falls silent.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_hub.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/download/download_client.hpp"
#include "halyn/inference/download/hub_client.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stalled_listener.hpp"

namespace hub_client_test {

namespace fs = std::filesystem;
using halyn_core::json::Json;
using halyn_inference::download::HubClient;
using halyn_inference::download::HubResult;
using inference_tests::FakeHub;
using inference_tests::kHubRevision;
using namespace std::chrono_literals;

struct Fixture {
  FakeHub& hub = FakeHub::fresh();
  halyn_testing::ScratchDir scratch;
  fs::path cache = scratch / "hub";
  fs::path repo_dir = cache / "models--org--m";

  HubClient client(std::optional<std::string> token = std::nullopt) const {
    return client_of(hub.url(), std::make_shared<halyn_http::HttpClient>(), halyn_core::default_file_system(),
                     std::move(token));
  }
  HubClient client_of(std::string endpoint, std::shared_ptr<halyn_http::HttpClient> http, halyn_core::FileSystem& fs,
                      std::optional<std::string> token = std::nullopt) const {
    halyn_inference::hf_cache::HubClientConfig options;
    options.cache_dir = cache;
    if (token) options.token = halyn_core::SecretText(*token);
    options.endpoint = std::move(endpoint);
    return HubClient(std::move(options), std::move(http), fs);
  }
  HubResult get(HubClient& c, std::string file) const {
    return halyn_core::block_on(c.get("org/m", std::move(file)));
  }
  HubResult download(HubClient& c, std::string file) const {
    return halyn_core::block_on(c.download("org/m", std::move(file)));
  }
  // Entries of the blobs directory.
  std::vector<std::string> blobs() const {
    std::vector<std::string> names;
    if (!fs::exists(repo_dir / "blobs")) return names;
    for (const auto& entry : fs::directory_iterator(repo_dir / "blobs")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The transfers' temporaries in the blobs directory of `repo_dir`.
  static std::vector<std::string> incoming(const fs::path& repo_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo_dir / "blobs", ec)) {
      if (entry.path().filename().string().starts_with(".incoming-")) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<Json> requests(int min_count = 1) const {
    std::vector<Json> seen;
    for (const auto& request : hub.server().requests(min_count)) seen.push_back(request);
    return seen;
  }
};

std::optional<std::string> header(const Json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    if (halyn_core::to_lowercase(pair[0].get<std::string>()) == halyn_core::to_lowercase(name)) {
      return pair[1].get<std::string>();
    }
  }
  return std::nullopt;
}

TEST(HubClient, AFetchLeavesABlobASnapshotLinkAndTheRef) {
  Fixture f;
  f.hub.add_file("org/m", "config.json", "{}");
  f.hub.add_file("org/m", "sub/dir/a b.txt", "nested");
  auto client = f.client();

  const auto config = f.get(client, "config.json");
  ASSERT_TRUE(config.has_value()) << config.error();
  const fs::path snapshots = f.repo_dir / "snapshots" / std::string(kHubRevision);
  EXPECT_EQ(*config, snapshots / "config.json");
  EXPECT_EQ(fs::read_symlink(*config), fs::path("../../blobs") / FakeHub::blob_name("{}"));
  EXPECT_EQ(halyn_testing::read_file(*config), "{}");
  EXPECT_EQ(halyn_testing::read_file(f.repo_dir / "refs" / "main"), kHubRevision);

  const auto nested = f.get(client, "sub/dir/a b.txt");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(fs::read_symlink(*nested), fs::path("../../../../blobs") / FakeHub::blob_name("nested"));
  EXPECT_EQ(halyn_testing::read_file(*nested), "nested");
  const auto seen = f.requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["path"], "/org/m/resolve/main/sub/dir/a%20b.txt");
  EXPECT_EQ(f.blobs(), (std::vector<std::string>{FakeHub::blob_name("nested"), FakeHub::blob_name("{}")}));
}

TEST(HubClient, TheCachedFileIsAnsweredWithoutTheNetworkUnlessForced) {
  Fixture f;
  f.hub.add_file("org/m", "config.json", "{}");
  auto client = f.client();
  ASSERT_TRUE(f.get(client, "config.json").has_value());
  EXPECT_EQ(halyn_inference::download::cached_snapshot_file(f.cache, "org/m", "config.json"),
            f.repo_dir / "snapshots" / std::string(kHubRevision) / "config.json");
  EXPECT_EQ(halyn_inference::download::cached_snapshot_file(f.cache, "org/m", "other.json"), std::nullopt);
  ASSERT_TRUE(f.get(client, "config.json").has_value());
  EXPECT_EQ(f.requests().size(), 1u) << "a cached file costs no request";
  ASSERT_TRUE(f.download(client, "config.json").has_value());
  EXPECT_EQ(f.requests(2).size(), 2u) << "a forced download asks again";
}

TEST(HubClient, TheTokenGoesOnlyToTheEndpointsOrigin) {
  Fixture f;
  const std::string content = "weights";
  // "localhost" is the same server under another origin: the content host.
  std::string cdn = f.hub.url();
  cdn.replace(cdn.find("127.0.0.1"), 9, "localhost");
  f.hub.server().script({{"GET /org/m/resolve/main/model.bin",
                          {{"status", 302},
                           {"headers", {{"X-Repo-Commit", "abc123"},
                                        {"X-Linked-Etag", "\"" + FakeHub::blob_name(content) + "\""},
                                        {"Location", cdn + "/cdn/model.bin"}}}}},
                         {"GET /cdn/model.bin", {{"body", content}, {"headers", {{"ETag", "\"cdn-etag\""}}}}}});
  auto client = f.client("hf_secret_token");
  const auto fetched = f.get(client, "model.bin");
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(*fetched, f.repo_dir / "snapshots" / "abc123" / "model.bin");
  EXPECT_EQ(halyn_testing::read_file(*fetched), content);
  EXPECT_EQ(f.blobs(), std::vector<std::string>{FakeHub::blob_name(content)}) << "named by the hub's etag";
  const auto seen = f.requests(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header(seen[0], "Authorization"), "Bearer hf_secret_token");
  EXPECT_EQ(header(seen[1], "Authorization"), std::nullopt) << "the token left the endpoint's origin";
}

TEST(HubClient, AMirrorThatKeepsTheHubHeadersOffGetIsAskedWithHead) {
  // As a caching mirror of the hub answers: GET gives the bytes alone, HEAD
  // the revision and the etag (here on a redirect, which is not followed).
  Fixture f;
  const std::string content = "tokenizer bytes";
  f.hub.server().script({{"GET /org/m/resolve/main/tokenizer.json", {{"body", content}}},
                         {"HEAD /org/m/resolve/main/tokenizer.json",
                          {{"status", 302},
                           {"headers", {{"X-Repo-Commit", "abc123"},
                                        {"X-Linked-Etag", "\"" + FakeHub::blob_name(content) + "\""},
                                        {"Location", f.hub.url() + "/cdn/elsewhere"}}}}}});
  auto client = f.client("hf_secret_token");
  const auto fetched = f.get(client, "tokenizer.json");
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(*fetched, f.repo_dir / "snapshots" / "abc123" / "tokenizer.json");
  EXPECT_EQ(halyn_testing::read_file(*fetched), content);
  EXPECT_EQ(f.blobs(), std::vector<std::string>{FakeHub::blob_name(content)});
  EXPECT_EQ(halyn_testing::read_file(f.repo_dir / "refs" / "main"), "abc123");
  const auto seen = f.requests(2);
  ASSERT_EQ(seen.size(), 2u) << "the redirect of HEAD was followed";
  EXPECT_EQ(seen[1]["method"], "HEAD");
  EXPECT_EQ(header(seen[1], "Authorization"), "Bearer hf_secret_token");
}

struct FailureCase {
  std::string name;
  Json reply;
  // The start of the error text.
  std::string error;
};

TEST(HubClient, FailedAndCutTransfersLeaveNoBlob) {
  const Json hub_headers = {{"X-Repo-Commit", "abc123"}, {"ETag", "\"e0\""}};
  const std::vector<FailureCase> cases = {
      {"not found", {{"status", 404}}, "404 Not Found"},
      {"server error", {{"status", 500}, {"body", "oops"}}, "500 Internal Server Error"},
      {"no revision", {{"headers", {{"ETag", "\"e0\""}}}, {"body", "x"}}, "the hub's answer has no X-Repo-Commit"},
      {"no etag", {{"headers", {{"X-Repo-Commit", "abc123"}}}, {"body", "x"}}, "the hub's answer has no ETag"},
      {"cut short", {{"headers", hub_headers}, {"body", std::string(4096, 'w')}, {"close", "mid_body"}}, ""},
      {"an etag that climbs out",
       {{"headers", {{"X-Repo-Commit", "abc123"}, {"ETag", "\"../../../evil\""}}}, {"body", "x"}},
       "refusing unsafe blob name \"../../../evil\" from the hub"},
      {"a revision that climbs out", {{"headers", {{"X-Repo-Commit", ".."}, {"ETag", "\"e0\""}}}, {"body", "x"}},
       "refusing unsafe revision \"..\" from the hub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.hub.add_file("org/m", "model.bin", "the real content");
    f.hub.server().script({{"GET /org/m/resolve/main/model.bin", c.reply}});
    auto client = f.client("hf_secret_token");
    const auto fetched = f.get(client, "model.bin");
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().starts_with(c.error)) << fetched.error();
    EXPECT_EQ(fetched.error().find("hf_secret_token"), std::string::npos);
    EXPECT_EQ(f.blobs(), std::vector<std::string>{}) << "a failed transfer left a file in blobs";
    EXPECT_FALSE(fs::exists(f.repo_dir / "refs" / "main"));
    EXPECT_FALSE(fs::exists(f.scratch / "evil"));

    // Once the hub answers properly, the next call succeeds.
    f.hub.server().script({{"GET /org/m/resolve/main/model.bin", nullptr}});
    const auto again = f.get(client, "model.bin");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(halyn_testing::read_file(*again), "the real content");
  }
}

TEST(HubClient, UnsafeFileNamesNeverReachTheCache) {
  Fixture f;
  auto client = f.client();
  for (const std::string name : {"../x", "/etc/x", "a/../b", "a\\b", "", "./a", "sub/"}) {
    const auto fetched = f.get(client, name);
    ASSERT_FALSE(fetched.has_value()) << name;
    EXPECT_EQ(fetched.error(), "refusing unsafe repository file name \"" + name + "\"");
  }
  EXPECT_EQ(f.hub.server().requests(0, std::chrono::milliseconds(0)).size(), 0u);
}

// A hub that sends the head and part of the body of "model.bin", then nothing.
const Json kStalledBody = {{"headers", {{"X-Repo-Commit", "abc123"}, {"ETag", "\"e0\""}}},
                           {"chunks", Json::array({"the first part"})},
                           {"hang", true}};

// Polls until `done` holds (or a bound that only a transfer that never
// started reaches), without holding the coroutine's thread.
boost::asio::awaitable<bool> until(std::function<bool()> done) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) co_return false;
    timer.expires_after(5ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

TEST(HubClient, EveryFailureTakesTheTransfersTemporaryWithIt) {
  struct Case {
    std::string name;
    Json reply;
    std::optional<halyn_core::Fault> fault;
    // Puts in the cache what makes the transfer fail.
    std::function<void(const Fixture&)> arrange;
    // The start of the error text; none for a transfer cancelled mid-body.
    std::function<std::optional<std::string>(const Fixture&)> error;
  };
  const Json whole = {{"headers", {{"X-Repo-Commit", "abc123"}, {"ETag", "\"e0\""}}},
                      {"body", std::string(4096, 'w')}};
  const std::vector<Case> cases = {
      {"a failed write", whole, halyn_core::Fault{.call = halyn_core::FsCall::write}, [](const Fixture&) {},
       [](const Fixture& f) { return "write " + (f.repo_dir / "blobs" / ".incoming-").string(); }},
      {"a failed rename", whole, std::nullopt,
       [](const Fixture& f) { fs::create_directories(f.repo_dir / "blobs" / "e0" / "in-the-way"); },
       [](const Fixture& f) { return "store " + (f.repo_dir / "blobs" / "e0").string() + ": "; }},
      {"cancelled mid-body", kStalledBody, std::nullopt, [](const Fixture&) {},
       [](const Fixture&) { return std::optional<std::string>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::create_directories(f.cache);
    c.arrange(f);
    halyn_core::FaultInjectionFileSystem disk(f.scratch.path());
    if (c.fault) disk.inject(*c.fault);
    f.hub.server().script({{"GET /org/m/resolve/main/model.bin", c.reply}});
    auto client = f.client_of(f.hub.url(), std::make_shared<halyn_http::HttpClient>(), disk);
    if (const auto error = c.error(f)) {
      const auto fetched = f.download(client, "model.bin");
      ASSERT_FALSE(fetched.has_value());
      EXPECT_TRUE(fetched.error().starts_with(*error)) << fetched.error();
    } else {
      const fs::path repo_dir = f.repo_dir;
      auto raced = halyn_core::block_on(halyn_core::first_of(
          client.download("org/m", "model.bin"), until([&] { return !Fixture::incoming(repo_dir).empty(); })));
      ASSERT_EQ(raced.index(), 1u) << "the transfer ended by itself";
      ASSERT_TRUE(std::get<1>(raced)) << "the transfer never started";
    }
    EXPECT_EQ(Fixture::incoming(f.repo_dir), std::vector<std::string>{});
  }
}

constexpr const char* kKillCacheVariable = "HALYN_HUB_KILL_CACHE";
constexpr const char* kKillEndpointVariable = "HALYN_HUB_KILL_ENDPOINT";

// Runs as the killed child only: downloads from the hub its environment
// names, which never finishes the answer.
TEST(HubClientKillChild, DownloadsUntilKilled) {
  const char* cache = std::getenv(kKillCacheVariable);
  const char* endpoint = std::getenv(kKillEndpointVariable);
  if (cache == nullptr || endpoint == nullptr) GTEST_SKIP() << "the child of HubClient's kill test";
  halyn_inference::hf_cache::HubClientConfig options;
  options.cache_dir = cache;
  options.endpoint = endpoint;
  HubClient client(std::move(options), std::make_shared<halyn_http::HttpClient>());
  (void)halyn_core::block_on(client.download("org/m", "model.bin"));
  ::_exit(3);
}

// A download killed mid-body leaves its temporary behind; the next download
// into the same cache, of any repository, removes it, and only it.
TEST(HubClient, TheNextDownloadRemovesTheTemporaryOfAKilledOne) {
  Fixture f;
  f.hub.server().script({{"GET /org/m/resolve/main/model.bin", kStalledBody}});
  {
    halyn_testing::RerunChild killed("HubClientKillChild.DownloadsUntilKilled",
                                     {fmt::format("{}={}", kKillCacheVariable, f.cache.string()),
                                      fmt::format("{}={}", kKillEndpointVariable, f.hub.url())});
    ASSERT_TRUE(killed.child().started());
    ASSERT_TRUE(halyn_testing::eventually([&] { return !Fixture::incoming(f.repo_dir).empty(); }, 60s))
        << "the child's transfer never started";
    const int status = killed.child().kill_and_reap();
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "the child ended with status " << status;
  }
  ASSERT_EQ(Fixture::incoming(f.repo_dir).size(), 1u);
  const std::string running = fmt::format(".incoming-{}-0123abcd", ::getpid());
  halyn_testing::write_file(f.repo_dir / "blobs" / running, "a transfer of a process still running");

  f.hub.add_file("org/other", "config.json", "{}");
  auto client = f.client();
  const auto fetched = halyn_core::block_on(client.download("org/other", "config.json"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(Fixture::incoming(f.repo_dir), std::vector<std::string>{running});
}

// A hub that stops answering ends the download with the deadline it missed,
// in halyn-http's text.
TEST(HubClient, ASilentHubEndsTheDownloadWithTheDeadlineItMissed) {
  halyn_testing::StalledListener stalled;
  ASSERT_TRUE(stalled.full());
  Fixture f;
  f.hub.server().script({{"GET /org/m/resolve/main/silent.bin", {{"hang", true}}},
                         {"GET /org/m/resolve/main/model.bin", kStalledBody}});
  using halyn_inference::download::DownloadDeadlines;
  struct Case {
    std::string name;
    std::string endpoint;
    std::string file;
    // The phase under test short, the others long enough for a loaded machine.
    DownloadDeadlines deadlines;
    std::string error;
  };
  std::string unanswering = stalled.url();
  unanswering.pop_back();
  const std::string hub = f.hub.url();
  const std::vector<Case> cases = {
      {"a connection never accepted", unanswering, "model.bin", {.connect = 300ms, .first_byte = 120s, .idle = 120s},
       "connecting to " + unanswering + "/org/m/resolve/main/model.bin took longer than 300 ms"},
      {"a request never answered", hub, "silent.bin", {.connect = 120s, .first_byte = 300ms, .idle = 120s},
       "no response from " + hub + "/org/m/resolve/main/silent.bin within 300 ms"},
      {"a body that stops", hub, "model.bin", {.connect = 120s, .first_byte = 120s, .idle = 300ms},
       "response from " + hub + "/org/m/resolve/main/model.bin stalled for 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const halyn_inference::download::ScopedDownloadDeadlines quick(c.deadlines);
    auto http = halyn_inference::download::model_download_client();
    ASSERT_TRUE(http.has_value()) << http.error().message;
    auto client = f.client_of(c.endpoint, std::move(*http), halyn_core::default_file_system());
    const auto fetched = f.download(client, c.file);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error(), c.error);
    EXPECT_EQ(Fixture::incoming(f.repo_dir), std::vector<std::string>{});
  }
}

TEST(HubClient, DownloadsSurviveConnectionsTheHubClosesAndCompressedAnswers) {
  Fixture f;
  f.hub.add_file("org/m", "config.json", "{\"hidden_size\": 64}");
  const std::string compressed = "a text file the hub sent compressed";
  f.hub.server().script(
      {{"GET /org/m/resolve/main/notes.txt",
        {{"headers", {{"X-Repo-Commit", std::string(kHubRevision)}, {"ETag", "\"notes\""}}},
         {"body", compressed},
         {"encoding", "gzip"}}}});
  auto http = halyn_inference::download::model_download_client();
  ASSERT_TRUE(http.has_value()) << http.error().message;
  // Eight kept connections, each of which the hub closes as the next request
  // arrives on it: more than libcurl's own retries use up.
  constexpr int kKept = 8;
  f.hub.server().script({{"GET /warm", {{"await_requests", kKept}, {"body", "w"}, {"close", "at_next_request"}}}});
  std::vector<std::future<halyn_core::Result<halyn_http::HttpResponse, halyn_http::HttpError>>> warming;
  for (int i = 0; i < kKept; ++i) {
    halyn_http::HttpRequest warm;
    warm.url = f.hub.url() + "/warm";
    warming.push_back(boost::asio::co_spawn(halyn_core::runtime().executor(), (*http)->send(warm),
                                            boost::asio::use_future));
  }
  for (auto& w : warming) ASSERT_TRUE(w.get().has_value());
  auto client = f.client_of(f.hub.url(), *http, halyn_core::default_file_system());

  const auto config = f.download(client, "config.json");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(halyn_testing::read_file(*config), "{\"hidden_size\": 64}");
  const auto notes = f.download(client, "notes.txt");
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_EQ(halyn_testing::read_file(*notes), compressed);
}

}  // namespace hub_client_test
