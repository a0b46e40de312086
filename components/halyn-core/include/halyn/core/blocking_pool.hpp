// The size of the runtime's blocking pool (see runtime.hpp), for code that
// bounds its own share of it.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <cstddef>

namespace halyn_core::detail {

// Threads the blocking pool grows to at most; jobs beyond them queue.
std::size_t blocking_thread_limit();

}  // namespace halyn_core::detail
