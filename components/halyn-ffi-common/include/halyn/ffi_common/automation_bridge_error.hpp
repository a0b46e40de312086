// The failures of the automation runners (halyn/automation/) as bridge
// errors, for every bridge that runs them (automation, notifications): a
// RuntimeError with the runner's display text unchanged.
#pragma once

#include <type_traits>

#include "halyn/automation/automation_error.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_automation::AutomationError& e);

}  // namespace halyn_ffi_common
