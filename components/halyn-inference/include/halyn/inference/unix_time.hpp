// Stored times of the engine's failure memory: whole seconds since the Unix
// epoch on the injected wall clock, 0 when the clock reads before the epoch.
#pragma once

#include <chrono>
#include <cstdint>

#include "halyn/core/clock.hpp"

namespace halyn_inference {

inline std::uint64_t unix_seconds(const halyn_core::WallClock& clock) {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace halyn_inference
