#include "halyn/ffi_common/browser_slot.hpp"

#include <utility>

#include "halyn/ffi_common/secret_access.hpp"

namespace halyn_ffi_common {

namespace asio = boost::asio;
using halyn_core::fail;

halyn_browser::script::SecretReader session_secret_reader() {
  using halyn_browser::script::ScriptErrc;
  return [](const std::optional<std::string>& service,
            std::string_view key) -> halyn_core::Result<halyn_core::SecretText, halyn_browser::script::ScriptError> {
    auto stored = secrets::read_raw(service, key);
    if (!stored) {
      return std::unexpected(
          halyn_core::make_error(ScriptErrc::session_ref, stored.error().message).keep_cause(stored.error()));
    }
    return std::move(*stored);
  };
}

asio::awaitable<halyn_core::Result<BrowserSessionSlot::Session, BrowserSlotError>> BrowserSessionSlot::get_or_launch(
    halyn_browser::LaunchOptions options, halyn_browser::LaunchTuning tuning) {
  co_return co_await get_or_launch([&options, &tuning] {
    return halyn_browser::script::BrowserSession::launch_with_options(
        std::move(options), session_secret_reader(), std::move(tuning));
  });
}

asio::awaitable<halyn_core::Result<BrowserSessionSlot::Session, BrowserSlotError>> BrowserSessionSlot::get_or_launch(
    const Launcher& launch) {
  // Held across the launch: concurrent first callers wait for this one.
  auto guard = co_await lock_.lock();
  if (session_) co_return session_;
  auto launched = co_await launch();
  if (!launched) co_return fail(BrowserSlotErrc::launch_failed, launched.error().message);
  session_ = std::move(*launched);
  co_return session_;
}

asio::awaitable<halyn_core::Result<bool, BrowserSlotError>> BrowserSessionSlot::close() {
  Session session;
  {
    auto guard = co_await lock_.lock();
    session = std::exchange(session_, nullptr);
  }
  if (!session) co_return false;
  // Only the first close of a session shuts it down; the backend's shutdown
  // reports no failure of its own.
  if (session->mark_closed()) co_await session->backend().shutdown();
  co_return true;
}

}  // namespace halyn_ffi_common
