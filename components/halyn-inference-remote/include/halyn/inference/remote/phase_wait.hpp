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
// The race runs on the executor of the HTTP client that sends the request
// (its I/O thread): the request, its tick and every cancellation between
// them run one at a time there, as halyn/core/first_of.hpp asks, and a lone
// request crosses no thread but to reach the server. The caller resumes on
// its own executor, or in place on that thread when the client finds it
// free (`HttpClient::resume_caller`). The caller's deadline is read before
// the race, on the caller's task: a task-local value does not travel to the
// client's thread, and the caller, suspended in the phase, cannot change it.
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

#include <exception>
#include <memory>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "halyn/core/first_of.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/remote/errors.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"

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
// budget (nominal; scaled here) or `deadline` used up, and with none once it
// is cancelled (the operation won the race): a tick that loses ends quietly
// instead of throwing through the frames of the race.
boost::asio::awaitable<std::optional<PhaseCutOff>> phase_ticks(const PhaseClock& clock,
                                                               std::chrono::nanoseconds budget,
                                                               std::optional<RemoteDeadline> deadline);

namespace internal {

template <class T>
using PhaseRace = halyn_core::internal::FirstOf<T, std::optional<PhaseCutOff>>;

template <class T>
boost::asio::awaitable<PhaseRace<T>> phase_race(boost::asio::awaitable<T> operation,
                                                boost::asio::awaitable<std::optional<PhaseCutOff>> ticks) {
  using boost::asio::experimental::awaitable_operators::operator||;
  co_return co_await (std::move(operation) || std::move(ticks));
}

// Runs the race on `client.executor()` and resumes the caller through the
// client. A cancellation of the caller reaches the race through a signal
// emitted on that executor only, never on the caller's thread; once the race
// ended, the signal has no handler left and a late emission does nothing.
template <class T>
boost::asio::awaitable<PhaseRace<T>> on_client_executor(const halyn_http::HttpClient& client,
                                                        boost::asio::awaitable<PhaseRace<T>> race) {
  namespace asio = boost::asio;
  auto initiate = [&client, &race](auto handler) {
    auto caller = asio::get_associated_executor(handler);
    auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::any_io_executor executor = client.executor();
    if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
      slot.assign([signal, executor](asio::cancellation_type type) {
        asio::post(executor, [signal, type] { signal->emit(type); });
      });
    }
    asio::co_spawn(executor, std::move(race),
                   asio::bind_cancellation_slot(
                       signal->slot(), [&client, signal, caller, handler = std::move(handler)](
                                           std::exception_ptr error, PhaseRace<T> raced) mutable {
                         signal->slot().clear();
                         client.resume_caller(caller, [handler = std::move(handler), error,
                                                       raced = std::move(raced)]() mutable {
                           std::move(handler)(error, std::move(raced));
                         });
                       }));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, PhaseRace<T>)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace internal

// The operation's result, or where it was cut. `clock` and `client` (which
// sends the operation's request) must outlive the wait.
template <class T>
boost::asio::awaitable<std::variant<T, PhaseCutOff>> phase_bounded(boost::asio::awaitable<T> operation,
                                                                   const PhaseClock& clock,
                                                                   std::chrono::nanoseconds budget,
                                                                   const halyn_http::HttpClient& client) {
  auto raced = co_await internal::on_client_executor<T>(
      client, internal::phase_race(std::move(operation), phase_ticks(clock, budget, current_remote_deadline())));
  if (raced.index() == 0) co_return std::variant<T, PhaseCutOff>(std::in_place_index<0>, std::move(std::get<0>(raced)));
  // Only a cancellation of the whole wait lets a cancelled tick end first.
  if (!std::get<1>(raced)) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return std::variant<T, PhaseCutOff>(std::in_place_index<1>, *std::get<1>(raced));
}

}  // namespace halyn_inference::remote
