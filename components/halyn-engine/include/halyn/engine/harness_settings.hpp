// The settings of the tool harness that the executor's retry loop reads.
//
// A runtime without settings lets every action retry as often as it asks
// and waits 100 ms, doubling, between attempts.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <limits>

namespace halyn_engine::executor {

struct HarnessConfig {
  // A cap on every action's retries.
  std::uint32_t max_retries = std::numeric_limits<std::uint32_t>::max();
  // The back-off base in milliseconds; 0 means the default of 100.
  std::uint64_t retry_backoff_ms = 0;
};

}  // namespace halyn_engine::executor
