// A process-wide slot for an interface the host registers.
//
// The host (the embedding application) may register one implementation of
// an interface this system only calls; registering again replaces it, and
// clearing leaves none. A caller that read the slot keeps the implementation
// it got alive for as long as it holds it, even if the host replaces it
// meanwhile.
//
// Thread-safety: every member may be called from any thread at once.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace halyn_core {

template <class Interface>
class HostSlot {
 public:
  void set(std::shared_ptr<Interface> registered) {
    std::lock_guard lock(mutex_);
    registered_ = std::move(registered);
  }
  std::shared_ptr<Interface> get() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Interface> registered_;
};

}  // namespace halyn_core
