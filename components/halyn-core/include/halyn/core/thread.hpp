// Named threads: the one way the components start a thread of their own.
//
// Linux keeps at most 15 bytes of a thread's name (what ps, top and
// /proc/<pid>/task/*/comm show); a longer name is cut to its first 15 bytes
// here and nowhere else. The name is set before `spawn_named_thread` returns,
// so it is visible at once.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "halyn/core/error.hpp"

namespace halyn_core {

enum class ThreadErrc { spawn_refused };

constexpr std::string_view error_format(ThreadErrc e) {
  switch (e) {
    case ThreadErrc::spawn_refused: return "{}";  // the system's reason
  }
  return "";
}

constexpr FailureClass failure_class(ThreadErrc) { return FailureClass::resource_exhausted; }

using ThreadError = Error<ThreadErrc>;

// The name Linux shows for a thread called `name`.
std::string os_thread_name(std::string_view name);

// Starts a thread named `name` that runs `body`; the caller owns it (joins or
// detaches it). When the system refuses the thread, fails with its reason and
// drops `body` (and whatever it owns) on the calling thread.
Result<std::thread, ThreadError> spawn_named_thread(std::string_view name, std::move_only_function<void()> body);

}  // namespace halyn_core
