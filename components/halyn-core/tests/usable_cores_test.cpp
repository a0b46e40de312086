#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "halyn/core/file_system.hpp"
#include "halyn/core/usable_cores.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace halyn_core {
namespace usable_cores_test {

using halyn_testing::ScratchDir;
using halyn_testing::write_file;

TEST(UsableCores, CapsTheAffinityByTheQuotaRoundedUpToWholeCores) {
  struct Case {
    const char* name;
    std::size_t affinity;
    CpuQuotaFiles files;
    std::optional<std::size_t> quota;
    std::size_t usable;
  };
  const Case cases[] = {
      {"no files", 8, {}, std::nullopt, 8},
      {"v2 without a quota", 8, {.cpu_max = "max 100000\n"}, std::nullopt, 8},
      {"v2 two cores", 8, {.cpu_max = "200000 100000\n"}, 2, 2},
      {"v2 a core and a half", 8, {.cpu_max = "150000 100000\n"}, 2, 2},
      {"v2 a tenth of a core", 8, {.cpu_max = "10000 100000"}, 1, 1},
      {"v2 above the affinity", 4, {.cpu_max = "1600000 100000\n"}, 16, 4},
      {"v2 malformed", 8, {.cpu_max = "lots\n"}, std::nullopt, 8},
      {"v2 zero period", 8, {.cpu_max = "200000 0\n"}, std::nullopt, 8},
      {"v2 trailing text", 8, {.cpu_max = "200000 100000us\n"}, std::nullopt, 8},
      {"v1 three cores", 8, {.cfs_quota_us = "300000\n", .cfs_period_us = "100000\n"}, 3, 3},
      {"v1 without a quota", 8, {.cfs_quota_us = "-1\n", .cfs_period_us = "100000\n"}, std::nullopt, 8},
      {"v1 without a period", 8, {.cfs_quota_us = "300000\n"}, std::nullopt, 8},
      {"v2 wins over v1", 8,
       {.cpu_max = "max 100000\n", .cfs_quota_us = "100000\n", .cfs_period_us = "100000\n"}, std::nullopt, 8},
      {"no affinity known", 0, {}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_quota_cores(c.files), c.quota) << c.name;
    EXPECT_EQ(usable_cores(c.affinity, c.files), c.usable) << c.name;
  }
}

std::size_t affinity_of_this_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

TEST(UsableCores, ReadsTheQuotaFromTheCgroupFilesBelowTheRoot) {
  const std::size_t affinity = affinity_of_this_process();
  ScratchDir v2;
  write_file(v2 / "cpu.max", "100000 100000\n");
  EXPECT_EQ(usable_cores(default_file_system(), v2.path()), 1u);

  ScratchDir v1;
  std::filesystem::create_directory(v1 / "cpu");
  write_file(v1 / "cpu" / "cpu.cfs_quota_us", "100000\n");
  write_file(v1 / "cpu" / "cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(usable_cores(default_file_system(), v1.path()), 1u);

  // No cgroup files at all: the affinity alone.
  ScratchDir none;
  EXPECT_EQ(usable_cores(default_file_system(), none.path()), affinity);
}

}  // namespace usable_cores_test
}  // namespace halyn_core
