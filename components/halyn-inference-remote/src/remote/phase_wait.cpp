#include "halyn/inference/remote/phase_wait.hpp"

#include <boost/asio/this_coro.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"
#include "halyn/inference/remote/time_scale.hpp"

namespace halyn_inference::remote {

boost::asio::awaitable<std::optional<PhaseCutOff>> phase_ticks(const PhaseClock& clock,
                                                               std::chrono::nanoseconds budget,
                                                               std::optional<RemoteDeadline> deadline) {
  halyn_core::MonotonicClock& steady = halyn_core::steady_clock_source();
  for (;;) {
    // The clock's sleep ends quietly when cancelled; waiting again would throw.
    co_await steady.sleep_for(scaled_wait(kPhaseTick));
    if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
      co_return std::nullopt;
    }
    if (deadline) {
      if (deadline->remaining() == std::chrono::nanoseconds::zero()) {
        co_return PhaseCutOff{PhaseCut::deadline, deadline->budget_ms, clock.phase()};
      }
      continue;
    }
    if (steady.now() - clock.start() >= scaled_wait(budget)) {
      co_return PhaseCutOff{PhaseCut::without_deadline, 0, clock.phase()};
    }
  }
}

}  // namespace halyn_inference::remote
