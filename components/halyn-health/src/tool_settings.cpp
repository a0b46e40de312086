#include "tool_settings.hpp"

#include "halyn/core/env.hpp"
#include "halyn/core/process.hpp"
#include "halyn/health/fitbit.hpp"
#include "halyn/health/health.hpp"

namespace halyn_health::detail {

std::string swift_program() {
  return halyn_core::checking_tool_double("HALYN_TEST_SWIFT_TOOL").value_or(std::string(kProbeProgram));
}

std::string fitbit_origin() {
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = halyn_core::env_value("HALYN_TEST_FITBIT_ORIGIN"); chosen && !chosen->empty()) return *chosen;
#endif
  return std::string(fitbit::kOrigin);
}

}  // namespace halyn_health::detail
