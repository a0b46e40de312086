#include "halyn/ffi_common/eviction.hpp"

#include <vector>

#include "halyn/memgine/eviction.hpp"

namespace halyn_ffi_common::eviction {

halyn_core::Result<std::string, JsonIoError> plan(std::string_view episodes_json, std::uint64_t budget) {
  HALYN_ASSIGN_OR_RETURN(const auto episodes,
                         from_json<std::vector<halyn_memgine::ContextEpisode>>("episodes", episodes_json));
  return to_json(halyn_memgine::plan_eviction(episodes, budget));
}

}  // namespace halyn_ffi_common::eviction
