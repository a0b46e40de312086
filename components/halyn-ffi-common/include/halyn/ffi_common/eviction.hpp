// The bridge of context eviction planning: an episode list in, the plan out.
//
// "episodes" is a JSON array of `ContextEpisode` (objects or arrays, see
// halyn/memgine/eviction.hpp); a text that does not read as one fails with
// "invalid episodes JSON: {reader's message}" and nothing is planned. The
// plan is written compactly, its members in the order `evicted`,
// `retained_tokens`, `pinned_tokens`, `within_budget`.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "halyn/ffi_common/json_io.hpp"

namespace halyn_ffi_common::eviction {

halyn_core::Result<std::string, JsonIoError> plan(std::string_view episodes_json, std::uint64_t budget);

}  // namespace halyn_ffi_common::eviction
