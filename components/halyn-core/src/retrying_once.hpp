// A value built at most once, on first use, where a failed build is not
// remembered: the next caller tries again.
//
// std::call_once would fit, but its exceptional path has been unreliable in
// some standard libraries; a mutex and an atomic pointer are enough here.
#pragma once

#include <atomic>
#include <mutex>

namespace halyn_core {

template <class T>
class RetryingOnce {
 public:
  // Answers the built value, calling `build` (which answers a new T*) when
  // there is none yet. Concurrent callers wait for the one running build;
  // an exception of `build` reaches only the caller that ran it.
  template <class Build>
  T& get(Build&& build) {
    if (T* value = value_.load(std::memory_order_acquire)) return *value;
    std::lock_guard lock(mutex_);
    if (T* value = value_.load(std::memory_order_relaxed)) return *value;
    T* value = build();
    value_.store(value, std::memory_order_release);
    return *value;
  }

  // The value, when it was built.
  T* built() const { return value_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  // Owned but deliberately never freed: the value lives until the process ends.
  std::atomic<T*> value_{nullptr};
};

}  // namespace halyn_core
