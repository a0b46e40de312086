#include "halyn/eventlog/acknowledgement.hpp"

#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/thread.hpp"

namespace halyn_eventlog {

AsyncAcknowledgementEntry::AsyncAcknowledgementEntry(std::uint64_t id, std::chrono::milliseconds waiting,
                                                     std::weak_ptr<AsyncAcknowledgementManager> manager)
    : id_(id), waiting_(waiting), deadline_(Clock::now() + waiting), manager_(std::move(manager)) {}

AcknowledgementOutcome AsyncAcknowledgementEntry::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void AsyncAcknowledgementEntry::deliver(const JournalResult<void>& result) {
  if (result) {
    finish({.state = AcknowledgementState::success}, true);
  } else {
    finish({.state = AcknowledgementState::failure, .error = result.error().message}, true);
  }
}

void AsyncAcknowledgementEntry::complete(AcknowledgementOutcome outcome) { finish(std::move(outcome), false); }

void AsyncAcknowledgementEntry::finish(AcknowledgementOutcome outcome, bool check_deadline) {
  std::move_only_function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (outcome_.state != AcknowledgementState::pending) return;
    if (check_deadline && Clock::now() >= deadline_) {
      outcome = {.state = AcknowledgementState::timed_out, .waited = waiting_};
    }
    outcome_ = std::move(outcome);
    waker = std::exchange(waker_, nullptr);
  }
  // The manager may drop the last other reference to this entry: no member
  // is touched after this call.
  const std::uint64_t id = id_;
  if (auto manager = manager_.lock()) manager->forget(id);
  if (waker) waker();
}

boost::asio::awaitable<AcknowledgementOutcome> AsyncAcknowledgementEntry::wait() {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto resume = [executor, handler = std::move(handler)]() mutable {
          boost::asio::post(executor, std::move(handler));
        };
        std::unique_lock lock(mutex_);
        if (outcome_.state != AcknowledgementState::pending) {
          lock.unlock();
          resume();
        } else {
          waker_ = std::move(resume);
        }
      },
      boost::asio::use_awaitable);
  co_return outcome();
}

AsyncAcknowledgementManager::~AsyncAcknowledgementManager() { shut_down(); }

JournalResult<std::shared_ptr<AsyncAcknowledgementEntry>> AsyncAcknowledgementManager::register_entry(
    std::chrono::milliseconds waiting) {
  std::shared_ptr<AsyncAcknowledgementEntry> entry;
  bool start_worker = false;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return halyn_core::fail(JournalErrc::writer_gone);
    if (entries_.size() >= kCapacity) {
      return std::unexpected(JournalError(halyn_core::make_error(JournalErrc::acknowledgements_full, kCapacity),
                                          IoKind::would_block));
    }
    entry = std::make_shared<AsyncAcknowledgementEntry>(next_id_++, waiting, weak_from_this());
    entries_.emplace(entry->id(), entry);
    start_worker = !std::exchange(worker_started_, true);
    wake_worker_.notify_one();
  }
  if (start_worker) {
    std::lock_guard worker_lock(worker_mutex_);
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      stopped = shut_down_;
    }
    // Without a worker, entries still complete when answered, late or closed.
    if (!stopped) {
      if (auto thread = halyn_core::spawn_named_thread("halyn-eventlog-acks", [this] { run_worker(); })) {
        worker_ = std::move(*thread);
      }
    }
  }
  return entry;
}

std::size_t AsyncAcknowledgementManager::outstanding() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void AsyncAcknowledgementManager::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(id) > 0) wake_worker_.notify_one();
}

void AsyncAcknowledgementManager::run_worker() {
  std::unique_lock lock(mutex_);
  while (!shut_down_) {
    const auto now = AsyncAcknowledgementEntry::Clock::now();
    std::vector<std::shared_ptr<AsyncAcknowledgementEntry>> expired;
    std::optional<AsyncAcknowledgementEntry::Clock::time_point> next;
    for (const auto& [id, entry] : entries_) {
      if (entry->deadline() <= now) {
        expired.push_back(entry);
      } else if (!next || entry->deadline() < *next) {
        next = entry->deadline();
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      // Completing takes each entry's lock and then this manager's.
      for (const auto& entry : expired) entry->expire();
      lock.lock();
    } else if (next) {
      wake_worker_.wait_until(lock, *next);
    } else {
      wake_worker_.wait(lock);
    }
  }
}

void AsyncAcknowledgementManager::shut_down() {
  std::map<std::uint64_t, std::shared_ptr<AsyncAcknowledgementEntry>> taken;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    taken.swap(entries_);
    wake_worker_.notify_all();
  }
  for (const auto& [id, entry] : taken) entry->complete({.state = AcknowledgementState::closed});
  std::optional<std::thread> worker;
  {
    std::lock_guard worker_lock(worker_mutex_);
    worker.swap(worker_);
  }
  if (worker && worker->joinable()) {
    if (worker->get_id() == std::this_thread::get_id()) {
      worker->detach();
    } else {
      worker->join();
    }
  }
}

}  // namespace halyn_eventlog
