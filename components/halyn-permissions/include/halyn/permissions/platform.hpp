// The operating system's non-prompting permission answers, one function
// each. On macOS they are AXIsProcessTrusted, CGPreflightScreenCaptureAccess
// and AEDeterminePermissionToAutomateTarget (askUserIfNeeded false) over a
// bundle-id descriptor; this build has none of those frameworks, and its
// answers are the ones of a process that was never trusted: false, false,
// and an Apple Events result that is neither granted nor refused.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace halyn_permissions::platform {

// The Apple Events results the automation check tells apart.
inline constexpr std::int32_t kNoErr = 0;
inline constexpr std::int32_t kEventNotPermitted = -1743;
// What this build answers for any target: not a result the check maps.
inline constexpr std::int32_t kNoAnswer = -1;

bool accessibility_trusted();
bool screen_capture_preflighted();
// The result of asking whether this process may send any Apple Event to the
// application `bundle_id` (never prompting).
std::int32_t automation_permission(std::string_view bundle_id);

}  // namespace halyn_permissions::platform
