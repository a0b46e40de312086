// The holder of one HalynRuntime's in-process browser session.
//
// Each runtime owns one slot, empty at construction. `get_or_launch` gives
// the session, launching Chromium first when the slot is empty; the slot's
// lock is held for the whole launch, so concurrent first callers launch one
// browser and then share it, and the options of later calls are ignored
// while a session lives. A failed launch leaves the slot empty. `close`
// (also run by `HalynRuntime.close`) takes the session out and shuts its
// browser down once; a script still running keeps its own reference, and
// its later operations fail with the backend's errors.
//
// Thread-safety: any number of threads may use the same slot at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/chromium.hpp"
#include "halyn/browser/script/session.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"

namespace halyn_ffi_common {

// What the slot's sessions read stored session bundles with: the secret
// store of this runtime (secrets::read_raw over the system's stores), any
// non-reserved entry; a failure is the script's session_ref error.
halyn_browser::script::SecretReader session_secret_reader();

enum class BrowserSlotErrc {
  // The browser of the closed session did not shut down: its error text.
  shutdown_failed,
  // Chromium could not be launched: the BrowserError text.
  launch_failed,
};

constexpr std::string_view error_format(BrowserSlotErrc e) {
  switch (e) {
    case BrowserSlotErrc::shutdown_failed: return "browser shutdown: {}";
    case BrowserSlotErrc::launch_failed: return "launch chrome: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(BrowserSlotErrc e) {
  return e == BrowserSlotErrc::launch_failed ? halyn_core::FailureClass::unavailable
                                             : halyn_core::FailureClass::internal;
}

using BrowserSlotError = halyn_core::Error<BrowserSlotErrc>;

class BrowserSessionSlot {
 public:
  using Session = std::shared_ptr<halyn_browser::script::BrowserSession>;
  // Starts a session for `get_or_launch`; tests pass their own.
  using Launcher = std::function<boost::asio::awaitable<halyn_browser::BrowserResult<Session>>()>;

  // Launches Chromium with `options` and `tuning` when the slot is empty.
  boost::asio::awaitable<halyn_core::Result<Session, BrowserSlotError>> get_or_launch(
      halyn_browser::LaunchOptions options, halyn_browser::LaunchTuning tuning = {});
  boost::asio::awaitable<halyn_core::Result<Session, BrowserSlotError>> get_or_launch(const Launcher& launch);

  // True when the slot held a session (now taken out and shut down), false
  // when it was empty. Fails only when that shutdown fails; the slot is
  // empty afterwards either way.
  boost::asio::awaitable<halyn_core::Result<bool, BrowserSlotError>> close();

 private:
  halyn_core::AsyncMutex lock_;
  Session session_;
};

}  // namespace halyn_ffi_common
