// The resident memory of this process, for tests that bound how much a piece
// of work makes it grow. Figures come from /proc/self/status (0 where it
// cannot be read). Sanitizers keep freed memory on purpose: tests check such
// bounds only in builds without them (`kResidentMemoryIsMeaningful`).
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include "halyn/core/sanitizers.hpp"

namespace halyn_testing {

#if HALYN_ADDRESS_SANITIZER || HALYN_THREAD_SANITIZER
inline constexpr bool kResidentMemoryIsMeaningful = false;
#else
inline constexpr bool kResidentMemoryIsMeaningful = true;
#endif

namespace detail {
inline std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}
}  // namespace detail

// Resident now.
inline std::size_t resident_bytes() { return detail::status_bytes("VmRSS"); }

// The most resident since the process started or `restart_peak_resident`.
inline std::size_t peak_resident_bytes() { return detail::status_bytes("VmHWM"); }

// Starts the peak afresh at what is resident now.
inline void restart_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace halyn_testing
