// Acknowledgements of critical journal rows for callers that must not block
// a thread: a completion cell a coroutine on the process runtime can await,
// and the manager that expires such cells at their deadlines.
//
// An entry completes exactly once: with the writer's answer (success or
// failure), as timed out (its deadline passed first, or the answer arrived
// late), or as closed (the writer went away first). Later completions are
// dropped.
//
// The manager holds at most `kCapacity` outstanding entries: registering one
// more is refused with `acknowledgements_full` rather than waiting, so a
// producer that outruns the disk learns it at once. Its worker thread
// ("halyn-eventlog-acks") is started with the first registration and
// completes entries as timed out at their deadlines; `shut_down` completes
// every outstanding entry as closed and joins the worker.
//
// Thread-safety: every member may be called from any thread. No lock is held
// while another is taken: an entry releases its own lock before it takes the
// manager's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "halyn/eventlog/journal_error.hpp"

namespace halyn_eventlog {

enum class AcknowledgementState { pending, success, failure, timed_out, closed };

struct AcknowledgementOutcome {
  AcknowledgementState state = AcknowledgementState::pending;
  // failure: the error's display text.
  std::string error;
  // timed_out: the waiting time the entry was registered with.
  std::chrono::milliseconds waited{};

  friend bool operator==(const AcknowledgementOutcome&, const AcknowledgementOutcome&) = default;
};

class AsyncAcknowledgementManager;

class AsyncAcknowledgementEntry {
 public:
  using Clock = std::chrono::steady_clock;

  AsyncAcknowledgementEntry(std::uint64_t id, std::chrono::milliseconds waiting,
                            std::weak_ptr<AsyncAcknowledgementManager> manager);

  std::uint64_t id() const { return id_; }
  Clock::time_point deadline() const { return deadline_; }
  AcknowledgementOutcome outcome() const;

  // Delivers the writer's answer: success or failure, or timed out when the
  // deadline has already passed.
  void deliver(const JournalResult<void>& result);
  // Completes with `outcome` whatever the time.
  void complete(AcknowledgementOutcome outcome);

  // Resumes once the entry is complete, on the awaiting coroutine's executor.
  boost::asio::awaitable<AcknowledgementOutcome> wait();

 private:
  friend class AsyncAcknowledgementManager;
  void finish(AcknowledgementOutcome outcome, bool check_deadline);
  void expire() { finish({.state = AcknowledgementState::timed_out, .waited = waiting_}, false); }

  const std::uint64_t id_;
  const std::chrono::milliseconds waiting_;
  const Clock::time_point deadline_;
  const std::weak_ptr<AsyncAcknowledgementManager> manager_;
  mutable std::mutex mutex_;
  AcknowledgementOutcome outcome_;
  std::move_only_function<void()> waker_;
};

class AsyncAcknowledgementManager : public std::enable_shared_from_this<AsyncAcknowledgementManager> {
 public:
  static constexpr std::size_t kCapacity = 64;

  AsyncAcknowledgementManager() = default;
  ~AsyncAcknowledgementManager();
  AsyncAcknowledgementManager(const AsyncAcknowledgementManager&) = delete;
  AsyncAcknowledgementManager& operator=(const AsyncAcknowledgementManager&) = delete;

  // A new pending entry that times out `waiting` from now. Fails with
  // `acknowledgements_full` at capacity and `writer_gone` after shut-down.
  JournalResult<std::shared_ptr<AsyncAcknowledgementEntry>> register_entry(std::chrono::milliseconds waiting);

  // Number of entries not yet complete.
  std::size_t outstanding() const;

  // Refuses further entries, completes the outstanding ones as closed and
  // waits for the worker thread to end. Idempotent.
  void shut_down();

 private:
  friend class AsyncAcknowledgementEntry;
  void forget(std::uint64_t id);
  void run_worker();

  mutable std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::map<std::uint64_t, std::shared_ptr<AsyncAcknowledgementEntry>> entries_;
  std::uint64_t next_id_ = 1;
  bool shut_down_ = false;
  bool worker_started_ = false;

  std::mutex worker_mutex_;
  std::optional<std::thread> worker_;
};

}  // namespace halyn_eventlog
