#include "halyn/inference/remote/time_scale.hpp"

#include <algorithm>
#include <atomic>

namespace halyn_inference::remote {
namespace {

std::atomic<std::uint32_t> wait_divisor{1};

}  // namespace

std::chrono::nanoseconds scaled_wait(std::chrono::nanoseconds nominal) {
  return nominal / static_cast<std::int64_t>(wait_divisor.load(std::memory_order_relaxed));
}

ScopedTimeScale::ScopedTimeScale(std::uint32_t divisor)
    : previous_(wait_divisor.exchange(std::max<std::uint32_t>(divisor, 1))) {}

ScopedTimeScale::~ScopedTimeScale() { wait_divisor.store(previous_); }

}  // namespace halyn_inference::remote
