#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs_fixtures.hpp"
#include "halyn/core/atomic_file.hpp"

namespace halyn_core {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using Names = std::vector<std::string>;

TEST(AtomicWrite, ReplacesContentAndLeavesNoTempFile) {
  ScratchDir scratch;
  auto target = scratch / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "{\"v\":1}", 0600));
  EXPECT_EQ(read_file(target), "{\"v\":1}");
  EXPECT_EQ(mode_of(target), 0600);

  ASSERT_TRUE(write_file_atomically(target, "{\"v\":2}", 0600));
  EXPECT_EQ(read_file(target), "{\"v\":2}");
  EXPECT_EQ(scratch.entries(), Names{"state.json"});
}

TEST(AtomicWrite, AFailedWriteLeavesTheTargetAndNoTempFile) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "occupied");
  write_file(scratch / "occupied/child", "");
  auto over_directory = write_file_atomically(scratch / "occupied", "data");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error().kind, FsErrc::os);
  EXPECT_EQ(scratch.entries(), Names{"occupied"});

  auto no_parent = write_file_atomically(scratch / "missing/state.json", "data");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().os_code, ENOENT);
  EXPECT_EQ(scratch.entries(), Names{"occupied"});

  auto no_name = write_file_atomically(scratch.path() / "", "data");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().kind, FsErrc::target_no_name);
}

}  // namespace
}  // namespace halyn_core
