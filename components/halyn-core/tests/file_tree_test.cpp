// The walks over directory trees (directory_size, remove_tree) and the
// scratch directory that removes itself with remove_tree.
#include <gtest/gtest.h>
#include "halyn/core/text.hpp"
#include "halyn/core/ids.hpp"
#include <algorithm>
#include <set>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "halyn/core/file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace file_tree_test {

namespace fs = std::filesystem;

void write_bytes(const std::filesystem::path& path, std::size_t count) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(count, 'w');
}

TEST(DirectorySize, CountsFilesAndLinkedFilesButNotLinkedDirectories) {
  halyn_testing::ScratchDir scratch;
  const auto blobs = scratch.path() / "blobs";
  const auto model = scratch.path() / "model";
  constexpr std::size_t kBlob = 3 * 1024 * 1024;
  write_bytes(blobs / "weights", kBlob);
  write_bytes(blobs / "elsewhere" / "big", 5000);
  write_bytes(model / "config.json", 10);
  write_bytes(model / "tokenizer" / "vocab.txt", 7);
  std::filesystem::create_symlink(blobs / "weights", model / "model.safetensors");
  std::filesystem::create_directory_symlink(blobs / "elsewhere", model / "linked_dir");
  std::filesystem::create_symlink(blobs / "gone", model / "dangling");
  std::filesystem::create_directory_symlink(model, model / "tokenizer" / "loop");

  struct Case {
    const char* name;
    std::filesystem::path directory;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"the model directory", model, kBlob + 10 + 7},
      {"a directory without links", blobs / "elsewhere", 5000},
      {"a missing directory", scratch.path() / "missing", 0},
      {"a file instead of a directory", model / "config.json", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::directory_size(halyn_core::default_file_system(), c.directory), c.bytes) << c.name;
  }
}

// A tree with a file, a nested directory, and links out of it to a file and
// a directory that lie outside it.
struct TreeWithLinksOut {
  halyn_testing::ScratchDir scratch;
  fs::path tree = scratch.path() / "tree";
  fs::path outside_file = scratch.path() / "outside.txt";
  fs::path outside_dir = scratch.path() / "outside";

  TreeWithLinksOut() {
    write_bytes(tree / "a.txt", 3);
    write_bytes(tree / "inner" / "deeper" / "b.txt", 4);
    write_bytes(outside_file, 5);
    write_bytes(outside_dir / "kept.txt", 6);
    fs::create_symlink(outside_file, tree / "link_to_file");
    fs::create_directory_symlink(outside_dir, tree / "inner" / "link_to_dir");
    fs::create_symlink(scratch.path() / "nothing", tree / "dangling");
  }
};

TEST(RemoveTree, RemovesTheTreeAndLinksAsLinksLeavingTheirTargets) {
  TreeWithLinksOut f;
  ASSERT_TRUE(halyn_core::remove_tree(halyn_core::default_file_system(), f.tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.tree)));
  EXPECT_EQ(halyn_testing::read_file(f.outside_file), std::string(5, 'w'));
  EXPECT_EQ(halyn_testing::read_file(f.outside_dir / "kept.txt"), std::string(6, 'w'));
}

TEST(RemoveTree, WhatThePathNames) {
  halyn_testing::ScratchDir scratch;
  write_bytes(scratch.path() / "file", 1);
  write_bytes(scratch.path() / "target" / "kept", 1);
  fs::create_directory_symlink(scratch.path() / "target", scratch.path() / "link");
  struct Case {
    const char* name;
    fs::path path;
    bool succeeds;
  };
  const Case cases[] = {
      {"a plain file", scratch.path() / "file", true},
      {"a link to a directory is removed as the link", scratch.path() / "link", true},
      {"a missing path is already removed", scratch.path() / "missing", true},
      {"a missing parent as well", scratch.path() / "missing" / "below", true},
      {"a path ending in a dot is refused", scratch.path() / ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_core::remove_tree(halyn_core::default_file_system(), c.path).has_value(), c.succeeds) << c.name;
    if (c.succeeds) EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.name;
  }
  EXPECT_TRUE(fs::exists(scratch.path() / "target" / "kept"));
}

// Swaps the directory "inner" for a link to `outside` right after the walk
// listed the directory that holds it, before the walk opens it.
class SwapsInnerForALink final : public halyn_core::ForwardingFileSystem {
 public:
  SwapsInnerForALink(fs::path tree, fs::path outside)
      : ForwardingFileSystem(halyn_core::default_file_system()), tree_(std::move(tree)), outside_(std::move(outside)) {}

  halyn_core::FsResult<std::vector<halyn_core::DirectoryEntry>> list_entries(int fd) override {
    auto entries = ForwardingFileSystem::list_entries(fd);
    if (!swapped_ && entries && fs::exists(tree_ / "inner")) {
      swapped_ = true;
      fs::rename(tree_ / "inner", tree_.parent_path() / "moved_inner");
      fs::create_directory_symlink(outside_, tree_ / "inner");
    }
    return entries;
  }

 private:
  fs::path tree_;
  fs::path outside_;
  bool swapped_ = false;
};

TEST(RemoveTree, ANameSwappedForALinkDuringTheWalkIsNeverFollowed) {
  TreeWithLinksOut f;
  SwapsInnerForALink swapping(f.tree, f.outside_dir);
  ASSERT_TRUE(halyn_core::remove_tree(swapping, f.tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.tree)));
  EXPECT_EQ(halyn_testing::read_file(f.outside_dir / "kept.txt"), std::string(6, 'w'));
}

TEST(RemoveTree, TheFirstFailureIsReturned) {
  TreeWithLinksOut f;
  class RefusesDirectoryRemoval final : public halyn_core::ForwardingFileSystem {
   public:
    RefusesDirectoryRemoval() : ForwardingFileSystem(halyn_core::default_file_system()) {}
    halyn_core::FsResult<void> remove_directory(int, const fs::path&) override {
      return std::unexpected(halyn_core::os_error(EACCES));
    }
  } refusing;
  auto removed = halyn_core::remove_tree(refusing, f.tree);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().os_code, EACCES);
  EXPECT_FALSE(fs::exists(f.tree / "inner" / "deeper" / "b.txt")) << "files went before the refusal";
}

TEST(ScratchDirectory, IsPrivateAndNamedByItsPrefix) {
  halyn_testing::ScratchDir parent;
  auto scratch = halyn_core::ScratchDirectory::create("halyn-work-", parent.path());
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->path().parent_path(), parent.path());
  EXPECT_TRUE(scratch->path().filename().string().starts_with("halyn-work-"));
  EXPECT_EQ(scratch->path().filename().string().size(), std::string("halyn-work-").size() + 12);
  EXPECT_EQ(halyn_testing::mode_of(scratch->path()) & 0777, 0700u);

  auto lettered = halyn_core::ScratchDirectory::create_with_alphanumerics("halyn-home-", 6, parent.path());
  ASSERT_TRUE(lettered);
  const std::string name = lettered->path().filename().string();
  ASSERT_EQ(name.size(), std::string("halyn-home-").size() + 6);
  EXPECT_TRUE(std::ranges::all_of(name.substr(11), [](char c) { return halyn_core::is_ascii_alnum(c); })) << name;
  EXPECT_EQ(halyn_testing::mode_of(lettered->path()) & 0777, 0700u);
  // Every letter and digit turns up, and nothing else.
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : halyn_core::random_alphanumerics(20)) seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_TRUE(std::ranges::all_of(seen, [](char c) { return halyn_core::is_ascii_alnum(c); }));
}

TEST(ScratchDirectory, IsRemovedOnEveryPath) {
  halyn_testing::ScratchDir parent;
  halyn_testing::write_file(parent / "outside.txt", "kept");
  // Fills a new scratch directory (a link out of it included) and hands back
  // its path.
  auto fill = [&](const halyn_core::ScratchDirectory& scratch) {
    halyn_testing::write_file(scratch.path() / "nested" / "file", "x");
    fs::create_symlink(parent / "outside.txt", scratch.path() / "link");
    return scratch.path();
  };
  fs::path path;
  {
    auto scratch = halyn_core::ScratchDirectory::create("s-", parent.path());
    ASSERT_TRUE(scratch);
    path = fill(*scratch);
  }
  EXPECT_FALSE(fs::exists(path)) << "the end of its scope";

  try {
    auto scratch = halyn_core::ScratchDirectory::create("s-", parent.path());
    ASSERT_TRUE(scratch);
    path = fill(*scratch);
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(path)) << "an exception";

  auto early_return = [&]() -> std::optional<int> {
    auto scratch = halyn_core::ScratchDirectory::create("s-", parent.path());
    if (!scratch) return 0;
    path = fill(*scratch);
    return std::nullopt;
  };
  EXPECT_EQ(early_return(), std::nullopt);
  EXPECT_FALSE(fs::exists(path)) << "an early return";

  {
    std::optional<halyn_core::ScratchDirectory> moved;
    {
      auto scratch = halyn_core::ScratchDirectory::create("s-", parent.path());
      ASSERT_TRUE(scratch);
      path = fill(*scratch);
      moved.emplace(std::move(*scratch));
      EXPECT_TRUE(scratch->path().empty());
    }
    EXPECT_TRUE(fs::exists(path)) << "a moved-from directory removes nothing";
    EXPECT_EQ(moved->path(), path);
  }
  EXPECT_FALSE(fs::exists(path)) << "the one it was moved to";
  EXPECT_EQ(halyn_testing::read_file(parent / "outside.txt"), "kept");
}

TEST(ScratchDirectory, LiesUnderTheTemporaryDirectoryAndReportsItsFailure) {
  halyn_testing::ScratchDir parent;
  {
    halyn_testing::ScopedEnv tmpdir("TMPDIR", parent.path().string());
    EXPECT_EQ(halyn_core::temporary_directory(), parent.path());
    auto scratch = halyn_core::ScratchDirectory::create("t-");
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->path().parent_path(), parent.path());
  }
  auto missing = halyn_core::ScratchDirectory::create("t-", parent.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace file_tree_test
