// The test time scale of the remote client: its back-off sleeps, phase
// budgets and deadline ticks pass through `scaled_wait`, which tests may
// divide (1000 runs each second as a millisecond). Texts and the retry
// observer's `delay_ms` keep the nominal figures; only the waits shrink.
//
// Thread-safety: any thread; the divisor is one process-wide atomic.
#pragma once

#include <chrono>
#include <cstdint>

namespace halyn_inference::remote {

// `nominal` divided by the divisor in force (1 outside tests).
std::chrono::nanoseconds scaled_wait(std::chrono::nanoseconds nominal);

// Tests only: sets the divisor for its own lifetime, then puts back the one
// before it. Not for use while remote requests of other tests run.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(std::uint32_t divisor);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  std::uint32_t previous_;
};

}  // namespace halyn_inference::remote
