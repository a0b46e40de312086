// The notification handler is compiled in from its AppleScript file, byte
// for byte: osascript runs exactly what src/scripts holds.
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/ffi_common/notifications.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace notifications_test {

TEST(NotificationScript, IsItsFileByteForByte) {
  const auto file = std::filesystem::path(HALYN_SOURCE_DIR) / "components" / "halyn-ffi-common" / "src" / "scripts" /
                    "notification.applescript";
  const std::string_view script = halyn_ffi_common::notifications::kNotificationScript;
  EXPECT_EQ(script, halyn_testing::read_file(file));
  EXPECT_TRUE(script.starts_with("on run argv\n\tset notificationTitle to item 1 of argv\n"));
  EXPECT_TRUE(script.ends_with("\tend if\nend run\n"));
}

}  // namespace notifications_test
