// The bridge of the skill trust gate: a skill's provenance as JSON and a
// requested tier in, the deployment decision as JSON or one error line out.
// The provenance is checked first, then the tier. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "halyn/ffi_common/policy_bridge_error.hpp"

namespace halyn_ffi_common::skill_trust {

// The deployment decision for a skill with `provenance_json` asking for
// `requested_tier`.
PolicyBridgeResult<std::string> gate(std::string_view provenance_json, std::string_view requested_tier);


}  // namespace halyn_ffi_common::skill_trust
