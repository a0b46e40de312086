#include "halyn/core/thread.hpp"

#include <pthread.h>

#include <system_error>

namespace halyn_core {

std::string os_thread_name(std::string_view name) {
  // 16 bytes with the terminating NUL.
  constexpr std::size_t kMaxNameBytes = 15;
  return std::string(name.substr(0, kMaxNameBytes));
}

Result<std::thread, ThreadError> spawn_named_thread(std::string_view name, std::move_only_function<void()> body) {
  std::string shown = os_thread_name(name);
  try {
    // Named twice: from inside, so that `body` runs under its name, and from
    // here, so that the name shows once this call returns.
    std::thread thread([shown, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), shown.c_str());
      body();
    });
    pthread_setname_np(thread.native_handle(), shown.c_str());
    return thread;
  } catch (const std::system_error& e) {
    return fail(ThreadErrc::spawn_refused, e.what());
  }
}

}  // namespace halyn_core
