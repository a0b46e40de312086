#include "halyn/inference/backend/local_gguf/worker_pool.hpp"

#include <algorithm>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace halyn_inference::backend::local_gguf {

namespace {

// About 50 microseconds of polling before a thread sleeps: long enough to
// bridge the gap between two loops of one forward pass, short enough not to
// hold a core of a shared machine once the pass is over.
constexpr int kSpinRounds = 400;

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// Waits until `cell` no longer holds `old` and returns what it holds.
template <class T>
T await_change(const std::atomic<T>& cell, T old) {
  for (int i = 0; i < kSpinRounds; ++i) {
    T now = cell.load(std::memory_order_acquire);
    if (now != old) return now;
    cpu_relax();
  }
  for (;;) {
    cell.wait(old, std::memory_order_acquire);
    T now = cell.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

}  // namespace

halyn_core::Result<std::unique_ptr<WorkerPool>, halyn_core::ThreadError> WorkerPool::start(std::size_t threads) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  for (std::size_t i = 1; i < threads; ++i) {
    WorkerPool* self = pool.get();
    auto thread = halyn_core::spawn_named_thread(fmt::format("halyn-gguf-{}", i), [self] { self->work_loop(); });
    if (!thread) return std::unexpected(std::move(thread).error());  // the destructor joins those started
    pool->workers_.push_back(std::move(*thread));
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  stopping_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::run(std::size_t items, std::size_t grain, const Body& body) {
  if (items == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  if (workers_.empty() || items <= grain) {
    body(0, items);
    return;
  }
  body_ = &body;
  items_ = items;
  // A few ranges per thread even out uneven progress; ranges are whole
  // multiples of the grain.
  chunk_ = (std::max(grain, items / (threads() * 4)) + grain - 1) / grain * grain;
  next_.store(0, std::memory_order_relaxed);
  unfinished_.store(static_cast<std::uint32_t>(workers_.size()), std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  take_ranges();
  for (std::uint32_t left = unfinished_.load(std::memory_order_acquire); left != 0;) {
    left = await_change(unfinished_, left);
  }
}

void WorkerPool::take_ranges() {
  for (;;) {
    const std::size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= items_) return;
    (*body_)(begin, std::min(begin + chunk_, items_));
  }
}

void WorkerPool::work_loop() {
  std::uint32_t seen = 0;
  for (;;) {
    seen = await_change(generation_, seen);
    if (stopping_.load(std::memory_order_relaxed)) return;
    take_ranges();
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) unfinished_.notify_one();
  }
}

}  // namespace halyn_inference::backend::local_gguf
