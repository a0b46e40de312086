// The holder of one HalynRuntime's in-process browser session.
//
// Each runtime owns one slot, empty at construction; the browser methods open
// a session in it and `HalynRuntime.close` closes it. No session type exists
// in this build yet, so a slot is always empty and closing it always
// succeeds.
//
// Thread-safety: any number of threads may close the same slot at once.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"

namespace halyn_ffi_common {

enum class BrowserSlotErrc {
  // The browser of the closed session did not shut down: its error text.
  shutdown_failed,
};

constexpr std::string_view error_format(BrowserSlotErrc e) {
  switch (e) {
    case BrowserSlotErrc::shutdown_failed: return "browser shutdown: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(BrowserSlotErrc) { return halyn_core::FailureClass::internal; }

using BrowserSlotError = halyn_core::Error<BrowserSlotErrc>;

class BrowserSessionSlot {
 public:
  // Takes the open session out of the slot, if any, and shuts its browser
  // down; the slot is empty afterwards. Fails only when that shutdown fails.
  boost::asio::awaitable<halyn_core::Result<void, BrowserSlotError>> close();
};

}  // namespace halyn_ffi_common
