#include "machinery/drain.hpp"

#include <mutex>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/core/thread.hpp"
#include "machinery/errors.hpp"
#include "machinery/log_target.hpp"

namespace halyn_ffi_python {
namespace {

// The queues of the drains alive, for `stop_drains`.
struct DrainRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<detail::DrainQueue>> queues;

  void add(const std::shared_ptr<detail::DrainQueue>& queue) {
    std::lock_guard lock(mutex);
    std::erase_if(queues, [](const auto& q) { return q.expired(); });
    queues.push_back(queue);
  }

  std::vector<std::shared_ptr<detail::DrainQueue>> alive() {
    std::vector<std::shared_ptr<detail::DrainQueue>> found;
    std::lock_guard lock(mutex);
    for (const auto& q : queues) {
      if (auto queue = q.lock()) found.push_back(std::move(queue));
    }
    return found;
  }
};

DrainRegistry& registry() {
  static DrainRegistry drains;
  return drains;
}

}  // namespace

namespace detail {

void spawn_drain_thread(const std::string& name, const std::shared_ptr<DrainQueue>& queue,
                        std::move_only_function<void()> body) {
  auto thread = halyn_core::spawn_named_thread(name, std::move(body));
  if (!thread) {
    halyn_core::log::error(kLogTarget, ffi_text(FfiErrc::drain_spawn_failed, name, thread.error().message));
    queue->close();
    return;
  }
  registry().add(queue);
  // Owned through its queue: closing it ends the thread, which needs no join
  // (its owner may be dropped with the interpreter lock held, or on the
  // thread itself).
  thread->detach();
}

}  // namespace detail

DrainThread::~DrainThread() {
  if (queue_) queue_->close();
}

void stop_drains() {
  for (const auto& queue : registry().alive()) queue->close();
}

}  // namespace halyn_ffi_python
