// The keys under which the processes of one machine agree about local
// loads: the state-root key and the allocation id of a worker-held model.
//
// Thread-safety: plain functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halyn_inference::resource_policy {

// "worker:{model}": the allocation of a model a worker holds when the
// offload names none.
std::string worker_process_allocation_id(std::string_view model_id);

// The canonical text of a state directory: absolute, lexically normal, with
// symbolic links resolved where the path exists; two spellings of one
// directory give one key.
std::string normalized_state_root_key(const std::filesystem::path& path);

}  // namespace halyn_inference::resource_policy
