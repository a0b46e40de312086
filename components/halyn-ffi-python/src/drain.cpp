#include "drain.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "halyn/core/log.hpp"
#include "bridge_errors.hpp"
#include "log_target.hpp"

namespace halyn_ffi_python {

std::string os_thread_name(std::string_view name) {
  // Linux keeps 16 bytes with the terminating NUL.
  constexpr std::size_t MAX_NAME_BYTES = 15;
  return std::string(name.substr(0, MAX_NAME_BYTES));
}

void spawn_drain_thread(std::string name, std::move_only_function<void()> body) {
  try {
    std::thread thread(std::move(body));
    // Named before this call returns, so the name is visible at once.
    pthread_setname_np(thread.native_handle(), os_thread_name(name).c_str());
    thread.detach();
  } catch (const std::system_error& e) {
    halyn_core::log::error(LOG_TARGET, bridge_text(BridgeErrc::drain_spawn_failed, name, e.what()));
  }
}

}  // namespace halyn_ffi_python
