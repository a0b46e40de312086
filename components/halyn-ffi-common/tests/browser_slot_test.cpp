// The runtime's browser slot: one launch for concurrent first callers, one
// shutdown for repeated closes, and an empty slot after a failed launch.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "halyn/browser/script/session.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/browser_slot.hpp"
#include "halyn/testing/recording_browser_backend.hpp"

namespace browser_slot_test {

namespace asio = boost::asio;
using halyn_browser::BrowserErrc;
using halyn_browser::BrowserResult;
using halyn_browser::script::BrowserSession;

// No script of these tests names a stored bundle.
const halyn_browser::script::SecretReader no_secrets = [](const std::optional<std::string>&, std::string_view key)
    -> halyn_core::Result<halyn_core::SecretText, halyn_browser::script::ScriptError> {
  return halyn_core::fail(halyn_browser::script::ScriptErrc::session_ref, std::string(key));
};

TEST(BrowserSessionSlot, LaunchesOnceAndClosesOnce) {
  halyn_ffi_common::BrowserSessionSlot slot;
  EXPECT_EQ(halyn_core::block_on(slot.close()), false);
  auto backend = std::make_shared<halyn_testing::RecordingBrowserBackend>();
  int launches = 0;
  auto launch = [&]() -> asio::awaitable<BrowserResult<std::shared_ptr<BrowserSession>>> {
    ++launches;
    co_return std::make_shared<BrowserSession>(backend, 800, 600, no_secrets);
  };
  auto first = halyn_core::block_on(slot.get_or_launch(launch));
  auto second = halyn_core::block_on(slot.get_or_launch(launch));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(launches, 1);
  first->reset();
  second->reset();
  EXPECT_EQ(halyn_core::block_on(slot.close()), true);
  EXPECT_EQ(halyn_core::block_on(slot.close()), false);
  EXPECT_EQ(backend->shutdowns, 1);

  auto refused = halyn_core::block_on(slot.get_or_launch(
      []() -> asio::awaitable<BrowserResult<std::shared_ptr<BrowserSession>>> {
        co_return halyn_core::fail(BrowserErrc::browser_not_available, "Failed to launch Chrome: no");
      }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "launch chrome: Browser not available: Failed to launch Chrome: no");
  EXPECT_EQ(halyn_core::block_on(slot.close()), false) << "a failed launch leaves the slot empty";
}

}  // namespace browser_slot_test
