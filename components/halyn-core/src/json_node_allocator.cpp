// The per-thread cache of Json's small blocks (node_allocator.hpp).
#include "halyn/core/json/internal/node_allocator.hpp"

namespace halyn_core::json::internal {
namespace {

constexpr bool kCaching = kNodeCacheBytes != 0;

// Blocks are rounded up to a multiple of kGrain; sizes up to kLargest are
// cached, one free list per rounded size.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargest = 512;
constexpr std::size_t kClasses = kLargest / kGrain;

struct FreeBlock {
  FreeBlock* next;
};

// Constant-initialised and trivially destructible, so it stays usable while
// the thread ends, after the release below has run.
struct Cache {
  FreeBlock* heads[kClasses];
  std::size_t bytes;
  bool armed;   // `release` is registered to run at thread exit
  bool closed;  // the thread is ending: blocks go straight back to the system
};
thread_local Cache cache{};

struct Release {
  bool armed = false;
  ~Release() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      for (FreeBlock* b = cache.heads[c]; b != nullptr;) {
        FreeBlock* next = b->next;
        ::operator delete(b);
        b = next;
      }
      cache.heads[c] = nullptr;
    }
    cache.bytes = 0;
    cache.closed = true;
  }
};
thread_local Release release;

}  // namespace

void* allocate_node(std::size_t bytes) {
  if (!kCaching || bytes == 0 || bytes > kLargest) return ::operator new(bytes);
  const std::size_t c = (bytes - 1) / kGrain;
  if (FreeBlock* b = cache.heads[c]) {
    cache.heads[c] = b->next;
    cache.bytes -= (c + 1) * kGrain;
    return b;
  }
  // Every small block has its rounded size, whichever list it lands in later.
  return ::operator new((c + 1) * kGrain);
}

void free_node(void* block, std::size_t bytes) noexcept {
  if (!kCaching || bytes == 0 || bytes > kLargest || cache.closed) {
    ::operator delete(block);
    return;
  }
  const std::size_t c = (bytes - 1) / kGrain;
  const std::size_t size = (c + 1) * kGrain;
  if (cache.bytes + size > kNodeCacheBytes) {
    ::operator delete(block);
    return;
  }
  if (!cache.armed) {
    cache.armed = true;
    release.armed = true;  // constructs it on this thread, which registers its destructor
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = cache.heads[c];
  cache.heads[c] = b;
  cache.bytes += size;
}

std::size_t cached_node_bytes() noexcept { return cache.bytes; }

}  // namespace halyn_core::json::internal
