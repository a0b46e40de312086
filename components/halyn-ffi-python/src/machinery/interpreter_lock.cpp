#include "machinery/interpreter_lock.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/channel.hpp"
#include "halyn/core/first_of.hpp"
#include "machinery/entry.hpp"

namespace halyn_ffi_python {
namespace {

std::atomic<bool> stopped{false};
// The thread that runs the exit (and then finalizes the interpreter).
std::atomic<std::thread::id> exiting_thread;
std::atomic<std::size_t> inside{0};
// Wakes the exit's wait when the last thread inside leaves; set only while
// the exit waits.
std::mutex left_mutex;
std::optional<halyn_core::Sender<bool>> last_leaver;

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

namespace detail {

// Counted before the checks, so that `stop_python_calls` either sees this
// thread inside or is seen to have stopped (both atomics are sequentially
// consistent).
bool enter_python() {
  inside.fetch_add(1);
  if (python_calls_refused()) {
    leave_python();
    return false;
  }
  return true;
}

bool python_calls_refused() { return stopped.load() || interpreter_finalizing(); }

// Counted before the check, as in enter_python. The exiting thread itself
// keeps taking the lock back: it runs the exit and the finalization.
bool enter_to_retake() {
  inside.fetch_add(1);
  if (stopped.load() && exiting_thread.load() != std::this_thread::get_id()) {
    leave_python();
    return false;
  }
  return true;
}

void leave_python() {
  if (inside.fetch_sub(1) == 1 && stopped.load()) {
    std::lock_guard lock(left_mutex);
    if (last_leaver) last_leaver->send(true);
  }
}

namespace {

// The thread state of a thread that serves Python calls, kept between them:
// building one per call costs an allocation of its frame stack (a mapping of
// its own) and the unmapping when it is freed.
struct KeptThreadState {
  PyThreadState* state = nullptr;

  // At the thread's end. Once exit began the interpreter frees the state
  // with its own, and this thread must not touch it.
  ~KeptThreadState() {
    if (state == nullptr || !enter_python()) return;
    PyEval_RestoreThread(state);
    PyThreadState_Clear(state);
    PyThreadState_DeleteCurrent();
    leave_python();
  }
};

thread_local KeptThreadState kept_state;

}  // namespace

KeptThreadLock::KeptThreadLock() {
  if (kept_state.state == nullptr) {
    kept_state.state = PyThreadState_New(PyInterpreterState_Main());
    // Counted as held once for the thread's life, so that an acquisition
    // nested on this thread (PyGILState_Ensure, pybind11's acquire) finds
    // it and never deletes it when it gives it back.
    kept_state.state->gilstate_counter = 1;
  }
  PyEval_RestoreThread(kept_state.state);
}

KeptThreadLock::~KeptThreadLock() {
  // A thread that Python ends while it waits for the lock during
  // finalization unwinds through here without holding it.
  if (pybind11::detail::get_thread_state_unchecked() == kept_state.state) PyEval_SaveThread();
}

}  // namespace detail

ReleasedInterpreterLock::ReleasedInterpreterLock() : saved_(PyEval_SaveThread()) {}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  if (!detail::enter_to_retake()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  PyEval_RestoreThread(saved_);
  detail::leave_python();
}

namespace {

// Ends when the last thread inside has left, or after `limit`: the receive
// honours the cancellation of the race it lost, so a call that runs on (a
// tool asleep for long) never holds the exit past `limit`.
boost::asio::awaitable<void> calls_left(halyn_core::Receiver<bool> left, std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  co_await halyn_core::first_of(left.receive(), timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
}

}  // namespace

void stop_python_calls(std::chrono::milliseconds limit) {
  auto [sender, receiver] = halyn_core::make_channel<bool>();
  {
    // Under the mutex, so that a thread leaving from now on finds the sender.
    std::lock_guard lock(left_mutex);
    exiting_thread.store(std::this_thread::get_id());
    stopped.store(true);
    if (inside.load() == 0) return;
    last_leaver = std::move(sender);
  }
  run_async(calls_left(std::move(receiver), limit));
  std::lock_guard lock(left_mutex);
  last_leaver.reset();
}

}  // namespace halyn_ffi_python
