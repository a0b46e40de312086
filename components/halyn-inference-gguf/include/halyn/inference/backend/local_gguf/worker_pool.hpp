// The threads of one loaded model: a fixed set of named workers that split
// a loop over output rows (or heads) with the calling thread.
//
// `run(items, body)` calls `body(begin, end)` over disjoint ranges covering
// [0, items) and returns once every range is done; the caller computes
// ranges too, so a pool of one thread has no worker at all. Ranges are
// handed out by one atomic counter, so a slow or descheduled worker only
// does less of the loop. Workers spin briefly between loops (a forward pass
// runs hundreds of them back to back) and then sleep.
//
// Thread-safety: one `run` at a time (the model is used by one caller at a
// time); the pool's own threads are started by the constructor and joined
// by the destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/thread.hpp"

namespace halyn_inference::backend::local_gguf {

class WorkerPool {
 public:
  using Body = std::function<void(std::size_t begin, std::size_t end)>;

  // `threads` counts the caller: threads - 1 workers are started.
  static halyn_core::Result<std::unique_ptr<WorkerPool>, halyn_core::ThreadError> start(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t threads() const { return workers_.size() + 1; }

  // Splits [0, items) into ranges of whole multiples of `grain` items (the
  // last range may be shorter).
  void run(std::size_t items, std::size_t grain, const Body& body);

 private:
  WorkerPool() = default;
  void work_loop();
  void take_ranges();

  std::vector<std::thread> workers_;
  // Bumped once per loop (and once to stop); workers wait for it to move.
  // 32 bits wide so that waiting on it is a plain futex wait.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // Workers that have not yet finished the current loop; the next loop's
  // fields are written only once it is 0.
  std::atomic<std::uint32_t> unfinished_{0};
  std::atomic<std::size_t> next_{0};
  const Body* body_ = nullptr;
  std::size_t items_ = 0;
  std::size_t chunk_ = 1;
};

}  // namespace halyn_inference::backend::local_gguf
