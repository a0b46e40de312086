// The per-thread cache of Json's small blocks (node_allocator.hpp): what
// its inline calls leave to the system allocator, and the release at thread
// exit.
#include "halyn/core/json/internal/node_allocator.hpp"

namespace halyn_core::json::internal {

constinit thread_local NodeCache node_cache{};

namespace {

constexpr bool kCaching = kNodeCacheBytes != 0;
constexpr std::size_t kClasses = kLargestNode / kNodeGrain;

struct Release {
  bool armed = false;
  ~Release() {
    node_cache.open = false;
    node_cache.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      for (FreeNode* b = node_cache.heads[c]; b != nullptr;) {
        FreeNode* next = b->next;
        ::operator delete(b);
        b = next;
      }
      node_cache.heads[c] = nullptr;
    }
    node_cache.bytes = 0;
  }
};
thread_local Release release;

}  // namespace

void* allocate_node_uncached(std::size_t bytes) {
  if (!kCaching || bytes == 0 || bytes > kLargestNode) return ::operator new(bytes);
  // Every small block has its rounded size, whichever list it lands in later.
  return ::operator new(class_bytes(node_class(bytes)));
}

void free_node_uncached(void* block, std::size_t bytes) noexcept {
  if (kCaching && bytes != 0 && bytes <= kLargestNode && !node_cache.open && !node_cache.closed) {
    node_cache.open = true;
    release.armed = true;  // constructs it on this thread, which registers its destructor
    free_node(block, bytes);
    return;
  }
  ::operator delete(block);
}

std::size_t cached_node_bytes() noexcept { return node_cache.bytes; }

}  // namespace halyn_core::json::internal
