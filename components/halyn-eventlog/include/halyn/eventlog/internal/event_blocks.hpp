// The allocator of an event log's list of events.
//
// The list is a deque, so that an appended event stays where it is while
// later ones come; an event is more than half of the deque's block, so each
// block holds one event, and each would be an allocation of its own and one
// more free when the log goes.
// Instead the blocks of one event are carved from slabs that the log's
// list owns: a freed block (an evicted event) is kept for the next append,
// and the slabs go back to the system together when the list goes.
//
// What must stay true: a pool belongs to one list and its copies of the
// allocator (the deque rebinds and copies it, and a moved-from list still
// frees through it), so the allocator copies and never moves its pool out;
// only one-element requests of the pool's own type use the slabs, all else
// goes to the system allocator; builds with AddressSanitizer bypass the
// slabs, so that it sees every block's life.
//
// Thread-safety: none; the pool is used under its list's owner, as the list
// itself is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "halyn/core/sanitizers.hpp"

namespace halyn_eventlog::internal {

#if HALYN_ADDRESS_SANITIZER
inline constexpr bool kPoolEventBlocks = false;
#else
inline constexpr bool kPoolEventBlocks = true;
#endif

// Blocks of `bytes` each (aligned as `align`), handed out from slabs that
// grow from kFirstSlabBlocks to kLargestSlabBlocks blocks.
class BlockPool {
 public:
  static constexpr std::size_t kFirstSlabBlocks = 16;
  static constexpr std::size_t kLargestSlabBlocks = 256;

  BlockPool(std::size_t bytes, std::size_t align)
      : bytes_((std::max(bytes, sizeof(FreeBlock)) + align - 1) / align * align), align_(align) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (void* slab : slabs_) ::operator delete(slab, std::align_val_t(align_));
  }

  void* take() {
    if (free_ != nullptr) {
      FreeBlock* block = free_;
      free_ = block->next;
      return block;
    }
    if (left_ == 0) add_slab();
    void* block = next_;
    next_ += bytes_;
    --left_;
    return block;
  }

  void give(void* block) noexcept {
    auto* freed = ::new (block) FreeBlock{free_};
    free_ = freed;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };

  void add_slab() {
    const std::size_t blocks = std::min(kLargestSlabBlocks, kFirstSlabBlocks << std::min<std::size_t>(slabs_.size(), 8));
    slabs_.reserve(slabs_.size() + 1);
    void* slab = ::operator new(blocks * bytes_, std::align_val_t(align_));
    slabs_.push_back(slab);
    next_ = static_cast<std::byte*>(slab);
    left_ = blocks;
  }

  std::size_t bytes_;
  std::size_t align_;
  std::vector<void*> slabs_;
  FreeBlock* free_ = nullptr;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

// A standard allocator whose single `Block` requests come from one shared
// pool. `Block` is the element type of the list the pool serves.
template <class T, class Block>
class BlockAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  template <class U>
  struct rebind {
    using other = BlockAllocator<U, Block>;
  };

  BlockAllocator() : pool_(std::make_shared<BlockPool>(sizeof(Block), alignof(Block))) {}
  BlockAllocator(const BlockAllocator&) = default;
  BlockAllocator& operator=(const BlockAllocator&) = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U, Block>& other) noexcept : pool_(other.pool_) {}  // NOLINT

  T* allocate(std::size_t n) {
    if constexpr (kPoolEventBlocks && std::is_same_v<T, Block>) {
      if (n == 1) return static_cast<T*>(pool_->take());
    }
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if constexpr (kPoolEventBlocks && std::is_same_v<T, Block>) {
      if (n == 1) return pool_->give(p);
    }
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const BlockAllocator& a, const BlockAllocator<U, Block>& b) noexcept {
    return a.pool_ == b.pool_;
  }

 private:
  template <class, class>
  friend class BlockAllocator;
  std::shared_ptr<BlockPool> pool_;
};

}  // namespace halyn_eventlog::internal
