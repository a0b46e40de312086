// The allocator of an event log's deques: its list of events and its
// deferred entries.
//
// Each is a deque, so that an appended entry stays where it is while later
// ones come. An event is more than half of the deque's block, so each block
// holds one event; a deferred entry's block holds a few. Either way each
// block would be an allocation of its own and one more free when the log
// goes, several per action of a run.
// Instead the blocks are carved from slabs that the log's deque owns: a
// freed block (an evicted event, a rendered entry) is kept for the next
// append, and the slabs go back to the system together when the deque goes,
// so a run's log is given back in a few frees.
//
// What must stay true: a pool belongs to one deque and its copies of the
// allocator (the deque rebinds and copies it, and a moved-from deque still
// frees through it), so the allocator copies and never moves its pool out;
// only requests of the pool's own type for exactly `kBlockElements` elements
// use the slabs, all else goes to the system allocator; builds with
// AddressSanitizer bypass the slabs, so that it sees every block's life.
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

// The elements of one block of a deque of `bytes`-sized elements, as the
// standard library's deque asks for them. A deque that asked otherwise would
// only find its blocks served by the system allocator.
constexpr std::size_t deque_block_elements(std::size_t bytes) { return bytes < 512 ? 512 / bytes : 1; }

// A standard allocator whose requests for `kBlockElements` `Block`s at once
// come from one shared pool. `Block` is the element type of the deque the
// pool serves.
template <class T, class Block, std::size_t kBlockElements = 1>
class BlockAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  template <class U>
  struct rebind {
    using other = BlockAllocator<U, Block, kBlockElements>;
  };

  BlockAllocator() : pool_(std::make_shared<BlockPool>(sizeof(Block) * kBlockElements, alignof(Block))) {}
  BlockAllocator(const BlockAllocator&) = default;
  BlockAllocator& operator=(const BlockAllocator&) = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U, Block, kBlockElements>& other) noexcept : pool_(other.pool_) {}  // NOLINT

  T* allocate(std::size_t n) {
    if constexpr (kPoolEventBlocks && std::is_same_v<T, Block>) {
      if (n == kBlockElements) return static_cast<T*>(pool_->take());
    }
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if constexpr (kPoolEventBlocks && std::is_same_v<T, Block>) {
      if (n == kBlockElements) return pool_->give(p);
    }
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const BlockAllocator& a, const BlockAllocator<U, Block, kBlockElements>& b) noexcept {
    return a.pool_ == b.pool_;
  }

 private:
  template <class, class, std::size_t>
  friend class BlockAllocator;
  std::shared_ptr<BlockPool> pool_;
};

}  // namespace halyn_eventlog::internal
