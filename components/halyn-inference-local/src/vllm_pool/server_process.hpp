// What the pool needs of a server process besides the process layer: the
// name of its log file and a free loopback port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "halyn/core/fs.hpp"
#include "halyn/core/process.hpp"

namespace halyn_inference::vllm_pool::detail {

// "vllm-mlx-<id>.log", where in <id> every byte outside [A-Za-z0-9._-]
// becomes "_" and a leading "." becomes "_": whatever the model id, the
// name is one plain file name inside the logs directory.
std::string server_log_file_name(std::string_view model_id);

// A port of 127.0.0.1 that nothing listened on a moment ago (bound to port
// 0 and closed again), for the server to take.
halyn_core::FsResult<std::uint16_t> free_loopback_port();

}  // namespace halyn_inference::vllm_pool::detail
