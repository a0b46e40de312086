#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/core/fault_injection_file_system.hpp"

namespace halyn_core {
namespace {

using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

// Every file under `root` with its bytes; directories end in "/".
using Tree = std::map<std::string, std::string>;

Tree tree_of(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = read_file(entry.path());
    }
  }
  return tree;
}

// A scratch tree holding "kept" (synced: it is there before the file system
// is made) and the file system over it.
struct SyncedTree {
  static const std::filesystem::path& with_kept(const ScratchDir& scratch) {
    write_file(scratch / "kept", "synced");
    return scratch.path();
  }

  UniqueFd open(const std::string& name, int flags) {
    auto fd = fs.open(kWorkingDirectory, scratch / name, flags | O_CLOEXEC, 0600);
    EXPECT_TRUE(fd) << name << ": " << fd.error().display();
    return fd ? std::move(*fd) : UniqueFd();
  }
  void sync_root() { ASSERT_TRUE(sync_directory(fs, scratch.path())); }

  ScratchDir scratch;
  FaultInjectionFileSystem fs{with_kept(scratch)};
};

TEST(FaultInjectionFileSystem, OnlyWhatWasSyncedSurvivesACrash) {
  struct Case {
    const char* name;
    std::function<void(SyncedTree&)> run;
    Tree after;
  };
  const Tree untouched{{"kept", "synced"}};
  const Case cases[] = {
      {"a file synced but not its directory entry",
       [](SyncedTree& t) {
         auto fd = t.open("new", O_WRONLY | O_CREAT | O_EXCL);
         ASSERT_TRUE(t.fs.write(fd.get(), "bytes"));
         ASSERT_TRUE(t.fs.sync(fd.get()));
       },
       untouched},
      {"a directory entry synced but not the file's bytes",
       [](SyncedTree& t) {
         auto fd = t.open("new", O_WRONLY | O_CREAT | O_EXCL);
         t.sync_root();
         ASSERT_TRUE(t.fs.write(fd.get(), "bytes"));
       },
       {{"kept", "synced"}, {"new", ""}}},
      {"both synced",
       [](SyncedTree& t) {
         auto fd = t.open("new", O_WRONLY | O_CREAT | O_EXCL);
         ASSERT_TRUE(t.fs.write(fd.get(), "bytes"));
         ASSERT_TRUE(t.fs.sync(fd.get()));
         t.sync_root();
       },
       {{"kept", "synced"}, {"new", "bytes"}}},
      {"bytes appended after the last sync",
       [](SyncedTree& t) {
         auto fd = t.open("kept", O_WRONLY | O_APPEND);
         ASSERT_TRUE(t.fs.write(fd.get(), "+more"));
         ASSERT_TRUE(t.fs.sync(fd.get()));
         ASSERT_TRUE(t.fs.write(fd.get(), "+lost"));
       },
       {{"kept", "synced+more"}}},
      {"a truncation not synced",
       [](SyncedTree& t) {
         auto fd = t.open("kept", O_RDWR);
         ASSERT_TRUE(t.fs.truncate(fd.get(), 0));
       },
       untouched},
      {"a rename over another file not synced",
       [](SyncedTree& t) {
         auto fd = t.open("other", O_WRONLY | O_CREAT | O_EXCL);
         ASSERT_TRUE(t.fs.write(fd.get(), "other"));
         ASSERT_TRUE(t.fs.sync(fd.get()));
         ASSERT_TRUE(t.fs.rename(kWorkingDirectory, t.scratch / "other", kWorkingDirectory, t.scratch / "kept"));
       },
       untouched},
      {"a synced rename keeps the synced bytes under the new name",
       [](SyncedTree& t) {
         ASSERT_TRUE(t.fs.rename(kWorkingDirectory, t.scratch / "kept", kWorkingDirectory, t.scratch / "moved"));
         t.sync_root();
       },
       {{"moved", "synced"}}},
      {"a removal not synced",
       [](SyncedTree& t) { ASSERT_TRUE(t.fs.remove(kWorkingDirectory, t.scratch / "kept")); }, untouched},
      {"a synced removal",
       [](SyncedTree& t) {
         ASSERT_TRUE(t.fs.remove(kWorkingDirectory, t.scratch / "kept"));
         t.sync_root();
       },
       {}},
      {"a new directory whose own entries were not synced",
       [](SyncedTree& t) {
         ASSERT_TRUE(t.fs.make_directory(kWorkingDirectory, t.scratch / "sub", 0700));
         t.sync_root();
         auto fd = t.open("sub/new", O_WRONLY | O_CREAT | O_EXCL);
         ASSERT_TRUE(t.fs.sync(fd.get()));
       },
       {{"kept", "synced"}, {"sub/", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncedTree tree;
    c.run(tree);
    tree.fs.crash();
    EXPECT_EQ(tree_of(tree.scratch.path()), c.after);
  }
}

TEST(FaultInjectionFileSystem, ATornCrashKeepsHalfOfTheUnsyncedAppend) {
  SyncedTree tree;
  auto fd = tree.open("kept", O_WRONLY | O_APPEND);
  ASSERT_TRUE(tree.fs.write(fd.get(), "+abcdef"));
  tree.fs.crash(UnsyncedBytes::torn);
  EXPECT_EQ(read_file(tree.scratch / "kept"), "synced+ab");
}

TEST(FaultInjectionFileSystem, FaultsFailTheChosenCallsWithTheirErrno) {
  SyncedTree tree;
  auto& fs = tree.fs;
  auto& scratch = tree.scratch;
  auto kept = tree.open("kept", O_WRONLY | O_APPEND);
  auto other = tree.open("other", O_WRONLY | O_CREAT | O_EXCL);

  // The second write fails, after half of its bytes.
  fs.inject({.call = FsCall::write, .nth = 2, .error = ENOSPC});
  EXPECT_TRUE(fs.write(kept.get(), "1"));
  auto failed = fs.write(kept.get(), "2345");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FsErrc::os);
  EXPECT_EQ(failed.error().os_code, ENOSPC);
  EXPECT_TRUE(fs.write(kept.get(), "6"));
  EXPECT_EQ(read_file(scratch / "kept"), "synced1236");

  // Only syncs of the named file.
  fs.inject({.call = FsCall::sync, .file = scratch / "kept"});
  EXPECT_TRUE(fs.sync(other.get()));
  EXPECT_EQ(fs.sync(kept.get()), std::unexpected(os_error(EIO)));
  EXPECT_TRUE(fs.sync(kept.get()));

  // From the third call on, every call.
  fs.inject({.nth = 3, .error = EROFS, .sticky = true});
  EXPECT_TRUE(fs.stat(kept.get()));
  EXPECT_TRUE(fs.stat(other.get()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fs.stat(kept.get()), std::unexpected(os_error(EROFS)));
  fs.crash();
  EXPECT_TRUE(fs.stat_at(kWorkingDirectory, scratch / "kept"));
}

}  // namespace
}  // namespace halyn_core
