// The calls of one connection that wait for their reply, and the one timer
// that enforces their idle limits.
//
// Each waiting call is found by its request id. Whoever takes a call out of
// the table (its reply, its deadline, the end of the connection, its caller
// giving up) is the only one to finish it, so every call ends exactly once.
// Deadlines are kept in order and one timer is armed for the earliest; a
// progress ping moves a call's deadline without touching the timer. Once the
// table is closed it takes no more calls.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "call_slot.hpp"

namespace halyn_daemon_client::detail {

class PendingCalls : public std::enable_shared_from_this<PendingCalls> {
 public:
  using Clock = std::chrono::steady_clock;

  // The timer runs on `executor`.
  explicit PendingCalls(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  // Registers the waiter of request `id`. With an `idle_limit`, the call
  // times out once that long passes without its reply or a ping. False (and
  // nothing registered) once the table is closed.
  bool add(std::uint64_t id, std::shared_ptr<CallSlot> slot, std::optional<std::chrono::nanoseconds> idle_limit);

  // Finishes the call of `id` with `outcome`; false when no call has that id.
  bool finish(std::uint64_t id, CallOutcome outcome);

  // Starts the idle limit of call `id` afresh.
  void ping(std::uint64_t id);

  // Drops call `id` without finishing it.
  void forget(std::uint64_t id);

  // Closes the table and finishes every call with `closed` and `reason`;
  // answers how many there were (0 when it was closed before).
  std::size_t close(std::string reason);

 private:
  struct Entry {
    std::shared_ptr<CallSlot> slot;
    std::optional<std::chrono::nanoseconds> limit;
    Clock::time_point deadline;
  };
  using Deadline = std::pair<Clock::time_point, std::uint64_t>;

  std::optional<Entry> take_locked(std::uint64_t id);
  void schedule_locked(std::uint64_t id, Entry& entry);
  void arm_locked();
  void sweep();

  std::mutex mutex_;
  bool closed_ = false;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::set<Deadline> deadlines_;
  // Every use of the timer happens under `mutex_`.
  boost::asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_for_;
};

}  // namespace halyn_daemon_client::detail
