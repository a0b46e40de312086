#include "tool_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "halyn/core/env.hpp"
#include "halyn/health/fitbit.hpp"
#include "halyn/health/health.hpp"

namespace halyn_health::detail {

std::string swift_program() {
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = halyn_core::env_value("HALYN_TEST_SWIFT_TOOL"); chosen && !chosen->empty()) return *chosen;
#endif
  return std::string(kProbeProgram);
}

std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal) {
#if defined(HALYN_CHECKING_BUILD)
  if (auto text = halyn_core::env_value("HALYN_TEST_CHILD_DEADLINE_MS")) {
    std::uint64_t ms = 0;
    const char* end = text->data() + text->size();
    auto [at, errc] = std::from_chars(text->data(), end, ms);
    if (!text->empty() && errc == std::errc() && at == end) {
      return std::min(nominal, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                                   std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()))));
    }
  }
#endif
  return nominal;
}

std::string fitbit_origin() {
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = halyn_core::env_value("HALYN_TEST_FITBIT_ORIGIN"); chosen && !chosen->empty()) return *chosen;
#endif
  return std::string(fitbit::kOrigin);
}

}  // namespace halyn_health::detail
