// The settings a checking build may change for tests: the Swift interpreter
// (HALYN_TEST_SWIFT_TOOL), the bound of child waits
// (HALYN_TEST_CHILD_DEADLINE_MS) and the Fitbit origin
// (HALYN_TEST_FITBIT_ORIGIN). A shipped build never reads those variables.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace halyn_health::detail {

// What is kept of the probe's outputs; "true" needs four bytes.
inline constexpr std::size_t kProbeOutputCap = 64 * 1024;

// "/usr/bin/swift", or the double.
std::string swift_program();
// `nominal`, or the smaller of it and the test bound.
std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal);
// fitbit::kOrigin, or the test server's origin.
std::string fitbit_origin();

}  // namespace halyn_health::detail
