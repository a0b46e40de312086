// Mirrors an event log into a JSON Lines journal without making the appender
// wait for the disk.
//
// One thread ("halyn-eventlog-journal") takes rows from an unbounded queue
// and appends them, one per line, to an owner-private file (private_files.hpp)
// that it opens on the first row. Rows come in two kinds:
// - asynchronous: written as soon as possible, never synced by themselves,
//   never answered;
// - critical: answered success only once the row and every row before it in
//   the file are on disk (data synced; the directory too when the file was
//   created for this row), or else with the error that prevented it.
//
// What must stay true:
// - Rows reach the file in the order they were queued, whatever fails and
//   is retried; a failed write leaves no partial row (the file is cut back);
//   a torn last line stays and the next row starts on a new line after it.
// - A critical row's text is written at most once by a writer: resending a
//   row whose sync failed only repeats the durability steps.
// - After a critical row fails (other than by being refused), it is pending:
//   every other critical row is refused ("would block") until the same text
//   is sent again and succeeds, and asynchronous rows wait behind it
//   (deferred) and are written right after it.
// - An asynchronous row that fails waits in the failed queue with every
//   later one behind it. The next asynchronous row retries that queue from
//   its head once at least `retry_interval` has passed since the last
//   attempt (a critical row retries it at once), and the writer's drop
//   retries it once more before it ends. Rows lost for good are counted in
//   a warning. The failed and deferred queues together hold at most
//   `retry_queue_limit` rows; rows beyond it are dropped and counted.
//
// Dropping the writer completes outstanding acknowledgement entries as
// closed, writes every row still queued, and joins its threads. A writer
// whose thread could not start is disabled: rows handed to it are dropped.
//
// Thread-safety: `append` and the critical submissions may be called from
// any thread at once (the event log calls them under its owner's mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/channel.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/eventlog/acknowledgement.hpp"
#include "halyn/eventlog/journal_error.hpp"

namespace halyn_eventlog {

// A step of the writer that a test can make fail.
enum class JournalFailurePoint {
  async_write = 0,     // fails with errno 28 (no space left on device)
  critical_write = 1,  // fails with errno 28
  critical_flush = 2,  // "injected journal flush failure"
  critical_sync = 3,   // written, then "injected journal fsync failure"
  acknowledgement = 4, // durable, but the answer is withheld
};

// A scripted queue of failure points, consumed in order: a step fails only
// when the head of the queue names it.
class JournalFailureInjector {
 public:
  void push(JournalFailurePoint point);
  // True, and the head removed, exactly when the head is `point`.
  bool take(JournalFailurePoint point);

 private:
  std::mutex mutex_;
  std::deque<JournalFailurePoint> points_;
};

// Where a critical row's answer goes: a blocked submitter's reply channel or
// an acknowledgement entry.
class JournalAcknowledgement {
 public:
  using Reply = halyn_core::Sender<JournalResult<void>>;

  explicit JournalAcknowledgement(Reply reply) : target_(std::move(reply)) {}
  explicit JournalAcknowledgement(std::shared_ptr<AsyncAcknowledgementEntry> entry) : target_(std::move(entry)) {}

  // Delivers `result`; dropped when nobody waits any more.
  void send(const JournalResult<void>& result) const;

 private:
  std::variant<Reply, std::shared_ptr<AsyncAcknowledgementEntry>> target_;
};

// Answers the writer withheld (failure point 4). Released when the writer's
// thread ends: a blocked submitter then sees its reply channel close.
class WithheldAcknowledgements {
 public:
  void hold(JournalAcknowledgement acknowledgement);
  std::size_t size() const;
  void release();

 private:
  mutable std::mutex mutex_;
  std::vector<JournalAcknowledgement> held_;
};

struct JournalWriterOptions {
  // The file system every file call goes through; must outlive the writer.
  // The process's own when null.
  halyn_core::FileSystem* file_system = nullptr;
  // Least time between two retries of the failed queue set off by
  // asynchronous rows.
  std::chrono::milliseconds retry_interval{1000};
  // Most rows the failed and deferred queues hold together.
  std::size_t retry_queue_limit = 100'000;
  // Test hook: runs on the writer thread before each queued row is handled.
  std::function<void()> before_row;

  halyn_core::FileSystem& file_system_or_default() const {
    return file_system != nullptr ? *file_system : halyn_core::default_file_system();
  }
};

class JournalWriter {
 public:
  static JournalWriter spawn(const std::filesystem::path& path, JournalWriterOptions options = {});
  static JournalWriter spawn_with_injectors(const std::filesystem::path& path,
                                            std::shared_ptr<JournalFailureInjector> failure_injector,
                                            std::shared_ptr<WithheldAcknowledgements> withheld,
                                            JournalWriterOptions options = {});

  JournalWriter(JournalWriter&&) noexcept;
  JournalWriter& operator=(JournalWriter&&) noexcept;
  ~JournalWriter();

  // False for a writer whose thread could not start.
  bool enabled() const;

  // Queues an asynchronous row (one line, without its line feed). Never
  // waits.
  void append(std::string row);

  // Queues a critical row and blocks until the writer answers. With
  // `sync_only` the text is not written, only made durable. Not for a
  // thread that drives the async runtime.
  JournalResult<void> append_critical(std::string row, bool sync_only = false);

  // Queues a critical row answered through a new entry of this writer's
  // acknowledgement manager, which times out `waiting` from now.
  JournalResult<std::shared_ptr<AsyncAcknowledgementEntry>> submit_critical(std::string row,
                                                                           std::chrono::milliseconds waiting,
                                                                           bool sync_only = false);

 private:
  struct Impl;
  explicit JournalWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halyn_eventlog
