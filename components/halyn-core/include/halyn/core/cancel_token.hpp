// A cancellation token: a shared flag that, once raised, stays raised and
// tells whoever registered for it.
//
// Copies share one state, so a task keeps one copy and its owner another.
// A `Registration` runs its callback once, at cancellation, or at once when
// the token is already cancelled; after a registration is destroyed its
// callback never runs again and is not running, so the callback may touch
// objects that the registration's owner destroys right after it. Callbacks
// run on the cancelling thread with the token's lock held: they must be
// short and must not use the same token.
//
// Thread-safety: any thread; `cancel` and registrations may race.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace halyn_core {

class CancelToken {
 public:
  class Registration {
   public:
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    struct State;
    Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

    std::shared_ptr<State> state_;
    std::uint64_t id_;
  };

  CancelToken();

  // Raises the flag and runs the callbacks registered so far; later calls
  // change nothing.
  void cancel() const;
  bool is_cancelled() const;

  // Runs `callback` at cancellation, or before returning when the token is
  // already cancelled.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

 private:
  std::shared_ptr<Registration::State> state_;
};

}  // namespace halyn_core
