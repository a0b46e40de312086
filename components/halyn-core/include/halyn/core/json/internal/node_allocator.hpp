// The allocator of the containers inside a Json value (its arrays, objects
// and the string objects that values point to), of JsonMap's nodes and
// bucket arrays and of StringList's arrays (json_codec.hpp).
//
// A document read from text is thousands of small blocks, mostly freed
// together when the value goes. Each thread keeps the small blocks it frees,
// by size, and hands them out again before asking the system allocator;
// this spares the system allocator the churn that made it the larger part of
// a parse.
//
// What must stay true: a thread's cache never holds more than
// kNodeCacheBytes; it is given back to the system when the thread ends;
// every block is a plain system allocation, so a value built on one thread
// may be freed on any other. Builds with AddressSanitizer bypass the cache,
// so that it sees every block's life.
//
// Thread-safety: each thread uses only its own cache.
#pragma once

#include <cstddef>
#include <new>

#include "halyn/core/sanitizers.hpp"

namespace halyn_core::json::internal {

// The most a thread keeps for reuse.
#if HALYN_ADDRESS_SANITIZER
inline constexpr std::size_t kNodeCacheBytes = 0;
#else
inline constexpr std::size_t kNodeCacheBytes = std::size_t{4} << 20;
#endif

// Blocks are rounded up to a multiple of kNodeGrain; sizes up to
// kLargestNode are cached, one free list per rounded size.
inline constexpr std::size_t kNodeGrain = 16;
inline constexpr std::size_t kLargestNode = 512;

// The free list of a cached size (1 to kLargestNode bytes), and the size
// every block of that list has.
constexpr std::size_t node_class(std::size_t bytes) { return (bytes - 1) / kNodeGrain; }
constexpr std::size_t class_bytes(std::size_t c) { return (c + 1) * kNodeGrain; }

struct FreeNode {
  FreeNode* next;
};

// The calling thread's cache. Constant-initialised and trivially
// destructible, so it stays usable while the thread ends, after its blocks
// were given back.
struct NodeCache {
  FreeNode* heads[kLargestNode / kNodeGrain];
  std::size_t bytes;
  // Blocks are kept only while open: from the first one freed, which
  // registers the release at thread exit, until that release has run.
  bool open;
  bool closed;
};
extern constinit thread_local NodeCache node_cache;

// What the inline calls below leave to the system allocator, or to the
// first free on a thread.
void* allocate_node_uncached(std::size_t bytes);
void free_node_uncached(void* block, std::size_t bytes) noexcept;

// `bytes` of storage aligned for any fundamental type; blocks above a few
// hundred bytes go to the system allocator directly. Inline: a document's
// every node passes here, and the size is mostly known where it is called.
inline void* allocate_node(std::size_t bytes) {
  if (kNodeCacheBytes != 0 && bytes - 1 < kLargestNode) {
    const std::size_t c = node_class(bytes);
    if (FreeNode* b = node_cache.heads[c]) {
      node_cache.heads[c] = b->next;
      node_cache.bytes -= class_bytes(c);
      return b;
    }
  }
  return allocate_node_uncached(bytes);
}

// Gives back a block from allocate_node(bytes), on any thread.
inline void free_node(void* block, std::size_t bytes) noexcept {
  if (kNodeCacheBytes != 0 && bytes - 1 < kLargestNode && node_cache.open) {
    const std::size_t c = node_class(bytes);
    const std::size_t size = class_bytes(c);
    if (node_cache.bytes + size <= kNodeCacheBytes) {
      auto* b = static_cast<FreeNode*>(block);
      b->next = node_cache.heads[c];
      node_cache.heads[c] = b;
      node_cache.bytes += size;
      return;
    }
  }
  free_node_uncached(block, bytes);
}

// What the calling thread's cache holds now.
std::size_t cached_node_bytes() noexcept;

template <class T>
struct NodeAllocator {
  using value_type = T;

  NodeAllocator() noexcept = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor): rebinding converts

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_node(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_node(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const NodeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace halyn_core::json::internal
