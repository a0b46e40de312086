#include "halyn/core/sanitizers.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace sanitizers_test {

// The build's HALYN_SANITIZE, as CMake passed it.
constexpr std::string_view kConfigured = HALYN_CONFIGURED_SANITIZERS;

// The pools that step aside for AddressSanitizer, and the tests that skip
// under a sanitizer, see the sanitizers this build was configured with
// whichever compiler built it.
TEST(Sanitizers, TheMacrosSayWhichSanitizersTheBuildWasConfiguredWith) {
  EXPECT_EQ(HALYN_ADDRESS_SANITIZER == 1, kConfigured.find("address") != std::string_view::npos) << kConfigured;
  EXPECT_EQ(HALYN_THREAD_SANITIZER == 1, kConfigured == "thread") << kConfigured;
}

}  // namespace sanitizers_test
