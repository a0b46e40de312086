// One attempt of one action, as dispatch runs it.
//
// An attempt shares the runtime's services block, so an attempt abandoned at
// its deadline may run on to its end after the retry loop, the action and
// even the runtime have gone. Once abandoned it makes no further effect:
// every effect passes through its `EffectGate`, and a state write is either
// made before the abandonment or never.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "run_path.hpp"

namespace halyn_engine::executor::detail {

using halyn_core::json::Json;
// What an attempt answers. The output of a runner that has text stays text
// up to the retry loop, which reads it once for the result; a route that
// needs the value on the way (the result cache, state changes) reads it
// there.
using Answer = halyn_core::Result<ToolOutput, ToolFailure>;

class EffectGate {
 public:
  // Runs `effect` unless the attempt was abandoned; answers whether it ran.
  template <class F>
  bool run(F&& effect) {
    std::lock_guard lock(mutex_);
    if (abandoned_.load(std::memory_order_relaxed)) return false;
    effect();
    return true;
  }
  // Read without the mutex: only the attempt's own task asks, between its
  // effects and several times a dispatch, so there is no effect to wait for.
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  // Waits for an effect under way, then shuts the gate.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_.store(true, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> abandoned_{false};
};

struct Attempt {
  // The runtime's, as it is when the attempt reads a service: one set after
  // the attempt was made is seen by it.
  std::shared_ptr<const RuntimeServices> services;

  // Shared by every attempt of the action (lent by the run when it has no
  // deadline: see the run path's idioms); it is read, never changed.
  std::shared_ptr<const halyn_ir::Action> action;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant;
  std::uint32_t number = 1;
  EffectGate gate;
  // Set when the attempt answers a failure because the tool's output broke
  // canonical JSON after it acted; read by the retry loop once the answer
  // has come (never for an abandoned attempt).
  bool output_not_canonical = false;
};

std::shared_ptr<Attempt> make_attempt(const Runtime& runtime, std::shared_ptr<const halyn_ir::Action> action,
                                      std::optional<std::string> session_id, const std::optional<CallerContext>& caller,
                                      std::uint32_t number);

// The answer of an attempt that was abandoned; nobody reads it.
ToolFailure abandoned_failure(const Attempt& attempt);

boost::asio::awaitable<Answer> run_dispatch(std::shared_ptr<Attempt> attempt);

// The host route of a one-shot call and the detached start, after the
// cache lookup and the rate-limit token. Each makes what it needs of the
// action's parameters itself.
boost::asio::awaitable<Answer> host_route(std::shared_ptr<Attempt> attempt);
boost::asio::awaitable<Answer> detached_start(std::shared_ptr<Attempt> attempt);

}  // namespace halyn_engine::executor::detail
