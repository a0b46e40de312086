#include "halyn/core/free_memory.hpp"

#include <unistd.h>

#include <limits>

namespace halyn_core {
namespace {

constexpr long kFallbackPageSize = 4096;

long usable_page_size(long page_size) { return page_size > 0 ? page_size : kFallbackPageSize; }

}  // namespace

MeminfoFreeMemoryProbe::MeminfoFreeMemoryProbe(FileSystem& fs, std::filesystem::path path,
                                               std::optional<long> page_size)
    : fs_(&fs), path_(std::move(path)), page_size_(page_size ? *page_size : ::sysconf(_SC_PAGESIZE)) {}

std::optional<VmStatistics> MeminfoFreeMemoryProbe::statistics() const {
  auto info = read_meminfo(*fs_, path_);
  if (!info) return std::nullopt;
  const std::optional<std::uint64_t> available = info->available_bytes();
  if (!available) return std::nullopt;
  VmStatistics statistics;
  statistics.page_size = page_size_;
  statistics.free_pages = *available / static_cast<std::uint64_t>(usable_page_size(page_size_));
  return statistics;
}

const FreeMemoryProbe& host_free_memory_probe() {
  static const MeminfoFreeMemoryProbe probe;
  return probe;
}

std::uint64_t free_megabytes(const VmStatistics& statistics) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t pages = statistics.free_pages > statistics.speculative_pages
                            ? statistics.free_pages - statistics.speculative_pages
                            : 0;
  std::uint64_t bytes = 0;
  // Any step beyond 64 bits makes the figure unlimited (not its top bits).
  if (__builtin_add_overflow(pages, statistics.inactive_pages, &pages) ||
      __builtin_add_overflow(pages, statistics.purgeable_pages, &pages) ||
      __builtin_mul_overflow(pages, static_cast<std::uint64_t>(usable_page_size(statistics.page_size)), &bytes)) {
    return kMax;
  }
  return bytes >> 20;
}

}  // namespace halyn_core
