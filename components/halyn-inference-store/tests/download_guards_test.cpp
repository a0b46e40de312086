#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "halyn/core/env.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace download_guards_test {

namespace fs = std::filesystem;
using halyn_inference::download::CacheFileVerdict;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

std::string sha(std::string_view content) { return halyn_proto::canonical::sha256_hex(content); }

// ---------------------------------------------------------------- model locks

// Spawns a task that takes `key` and parks its guard in `slot`.
void take(boost::asio::io_context& context, std::string key,
          std::optional<halyn_inference::download::ModelLockGuard>& slot) {
  boost::asio::co_spawn(
      context,
      [&slot, key = std::move(key)]() -> boost::asio::awaitable<void> {
        auto guard = co_await halyn_inference::download::acquire_model_lock(key);
        slot.emplace(std::move(guard));
      },
      boost::asio::detached);
}

// Runs every handler that is ready; the context may have run out of work
// (and stopped) before.
void settle(boost::asio::io_context& context) {
  context.restart();
  context.poll();
}

TEST(ModelLocks, SameKeyWaitsForTheHolderAndOtherKeysDoNot) {
  boost::asio::io_context context;
  std::optional<halyn_inference::download::ModelLockGuard> first, second, other;
  take(context, "locks-test/a", first);
  settle(context);
  ASSERT_TRUE(first.has_value());

  take(context, "locks-test/a", second);
  take(context, "locks-test/b", other);
  settle(context);
  EXPECT_FALSE(second.has_value()) << "the second holder of one key ran while the first held it";
  EXPECT_TRUE(other.has_value()) << "a different key waited for an unrelated holder";

  first.reset();
  settle(context);
  EXPECT_TRUE(second.has_value());
}

TEST(ModelLocks, AKeyKeepsItsMutexForTheLifeOfTheMap) {
  auto& locks = halyn_inference::download::model_locks();
  const auto mutex = locks.mutex_for("locks-test/kept");
  const std::size_t size = locks.size();
  EXPECT_EQ(locks.mutex_for("locks-test/kept"), mutex);
  EXPECT_EQ(locks.size(), size);
  EXPECT_NE(locks.mutex_for("locks-test/Kept"), mutex) << "keys are compared exactly";
}

// ---------------------------------------------------------------- disk space

// A `df` first on PATH that prints `output` and records its arguments.
class FakeDf {
 public:
  explicit FakeDf(const std::string& output)
      : path_("PATH", (dir_.path().string() + ":" + halyn_core::env_value("PATH").value_or("/usr/bin:/bin"))) {
    write_file(dir_ / "out", output);
    write_file(dir_ / "df", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() + "\"\ncat \"" +
                                (dir_ / "out").string() + "\"\n");
    fs::permissions(dir_ / "df", fs::perms::owner_all);
  }
  // The arguments of the last run, or none when it never ran.
  std::optional<std::string> args() const {
    if (!fs::exists(dir_ / "args")) return std::nullopt;
    return halyn_testing::read_file(dir_ / "args");
  }

 private:
  ScratchDir dir_;
  halyn_testing::ScopedEnv path_;
};

std::string df_output(std::string_view available_kb) {
  return "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 100000000 5 " +
         std::string(available_kb) + " 1% /\n";
}

struct DiskCase {
  std::string name;
  std::string output;
  std::uint64_t expected_mb;
  // The message, with {target} for the measured path; empty when it passes.
  std::string failure;
};

TEST(CheckDiskSpace, AvailableSpaceAgainstTheExpectedSizeAndItsMargin) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<DiskCase> cases = {
      {"exactly the size and the margin", df_output(std::to_string(1124 * 1024)), 100, ""},
      {"one MB less", df_output(std::to_string(1123 * 1024)), 100,
       "not enough disk space: need ~100 MB (+1 GB free), but only 1123 MB available at {target}"},
      {"KB rounded down to MB", df_output("2097151"), 1024,
       "not enough disk space: need ~1024 MB (+1 GB free), but only 2047 MB available at {target}"},
      {"the margin saturates", df_output("18446744073709551615"), max,
       "not enough disk space: need ~18446744073709551615 MB (+1 GB free), but only 18014398509481983 MB "
       "available at {target}"},
      {"header line only", "Filesystem 1024-blocks Used Available Capacity Mounted on\n", 100, ""},
      {"not a number", df_output("lots"), 100, ""},
      {"too few fields", "header\n/dev/x 1 2\n", 100, ""},
      {"carriage returns", "header\r\n/dev/x 1 2 3\r\n", 100,
       "not enough disk space: need ~100 MB (+1 GB free), but only 0 MB available at {target}"},
      {"not UTF-8", "header\n/dev/x 1 2 3 \xff\n", 100, ""},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDf df(c.output);
    const auto checked = halyn_inference::download::check_disk_space(scratch.path(), c.expected_mb);
    if (c.failure.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    std::string expected = c.failure;
    expected.replace(expected.find("{target}"), 8, scratch.path().string());
    EXPECT_EQ(checked.error().message, expected);
  }
}

TEST(CheckDiskSpace, ZeroExpectedSizeRunsNothing) {
  FakeDf df(df_output("0"));
  ScratchDir scratch;
  EXPECT_TRUE(halyn_inference::download::check_disk_space(scratch.path(), 0).has_value());
  EXPECT_EQ(df.args(), std::nullopt);
}

TEST(CheckDiskSpace, AMissingTargetIsMeasuredOnItsParentAndNamedInTheMessage) {
  FakeDf df(df_output("10"));
  ScratchDir scratch;
  const fs::path target = scratch / "models" / "not-yet";
  const auto checked = halyn_inference::download::check_disk_space(target, 1);
  EXPECT_EQ(df.args(), "-Pk\n" + scratch.path().string() + "\n");
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(checked.error().message.ends_with("available at " + target.string())) << checked.error().message;
}

TEST(CheckDiskSpace, NoDfOnThePathLetsTheDownloadGo) {
  ScratchDir empty_bin;
  halyn_testing::ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_TRUE(halyn_inference::download::check_disk_space(empty_bin.path(), 1).has_value());
}

// ---------------------------------------------------------------- usable files and blobs

// A hub cache with one repository whose snapshot links into its blobs.
struct HubTree {
  ScratchDir scratch;
  fs::path hub = scratch / "hub";
  fs::path repo = hub / "models--org--m";
  fs::path blobs = repo / "blobs";
  fs::path snapshot = repo / "snapshots" / "abc123";

  HubTree() {
    fs::create_directories(blobs);
    fs::create_directories(snapshot);
  }
  // A blob named `name` holding `content`, linked from the snapshot as `file`.
  fs::path blob(const std::string& name, std::string_view content, const std::string& file = "") {
    write_file(blobs / name, std::string(content));
    if (!file.empty()) fs::create_symlink(fs::path("../../blobs") / name, snapshot / file);
    return blobs / name;
  }
};

TEST(CacheFileUsable, OnlyANonEmptyRegularFileLinksFollowed) {
  ScratchDir scratch;
  write_file(scratch / "full", "x");
  write_file(scratch / "empty", "");
  fs::create_directory(scratch / "dir");
  fs::create_symlink(scratch / "full", scratch / "to-full");
  fs::create_symlink(scratch / "gone", scratch / "dangling");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"full", true}, {"empty", false}, {"dir", false}, {"to-full", true}, {"dangling", false}, {"missing", false}};
  for (const auto& [name, usable] : cases) {
    EXPECT_EQ(halyn_inference::download::cache_file_usable(scratch / name), usable) << name;
  }
}

TEST(VerifyCacheFile, BlobsAreCheckedAgainstTheirNames) {
  HubTree tree;
  const std::string content = "weights";
  tree.blob(sha(content), content, "model.safetensors");
  std::string upper = sha("upper");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  tree.blob(upper, "upper");
  tree.blob(sha("original"), "originaL");
  tree.blob(sha("short").substr(1), "short");
  tree.blob(sha("empty-one"), "");
  write_file(tree.snapshot / "config.json", "{}");

  const std::vector<std::pair<fs::path, CacheFileVerdict>> cases = {
      {tree.snapshot / "model.safetensors", CacheFileVerdict::verified},
      {tree.blobs / sha(content), CacheFileVerdict::verified},
      {tree.blobs / upper, CacheFileVerdict::verified},
      {tree.blobs / sha("original"), CacheFileVerdict::corrupt},
      {tree.blobs / sha("short").substr(1), CacheFileVerdict::unverifiable},
      {tree.blobs / sha("empty-one"), CacheFileVerdict::corrupt},
      {tree.snapshot / "config.json", CacheFileVerdict::unverifiable},
      {tree.snapshot / "missing", CacheFileVerdict::corrupt},
  };
  for (const auto& [path, verdict] : cases) {
    EXPECT_EQ(halyn_inference::download::verify_cache_file(path), verdict) << path;
  }
}

// ---------------------------------------------------------------- purge

TEST(PurgeCorruptCacheFiles, RemovesCorruptEntriesAndOnlyCacheTargets) {
  HubTree tree;
  tree.blob(sha("good"), "good", "good.safetensors");
  tree.blob(sha("bad"), "BAD", "bad.safetensors");
  write_file(tree.snapshot / "config.json", "{}");
  fs::create_directories(tree.snapshot / "sub");
  write_file(tree.snapshot / "sub" / "zero.bin", "");

  EXPECT_EQ(halyn_inference::download::purge_corrupt_cache_files(tree.repo, tree.hub), 2u)
      << "the link to the corrupt blob and the zero-byte file";
  EXPECT_FALSE(fs::exists(tree.blobs / sha("bad"))) << "the corrupt blob behind the link goes with it";
  EXPECT_FALSE(fs::is_symlink(tree.snapshot / "bad.safetensors"));
  EXPECT_FALSE(fs::exists(tree.snapshot / "sub" / "zero.bin"));
  EXPECT_TRUE(fs::exists(tree.snapshot / "good.safetensors"));
  EXPECT_TRUE(fs::exists(tree.snapshot / "config.json")) << "unverifiable files stay";
}

TEST(PurgeCorruptCacheFiles, ALinkToADirectoryGoesButNotTheDirectory) {
  ScratchDir scratch;
  fs::create_directories(scratch / "model");
  fs::create_directories(scratch / "elsewhere" / "inside");
  write_file(scratch / "elsewhere" / "inside" / "keep.bin", "");
  fs::create_symlink(scratch / "elsewhere", scratch / "model" / "linked-dir");
  EXPECT_EQ(halyn_inference::download::purge_corrupt_cache_files(scratch / "model", scratch / "hub"), 1u);
  EXPECT_FALSE(fs::is_symlink(scratch / "model" / "linked-dir"));
  EXPECT_TRUE(fs::exists(scratch / "elsewhere" / "inside" / "keep.bin")) << "the walk never follows a link";
}

// A model directory whose file links into the user's own files: the purge
// may drop the link, never the user's file, even when that file is empty
// (and so "corrupt" by the cache's rule).
TEST(PurgeCorruptCacheFiles, NeverDeletesOutsideTheCache) {
  HubTree tree;
  const fs::path models = tree.scratch / "models";
  const fs::path model = models / "m";
  fs::create_directories(model);
  fs::create_directories(tree.scratch / "home");
  write_file(tree.scratch / "home" / "notes.txt", "");
  fs::create_symlink(tree.scratch / "home" / "notes.txt", model / "tokenizer.json");
  const fs::path corrupt_blob = tree.blob(sha("weights"), "weightZ");
  fs::create_symlink(corrupt_blob, model / "model.gguf");

  halyn_testing::ScopedEnv hub("HF_HUB_CACHE", tree.hub.string());
  EXPECT_EQ(halyn_inference::download::purge_corrupt_cache_files(model), 2u);
  EXPECT_TRUE(fs::exists(tree.scratch / "home" / "notes.txt")) << "a user's file was deleted";
  EXPECT_FALSE(fs::is_symlink(model / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(corrupt_blob)) << "a corrupt hub blob behind a model link is purged";
}

// ---------------------------------------------------------------- progress sink

TEST(ProgressSink, HandsEachEventToTheCallbackOnce) {
  std::vector<std::string> seen;
  auto callback = std::make_shared<const std::function<void(const halyn_inference::download::DownloadEvent&)>>(
      [&seen](const halyn_inference::download::DownloadEvent& event) {
        seen.push_back(halyn_inference::download::describe(event));
      });
  halyn_inference::download::ProgressSink sink(callback);
  sink.emit(halyn_inference::download::FileStarted{1, 2, 5, "model weights"});
  sink.emit(halyn_inference::download::Ready{"m"});
  EXPECT_EQ(seen, (std::vector<std::string>{"FileStarted 1/2 size=5 model weights", "Ready m"}));

  halyn_inference::download::ProgressSink silent;
  silent.emit(halyn_inference::download::Failed{"dropped"});
}

}  // namespace download_guards_test
