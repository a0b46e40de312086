// How many cores this process may keep busy: the CPUs it may be scheduled
// on (its affinity mask), fewer when the CPU quota of its cgroup allows less
// (a container given "2 CPUs" on a bigger host, where the mask counts the
// host's). A quota is rounded up to whole cores: 1.5 CPUs keep two threads
// busy part of the time. The quota is read from the cgroup v2 file
// "cpu.max" ("<quota> <period>", "max" for none) and, where that is absent,
// from the v1 pair "cpu.cfs_quota_us"/"cpu.cfs_period_us" (-1 for none);
// an unreadable or malformed file counts as no quota. The answer is at
// least 1.
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// Where the cgroup files are read from.
inline constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

// What the cgroup files said, as their texts; none for a file not read.
struct CpuQuotaFiles {
  std::optional<std::string_view> cpu_max;        // v2 "cpu.max"
  std::optional<std::string_view> cfs_quota_us;   // v1 "cpu/cpu.cfs_quota_us"
  std::optional<std::string_view> cfs_period_us;  // v1 "cpu/cpu.cfs_period_us"
};

// The whole cores a quota allows; none when the files set no quota. The v2
// file wins over the v1 pair whenever it was read.
std::optional<std::size_t> cpu_quota_cores(const CpuQuotaFiles& files);

// `affinity_cores` capped by the quota of `files`, at least 1.
std::size_t usable_cores(std::size_t affinity_cores, const CpuQuotaFiles& files);

// The usable cores of this process now, read through `fs` below `cgroup_root`.
std::size_t usable_cores(FileSystem& fs, const std::filesystem::path& cgroup_root = kCgroupRoot);

}  // namespace halyn_core
