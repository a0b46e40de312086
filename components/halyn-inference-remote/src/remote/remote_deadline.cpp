#include "halyn/inference/remote/remote_deadline.hpp"

#include <algorithm>

namespace halyn_inference::remote {

std::chrono::nanoseconds RemoteDeadline::remaining() const {
  const auto now = halyn_core::steady_clock_source().now();
  if (now >= deadline) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
}

std::optional<RemoteDeadline> current_remote_deadline() { return kRemoteDeadline.current(); }

RemoteDeadline remote_deadline_from_now(std::chrono::milliseconds budget) {
  const auto ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(budget.count(), 0));
  return RemoteDeadline{ms, halyn_core::steady_clock_source().now() + halyn_core::milliseconds_wait(ms)};
}

}  // namespace halyn_inference::remote
