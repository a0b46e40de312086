#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "halyn/core/file_system.hpp"
#include "halyn/core/free_memory.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace free_memory_test {

using halyn_core::free_megabytes;
using halyn_core::MeminfoFreeMemoryProbe;
using halyn_core::VmStatistics;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(FreeMemory, FreeMegabytesFloorsSpeculativePagesAndSaturates) {
  struct Case {
    const char* name;
    VmStatistics statistics;
    std::uint64_t megabytes;
  };
  const Case cases[] = {
      {"pages times the page size", {2560, 0, 0, 0, 4096}, 10},
      {"speculative pages come off the free ones", {2560, 256, 0, 0, 4096}, 9},
      {"more speculative than free counts 0", {100, 200, 512, 0, 4096}, 2},
      {"inactive and purgeable pages count", {0, 0, 256, 256, 4096}, 2},
      {"fractions are dropped", {255, 0, 0, 0, 4096}, 0},
      {"a page size that is not positive counts 4096", {256, 0, 0, 0, 0}, 1},
      {"a negative page size as well", {256, 0, 0, 0, -1}, 1},
      {"a product beyond 64 bits is unlimited", {kMax / 2, 0, 0, 0, 4096}, kMax},
      {"a sum beyond 64 bits is unlimited", {kMax, 0, kMax, 0, 1}, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(free_megabytes(c.statistics), c.megabytes) << c.name;
}

TEST(FreeMemory, TheMeminfoProbeGivesMemAvailableInPages) {
  halyn_testing::ScratchDir scratch;
  halyn_testing::write_file(scratch / "meminfo", "MemTotal: 8000000 kB\nMemFree: 1000 kB\nMemAvailable: 4096000 kB\n");
  halyn_testing::write_file(scratch / "old", "MemTotal: 8000000 kB\nMemFree: 1000 kB\n");
  auto& fs = halyn_core::default_file_system();

  const MeminfoFreeMemoryProbe probe(fs, scratch / "meminfo", 4096);
  EXPECT_EQ(probe.statistics(), (VmStatistics{1024000, 0, 0, 0, 4096}));
  EXPECT_EQ(free_megabytes(*probe.statistics()), 4000u);

  const MeminfoFreeMemoryProbe odd_pages(fs, scratch / "meminfo", 0);
  EXPECT_EQ(odd_pages.statistics(), (VmStatistics{1024000, 0, 0, 0, 0}));

  EXPECT_EQ(MeminfoFreeMemoryProbe(fs, scratch / "old", 4096).statistics(), std::nullopt);
  EXPECT_EQ(MeminfoFreeMemoryProbe(fs, scratch / "absent", 4096).statistics(), std::nullopt);
}

}  // namespace free_memory_test
