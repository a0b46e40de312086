#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_core {
namespace {

using halyn_testing::ScratchDir;
using halyn_testing::write_file;

std::map<std::string, EntryType> by_name(const std::vector<DirectoryEntry>& entries) {
  std::map<std::string, EntryType> out;
  for (const DirectoryEntry& entry : entries) out[entry.name] = entry.type;
  return out;
}

// A directory whose entries record their types answers them as they are;
// one that does not (`unknown`) is allowed by the contract.
bool matches(EntryType seen, EntryType expected) { return seen == expected || seen == EntryType::unknown; }

TEST(FileSystem, ListEntriesNamesEachEntryWithItsTypeAndLeavesTheDescriptorOpen) {
  ScratchDir scratch;
  const std::filesystem::path listed = scratch / "listed";
  std::filesystem::create_directories(listed / "sub");
  write_file(listed / "plain", "x");
  std::filesystem::create_directory_symlink(listed / "sub", listed / "link");
  ASSERT_EQ(::mkfifo((listed / "fifo").c_str(), 0600), 0);
  const std::map<std::string, EntryType> expected{{"fifo", EntryType::other},
                                                  {"link", EntryType::link},
                                                  {"plain", EntryType::file},
                                                  {"sub", EntryType::directory}};

  // Rooted beside the listed directory: its snapshot of the tree would open
  // the FIFO.
  std::filesystem::create_directory(scratch / "root");
  FaultInjectionFileSystem injecting(scratch / "root");
  for (FileSystem* fs : {&default_file_system(), static_cast<FileSystem*>(&injecting)}) {
    auto dir = fs->open(kWorkingDirectory, listed, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(dir);
    // A second listing of the same descriptor starts from the top again.
    for (int round = 0; round < 2; ++round) {
      auto entries = fs->list_entries(dir->get());
      ASSERT_TRUE(entries) << entries.error().display();
      auto seen = by_name(*entries);
      ASSERT_EQ(seen.size(), expected.size());
      for (const auto& [name, type] : expected) {
        ASSERT_TRUE(seen.contains(name)) << name;
        EXPECT_TRUE(matches(seen[name], type)) << name;
      }
    }
    EXPECT_TRUE(fs->stat(dir->get()));
  }
}

TEST(FileSystem, ListEntriesFailsOnAFileAndOnAnInjectedFault) {
  ScratchDir scratch;
  write_file(scratch / "plain", "x");
  FaultInjectionFileSystem fs(scratch.path());
  auto file = fs.open(kWorkingDirectory, scratch / "plain", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(file);
  EXPECT_EQ(fs.list_entries(file->get()), std::unexpected(os_error(ENOTDIR)));

  auto dir = fs.open(kWorkingDirectory, scratch.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(dir);
  fs.inject({.call = FsCall::list, .file = scratch.path(), .error = EACCES});
  EXPECT_EQ(fs.list_entries(dir->get()), std::unexpected(os_error(EACCES)));
  EXPECT_TRUE(fs.list_entries(dir->get()));
}

// The system calls end a path at its first NUL byte: "a.txt\0/../secret"
// would open a.txt while the caller shows and keys the whole text. Every
// call that takes a path refuses one holding NUL, and touches nothing.
TEST(FileSystem, APathHoldingNulIsRefusedByEveryCall) {
  ScratchDir scratch;
  write_file(scratch / "a.txt", "kept");
  const std::filesystem::path nul = (scratch / "a.txt").string() + std::string(1, '\0') + "/../secret";
  const std::filesystem::path plain = scratch / "b.txt";
  for (FileSystem* fs : {&default_file_system(), static_cast<FileSystem*>(nullptr)}) {
    FaultInjectionFileSystem faults(scratch.path());
    FileSystem& files = fs ? *fs : faults;
    // The refusal's kind and text, or "succeeded".
    auto outcome = [](const auto& result) {
      if (result) return std::string("succeeded");
      return fmt::format("{} {} {}", static_cast<int>(result.error().kind), result.error().os_code,
                         result.error().message);
    };
    const std::string refused = fmt::format("{} 0 path contains a NUL byte", static_cast<int>(FsErrc::path_nul));
    struct Row {
      std::string call;
      std::string outcome;
    };
    const Row rows[] = {
        {"open", outcome(files.open(kWorkingDirectory, nul, O_RDONLY | O_CLOEXEC))},
        {"create", outcome(files.open(kWorkingDirectory, nul, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))},
        {"make_directory", outcome(files.make_directory(kWorkingDirectory, nul, 0700))},
        {"stat_at", outcome(files.stat_at(kWorkingDirectory, nul))},
        {"remove", outcome(files.remove(kWorkingDirectory, nul))},
        {"rename from", outcome(files.rename(kWorkingDirectory, nul, kWorkingDirectory, plain))},
        {"rename to", outcome(files.rename(kWorkingDirectory, plain, kWorkingDirectory, nul))},
        {"list", outcome(files.list(nul))},
    };
    for (const auto& row : rows) EXPECT_EQ(row.outcome, refused) << row.call;
    EXPECT_EQ(halyn_testing::read_file(scratch / "a.txt"), "kept");
  }
}

TEST(FileSystem, CreateDirectoriesMakesMissingAncestorsAndAcceptsDirectoriesAndLinksToThem) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "real");
  std::filesystem::create_directory_symlink(scratch / "real", scratch / "link");
  write_file(scratch / "file", "x");
  struct Case {
    std::string relative;
    bool ok;
  };
  const Case cases[] = {
      {"a/b/c", true}, {"a/b", true}, {"link/d", true}, {"file/e", false}, {"file", false},
  };
  for (const Case& c : cases) {
    auto made = create_directories(default_file_system(), scratch / c.relative);
    EXPECT_EQ(made.has_value(), c.ok) << c.relative;
    if (c.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(scratch / c.relative)) << c.relative;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "real" / "d"));
}

TEST(FileSystem, SymbolicLinksAreMadeAndSurviveACrashOnceSynced) {
  ScratchDir scratch;
  write_file(scratch / "target", "t");
  FaultInjectionFileSystem faults(scratch.path());
  for (FileSystem* fs : {&default_file_system(), static_cast<FileSystem*>(&faults)}) {
    std::filesystem::remove(scratch / "link");
    ASSERT_TRUE(fs->make_symbolic_link(scratch / "target", kWorkingDirectory, scratch / "link"));
    EXPECT_EQ(std::filesystem::read_symlink(scratch / "link"), scratch / "target");
    auto taken = fs->make_symbolic_link("elsewhere", kWorkingDirectory, scratch / "link");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().os_code, EEXIST);
  }
  ASSERT_TRUE(sync_directory(faults, scratch.path()));
  faults.crash();
  EXPECT_EQ(std::filesystem::read_symlink(scratch / "link"), scratch / "target");
  faults.inject({.call = FsCall::make_symbolic_link, .error = ENOSPC});
  auto failed = faults.make_symbolic_link("x", kWorkingDirectory, scratch / "other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, ENOSPC);
}

TEST(FileSystem, ReadToEndReadsTheWholeFileAcrossBufferSizes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{20000}}) {
    ScratchDir scratch;
    std::string content(size, 'x');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    write_file(scratch / "f", content);
    auto fd = default_file_system().open(kWorkingDirectory, scratch / "f", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(fd);
    EXPECT_EQ(read_to_end(default_file_system(), fd->get()), content) << size;
  }
}

// A failure text follows its caller's words with the system's description
// alone, not the "(os error N)" of the error's own message.
TEST(OsReason, IsTheErrnosDescriptionElseTheMessage) {
  EXPECT_EQ(os_reason(os_error(ENOENT)), "No such file or directory");
  EXPECT_EQ(os_error(ENOENT).message, "No such file or directory (os error 2)");
  const FsError traversal(make_error(FsErrc::parent_traversal));
  EXPECT_EQ(os_reason(traversal), "owner-private paths cannot contain parent traversal");
}

}  // namespace
}  // namespace halyn_core
