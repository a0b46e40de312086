// The span of the remote call that runs on the current task: opened around
// one call's execution, read where the execution learns what the span must
// still record (the provider, once the authority is resolved).
#pragma once

#include "halyn/core/log.hpp"
#include "halyn/core/task_local.hpp"

namespace halyn_inference::remote::detail {

inline constexpr halyn_core::TaskLocal<halyn_core::log::Span> kRemoteCallSpan;

inline constexpr std::string_view kRemoteCallSpanName = "inference.remote_call";

}  // namespace halyn_inference::remote::detail
