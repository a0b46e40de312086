#include "halyn/core/runtime_io_thread.hpp"

#include <utility>
#include <vector>

#include "halyn/core/thread.hpp"
#include "task_failures.hpp"

namespace halyn_core {
namespace {

// Every IoThread, for `stop_runtime`. Never destroyed: threads may leave
// during the process's exit.
struct IoThreadRegistry {
  std::mutex mutex;
  bool stopped = false;                       // under `mutex`
  std::vector<std::weak_ptr<IoThread>> all;   // under `mutex`
  std::size_t running = 0;                    // under `mutex`: threads not yet left
  std::condition_variable left;
};

IoThreadRegistry& io_thread_registry() {
  static IoThreadRegistry* registry = new IoThreadRegistry;
  return *registry;
}

}  // namespace

bool runs_on_any_runtime_thread(const boost::asio::any_io_executor& executor) {
  const boost::asio::any_io_executor* at = &executor;
  while (const auto* scoped = at->target<detail::TaskLocalExecutor>()) at = &scoped->inner();
  const auto* workers = at->target<boost::asio::io_context::executor_type>();
  if (workers == nullptr) return false;
  const boost::asio::any_io_executor runtime_executor = runtime().executor();
  const auto* own = runtime_executor.target<boost::asio::io_context::executor_type>();
  return own != nullptr && &workers->context() == &own->context();
}

namespace detail {
bool runs_at_once_here(const boost::asio::any_io_executor& inner) {
  return driving_runtime() && runs_on_any_runtime_thread(inner);
}
}  // namespace detail

Result<std::shared_ptr<IoThread>, RuntimeError> IoThread::start(std::string_view name) {
  IoThreadRegistry& all = io_thread_registry();
  std::lock_guard lock(all.mutex);
  if (all.stopped) return fail(RuntimeErrc::stopped);
  std::shared_ptr<IoThread> thread(new IoThread);
  thread->keep_.emplace(thread->io_.get_executor());
  {
    // Held until the thread and its id are stored: the thread waits for it.
    std::lock_guard own(thread->mutex_);
    auto spawned = spawn_named_thread(name, [self = thread] { self->run(); });
    if (!spawned) return fail(RuntimeErrc::unavailable, spawned.error().message);
    thread->thread_ = std::move(*spawned);
    thread->id_ = thread->thread_.get_id();
  }
  std::erase_if(all.all, [](const std::weak_ptr<IoThread>& t) { return t.expired(); });
  all.all.push_back(thread);
  ++all.running;
  return thread;
}

// The thread holds its IoThread while it runs: the last holder is never
// destroyed while the thread is inside the context.
IoThread::~IoThread() {
  if (!thread_.joinable()) return;
  if (runs_here()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void IoThread::release() {
  std::lock_guard lock(mutex_);
  keep_.reset();
}

bool IoThread::wait_ended(std::chrono::milliseconds limit) {
  if (runs_here()) return false;
  std::unique_lock lock(mutex_);
  return left_.wait_for(lock, limit, [this] { return ended_; });
}

bool IoThread::join(std::chrono::milliseconds limit) {
  if (!wait_ended(limit)) return false;
  join_if_left();
  return true;
}

void IoThread::join_if_left() {
  // Under `mutex_`, so that the owner and `stop_runtime` never join at once;
  // a thread that has left takes `mutex_` no more. The caller holds the
  // IoThread, so the thread never runs its destructor (which would detach).
  std::lock_guard lock(mutex_);
  if (ended_ && !runs_here() && thread_.joinable()) thread_.join();
}

void IoThread::run() {
  { std::lock_guard wait_for_start(mutex_); }
  {
    detail::DrivingScope scope;
    // A handler that throws must not end the thread while its work remains.
    detail::run_logging_failures(io_, "an I/O thread");
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  left_.notify_all();
  IoThreadRegistry& all = io_thread_registry();
  std::lock_guard lock(all.mutex);
  --all.running;
  all.left.notify_all();
}

void detail::stop_io_threads(std::chrono::milliseconds limit) {
  IoThreadRegistry& all = io_thread_registry();
  std::vector<std::shared_ptr<IoThread>> live;
  {
    std::lock_guard lock(all.mutex);
    all.stopped = true;
    for (auto& weak : all.all) {
      if (auto thread = weak.lock()) live.push_back(std::move(thread));
    }
    all.all.clear();
  }
  for (auto& thread : live) thread->io_.stop();
  {
    std::unique_lock lock(all.mutex);
    all.left.wait_for(lock, limit, [&] { return all.running == 0; });
  }
  // Held here, none is destroyed meanwhile. A thread still inside (it holds
  // its own IoThread) is left to the exit.
  for (auto& thread : live) thread->join_if_left();
}

}  // namespace halyn_core
