// How much memory is free now, for choosing a local model that fits and for
// admitting its load.
//
// `FreeMemoryProbe` gives the host's virtual-memory statistics in the shape
// the choice of a local model reads them: free, speculative, inactive and
// purgeable page counts and the page size, or nothing when the statistics
// cannot be had. On Linux they stand on the one /proc/meminfo reader
// (meminfo.hpp): free is `MemAvailable` in pages, the three other counts are
// 0 and the page size is `sysconf(_SC_PAGESIZE)`, so the choice of a model
// and the admission of its load see the same figure. An unreadable file, or one
// without `MemAvailable`, is a failed statistics call.
//
// `free_megabytes` is the callers' arithmetic over those statistics.
//
// Thread-safety: `statistics` may be called from any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "halyn/core/file_system.hpp"
#include "halyn/core/meminfo.hpp"

namespace halyn_core {

struct VmStatistics {
  std::uint64_t free_pages = 0;
  std::uint64_t speculative_pages = 0;
  std::uint64_t inactive_pages = 0;
  std::uint64_t purgeable_pages = 0;
  long page_size = 0;  // as the system gives it; not always positive
  friend bool operator==(const VmStatistics&, const VmStatistics&) = default;
};

class FreeMemoryProbe {
 public:
  virtual ~FreeMemoryProbe() = default;
  // The statistics as they are now; none when they cannot be read.
  virtual std::optional<VmStatistics> statistics() const = 0;
};

// The probe over a meminfo file (the kernel's by default).
class MeminfoFreeMemoryProbe final : public FreeMemoryProbe {
 public:
  // `page_size` none: the system's.
  explicit MeminfoFreeMemoryProbe(FileSystem& fs = default_file_system(),
                                  std::filesystem::path path = std::filesystem::path(kMemInfoPath),
                                  std::optional<long> page_size = std::nullopt);
  std::optional<VmStatistics> statistics() const override;

 private:
  FileSystem* fs_;
  std::filesystem::path path_;
  long page_size_;
};

// The probe of this host, alive for the whole process.
const FreeMemoryProbe& host_free_memory_probe();

// Whole MB free: ((free - speculative, floored at 0) + inactive + purgeable)
// x the page size (4096 when it is not positive), shifted right by 20 bits;
// a sum or product beyond 64 bits counts as the largest 64-bit value.
std::uint64_t free_megabytes(const VmStatistics& statistics);

}  // namespace halyn_core
