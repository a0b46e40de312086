#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "halyn/core/meminfo.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace halyn_core {
namespace meminfo_test {

using halyn_testing::ScratchDir;
using halyn_testing::write_file;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MemInfo, ReadsEachFigureInBytesAndSkipsLinesOfAnotherShape) {
  const MemInfo info = parse_meminfo(
      "MemTotal:       16384000 kB\n"
      "MemAvailable:    4096000 kB\n"
      "MemAvailable:          1 kB\n"  // a repeated name: the first line wins
      "HugePages_Total:       0\n"
      "Garbage\n"
      ": 5 kB\n"
      "Words:      many kB\n"
      "Megs:          5 MB\n"
      "Huge:   99999999999999999999999 kB\n"
      "Edge:   18014398509481984 kB\n"
      "Padded:\t 7 kB \r\n"
      "Last:           12 kB");  // no final line feed
  struct Case {
    const char* name;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"MemTotal", 16384000ull * 1024},
      {"MemAvailable", 4096000ull * 1024},
      {"HugePages_Total", std::nullopt},  // a count, not a size
      {"Garbage", std::nullopt},
      {"Words", std::nullopt},
      {"Megs", std::nullopt},
      {"Huge", std::nullopt},  // beyond 64 bits: the line is skipped
      {"Edge", kMax},          // fits in kB, saturates in bytes
      {"Padded", 7 * 1024},
      {"Last", 12 * 1024},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(info.bytes(c.name), c.bytes) << c.name;
  EXPECT_EQ(info.available_bytes(), 4096000ull * 1024);
  EXPECT_EQ(info.figures.at("HugePages_Total"), (MemInfo::Figure{0, false}));
  EXPECT_EQ(info.figures.size(), 6u);
}

TEST(MemInfo, ReadsAFileThroughTheFileSystemAndReportsOneItCannotRead) {
  ScratchDir scratch;
  write_file(scratch / "meminfo", "MemFree: 10 kB\nMemAvailable: 20 kB\n");
  auto read = read_meminfo(default_file_system(), scratch / "meminfo");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->available_bytes(), 20 * 1024);

  auto missing = read_meminfo(default_file_system(), scratch / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  auto directory = read_meminfo(default_file_system(), scratch.path());
  EXPECT_FALSE(directory);
}

TEST(MemInfo, TheKernelsFileGivesTheAvailableMemory) {
  if (!std::filesystem::exists(kMemInfoPath)) GTEST_SKIP() << "no /proc/meminfo on this system";
  auto read = read_meminfo(default_file_system());
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_TRUE(read->available_bytes());
  EXPECT_GT(*read->available_bytes(), 0u);
}

}  // namespace meminfo_test
}  // namespace halyn_core
