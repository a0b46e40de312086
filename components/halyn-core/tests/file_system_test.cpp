#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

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

}  // namespace
}  // namespace halyn_core
