// The error of multi-agent operations; its display text is what Python sees.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_multi {

enum class MultiErrc {
  // One agent could not run or its reply was unusable: agent name, reason.
  agent_failed,
};

constexpr std::string_view error_format(MultiErrc e) {
  switch (e) {
    case MultiErrc::agent_failed: return "agent '{}' failed: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(MultiErrc) { return halyn_core::FailureClass::internal; }

using MultiError = halyn_core::Error<MultiErrc>;

}  // namespace halyn_multi
