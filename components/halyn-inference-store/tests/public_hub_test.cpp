// The hub download client against the public model hub, beside the hub's
// own client (huggingface_hub, through tests/support/hub_reference.py): one
// small public file fetched by each into its own cache gives the same bytes,
// blob name and revision in the same layout, and each then finds the file in
// the other's cache without asking the hub. Where the hub does not answer
// the test skips and says why.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "halyn/core/runtime.hpp"
#include "halyn/inference/download/download_client.hpp"
#include "halyn/inference/download/hub_client.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "support_scripts.hpp"

namespace public_hub_test {

namespace fs = std::filesystem;
using halyn_core::json::Json;
using namespace halyn_inference;

constexpr const char* kRepo = "openai-community/gpt2";
constexpr const char* kFile = "tokenizer.json";  // 1.36 MB

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What lies under a repository directory: each entry's relative path, with
// the target of each link.
std::set<std::string> layout(const fs::path& repo_dir) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(repo_dir)) {
    std::string line = entry.path().lexically_relative(repo_dir).string();
    if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
    entries.insert(std::move(line));
  }
  return entries;
}

TEST(PublicHub, StoreAndHubClientFetchTheSameFileAndReadEachOthersCache) {
  halyn_testing::ScratchDir scratch;
  const fs::path theirs_cache = scratch / "theirs";
  const fs::path ours_cache = scratch / "ours";
  const Json theirs = support_scripts::hub_download(kRepo, kFile, theirs_cache);
  if (theirs.contains("unavailable")) GTEST_SKIP() << theirs["unavailable"].get<std::string>();
  const std::string etag = theirs["etag"].get<std::string>();
  const std::string commit = theirs["commit"].get<std::string>();
  const fs::path theirs_path = theirs["path"].get<std::string>();

  hf_cache::HubClientConfig config = hf_cache::api();  // the endpoint and token as a user's run reads them
  config.cache_dir = ours_cache;
  auto http = download::model_download_client();
  ASSERT_TRUE(http) << http.error().message;
  download::HubClient client(std::move(config), std::move(*http));
  auto ours = halyn_core::block_on(client.get(kRepo, kFile));
  ASSERT_TRUE(ours) << ours.error();

  // The same bytes, filed under the etag and the commit the hub answered.
  const fs::path repo_dir = hf_cache::repo_dir_in(ours_cache, kRepo);
  EXPECT_EQ(*ours, repo_dir / "snapshots" / commit / kFile);
  EXPECT_EQ(fs::file_size(*ours), theirs["size"].get<std::uintmax_t>());
  EXPECT_TRUE(read_file(*ours) == read_file(theirs_path)) << "the two downloads differ";
  EXPECT_EQ(read_file(repo_dir / "refs" / "main"), commit);
  EXPECT_TRUE(fs::is_regular_file(repo_dir / "blobs" / etag));
  EXPECT_EQ(fs::canonical(*ours), fs::canonical(repo_dir / "blobs" / etag));
  // One layout: blobs by etag, the snapshot's relative link, refs/main.
  EXPECT_EQ(layout(repo_dir), layout(hf_cache::repo_dir_in(theirs_cache, kRepo)));
  EXPECT_EQ(layout(repo_dir),
            (std::set<std::string>{"blobs", "blobs/" + etag, "refs", "refs/main", "snapshots", "snapshots/" + commit,
                                   "snapshots/" + commit + "/" + kFile + " -> ../../blobs/" + etag}));

  // Each side reads the other's cache without a request: the store finds the
  // hub client's file, the hub client in its offline mode finds the store's.
  EXPECT_EQ(download::cached_snapshot_file(theirs_cache, kRepo, kFile), theirs_path);
  const Json found = support_scripts::run_json_script("hub_reference.py", {"offline", kRepo, kFile, ours_cache.string()});
  ASSERT_FALSE(found.contains("error")) << found["error"].get<std::string>();
  EXPECT_EQ(fs::path(found["path"].get<std::string>()), *ours);
  EXPECT_EQ(found["sha256"], theirs["sha256"]);
}

}  // namespace public_hub_test
