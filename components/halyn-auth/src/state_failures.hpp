// The two failures most state operations build, shared by their sources.
#pragma once

#include <string>
#include <string_view>

#include "halyn/auth/state.hpp"

namespace halyn_auth::state::detail {

inline std::unexpected<AuthStateError> invalid_state(std::string_view text) {
  return halyn_core::fail(AuthStateErrc::invalid_state, text);
}

inline std::unexpected<AuthStateError> storage_failure(std::string_view text) {
  return halyn_core::fail(AuthStateErrc::storage, text);
}

}  // namespace halyn_auth::state::detail
