#include "halyn/permissions/platform.hpp"

namespace halyn_permissions::platform {

bool accessibility_trusted() { return false; }

bool screen_capture_preflighted() { return false; }

std::int32_t automation_permission(std::string_view) { return kNoAnswer; }

}  // namespace halyn_permissions::platform
