// The settings a checking build may change for tests: the Swift interpreter
// (HALYN_TEST_SWIFT_TOOL) and the Fitbit origin (HALYN_TEST_FITBIT_ORIGIN);
// the bound of child waits is halyn_core::child_deadline. A shipped build
// never reads those variables.
#pragma once

#include <cstddef>
#include <string>

namespace halyn_health::detail {

// What is kept of the probe's outputs; "true" needs four bytes.
inline constexpr std::size_t kProbeOutputCap = 64 * 1024;

// "/usr/bin/swift", or the double.
std::string swift_program();
// fitbit::kOrigin, or the test server's origin.
std::string fitbit_origin();

}  // namespace halyn_health::detail
