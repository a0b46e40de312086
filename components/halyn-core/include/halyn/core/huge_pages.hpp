// A hint for large buffers that are filled once, front to back (a body held
// in memory): back them with huge pages where the kernel offers them, so
// that filling 100 MB costs some fifty page faults instead of 25,000.
//
// `advise_huge_pages` asks it for the whole 2 MiB pages inside the range
// (transparent huge pages, in the kernel's "madvise" mode as in "always");
// the pieces at either end keep ordinary pages. It is a hint: where the
// kernel has no huge pages, or refuses, nothing changes and nothing fails.
// The range must be memory this process owns and keeps mapped.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <cstddef>

namespace halyn_core {

// Ranges below this size are left alone: a huge page would hold more than
// the range itself.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

void advise_huge_pages(void* data, std::size_t size);

}  // namespace halyn_core
