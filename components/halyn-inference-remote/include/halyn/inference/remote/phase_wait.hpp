// The bounded wait of one phase of a remote attempt (sending until the
// response head, reading the body): the phase's operation races a tick
// every 200 ms. At each tick, without a caller deadline
// (`remote::current_remote_deadline`) the phase is cut once it has run its
// budget; with one, the budget does not apply and the phase is cut only
// once the deadline's remaining time is zero. A cut abandons the operation
// (the request or the body read in flight is dropped).
//
// One operation may span several phases (a streamed exchange whose head
// ends the first): the operation moves its `PhaseClock` on to the next
// phase, and the tick reads the phase in force. The tick and the budget pass
// through the test time scale (time_scale.hpp).
//
// Thread-safety: a `PhaseClock` may be moved on by the operation while the
// tick reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "halyn/core/first_of.hpp"
#include "halyn/inference/remote/errors.hpp"

namespace halyn_inference::remote {

inline constexpr std::chrono::milliseconds kPhaseTick{200};

// The phase in force: its name (for the cut's text) and when it began.
class PhaseClock {
 public:
  PhaseClock(std::string_view phase, std::chrono::steady_clock::time_point start) : phase_(phase), start_(start) {}

  void begin(std::string_view phase, std::chrono::steady_clock::time_point start) {
    const std::lock_guard lock(mutex_);
    phase_ = phase;
    start_ = start;
  }
  std::string_view phase() const {
    const std::lock_guard lock(mutex_);
    return phase_;
  }
  std::chrono::steady_clock::time_point start() const {
    const std::lock_guard lock(mutex_);
    return start_;
  }

 private:
  mutable std::mutex mutex_;
  std::string_view phase_;  // a constant text
  std::chrono::steady_clock::time_point start_;
};

// Why and where a phase was cut; `budget_ms` is the caller deadline's budget
// for a `PhaseCut::deadline`.
struct PhaseCutOff {
  PhaseCut cut = PhaseCut::without_deadline;
  std::uint64_t budget_ms = 0;
  std::string_view phase;
};

// Ends with the cut-off when a tick finds the phase in force over its
// budget (nominal; scaled here) or the caller's deadline used up, and with
// none once it is cancelled (the operation won the race): a tick that loses
// ends quietly instead of throwing through the frames of the race.
boost::asio::awaitable<std::optional<PhaseCutOff>> phase_ticks(const PhaseClock& clock,
                                                               std::chrono::nanoseconds budget);

// The operation's result, or where it was cut. `clock` must outlive the wait.
template <class T>
boost::asio::awaitable<std::variant<T, PhaseCutOff>> phase_bounded(boost::asio::awaitable<T> operation,
                                                                   const PhaseClock& clock,
                                                                   std::chrono::nanoseconds budget) {
  auto raced = co_await halyn_core::first_of(std::move(operation), phase_ticks(clock, budget));
  if (raced.index() == 0) co_return std::variant<T, PhaseCutOff>(std::in_place_index<0>, std::move(std::get<0>(raced)));
  // Only a cancellation of the whole wait lets a cancelled tick end first.
  if (!std::get<1>(raced)) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return std::variant<T, PhaseCutOff>(std::in_place_index<1>, *std::get<1>(raced));
}

}  // namespace halyn_inference::remote
