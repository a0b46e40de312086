#include "halyn/core/usable_cores.hpp"

#include <fcntl.h>
#include <sched.h>

#include <cstdint>
#include <string>
#include <thread>

#include "halyn/core/text.hpp"

namespace halyn_core {
namespace {

// A whole text of decimal digits (surrounding blanks and the file's newline
// aside) as a positive number; none otherwise, "max" and -1 included.
std::optional<std::uint64_t> positive_number(std::string_view text) {
  const auto value = parse_integer<std::uint64_t>(trim_whitespace(text));
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> cores_of(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period) return std::nullopt;
  // Rounded up without overflow.
  return static_cast<std::size_t>(*quota / *period + (*quota % *period != 0 ? 1 : 0));
}

std::optional<std::string> read_small_file(FileSystem& fs, const std::filesystem::path& path) {
  auto fd = open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto text = read_to_end(fs, fd->get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::size_t affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<std::size_t> cpu_quota_cores(const CpuQuotaFiles& files) {
  if (files.cpu_max) {
    const std::string_view line = trim_whitespace(*files.cpu_max);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return cores_of(positive_number(line.substr(0, blank)), positive_number(line.substr(blank + 1)));
  }
  if (!files.cfs_quota_us || !files.cfs_period_us) return std::nullopt;
  return cores_of(positive_number(*files.cfs_quota_us), positive_number(*files.cfs_period_us));
}

std::size_t usable_cores(std::size_t affinity, const CpuQuotaFiles& files) {
  std::size_t cores = affinity;
  if (auto quota = cpu_quota_cores(files); quota && *quota < cores) cores = *quota;
  return cores > 0 ? cores : 1;
}

std::size_t usable_cores(FileSystem& fs, const std::filesystem::path& cgroup_root) {
  const auto cpu_max = read_small_file(fs, cgroup_root / "cpu.max");
  std::optional<std::string> quota, period;
  if (!cpu_max) {
    quota = read_small_file(fs, cgroup_root / "cpu" / "cpu.cfs_quota_us");
    period = read_small_file(fs, cgroup_root / "cpu" / "cpu.cfs_period_us");
  }
  const auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  return usable_cores(affinity_cores(), CpuQuotaFiles{view(cpu_max), view(quota), view(period)});
}

}  // namespace halyn_core
