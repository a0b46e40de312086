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

namespace halyn_core::json::internal {

// The most a thread keeps for reuse.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kNodeCacheBytes = 0;
#else
inline constexpr std::size_t kNodeCacheBytes = std::size_t{4} << 20;
#endif

// `bytes` of storage aligned for any fundamental type; blocks above a few
// hundred bytes go to the system allocator directly.
void* allocate_node(std::size_t bytes);
// Gives back a block from allocate_node(bytes), on any thread.
void free_node(void* block, std::size_t bytes) noexcept;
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
