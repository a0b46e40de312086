// The hub download client against the loopback hub: the cache layout it
// leaves, what it sends, and what a failed or cut transfer leaves behind.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_hub.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/download/hub_client.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace hub_client_test {

namespace fs = std::filesystem;
using halyn_core::json::Json;
using halyn_inference::download::HubClient;
using halyn_inference::download::HubResult;
using inference_tests::FakeHub;
using inference_tests::kHubRevision;

struct Fixture {
  FakeHub& hub = FakeHub::fresh();
  halyn_testing::ScratchDir scratch;
  fs::path cache = scratch / "hub";
  fs::path repo_dir = cache / "models--org--m";

  HubClient client(std::optional<std::string> token = std::nullopt) const {
    halyn_inference::hf_cache::HubClientConfig options;
    options.cache_dir = cache;
    if (token) options.token = halyn_core::SecretText(*token);
    options.endpoint = hub.url();
    return HubClient(std::move(options), std::make_shared<halyn_http::HttpClient>());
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

}  // namespace hub_client_test
