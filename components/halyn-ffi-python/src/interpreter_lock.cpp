#include "interpreter_lock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace halyn_ffi_python {
namespace {

std::atomic<bool> stopped{false};
std::atomic<std::size_t> inside{0};
// Wakes the exit's wait when the last thread inside leaves.
std::mutex left_mutex;
std::condition_variable left;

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
  if (stopped.load() || interpreter_finalizing()) {
    leave_python();
    return false;
  }
  return true;
}

void leave_python() {
  if (inside.fetch_sub(1) == 1 && stopped.load()) {
    std::lock_guard lock(left_mutex);
    left.notify_all();
  }
}

}  // namespace detail

void stop_python_calls(std::chrono::milliseconds limit) {
  stopped.store(true);
  pybind11::gil_scoped_release released;
  std::unique_lock lock(left_mutex);
  left.wait_for(lock, limit, [] { return inside.load() == 0; });
}

}  // namespace halyn_ffi_python
