// The journal writer's thread: what it owns and the order in which it
// handles rows, failures and retries (the contract is in journal_writer.hpp).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "halyn/core/channel.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/eventlog/journal_writer.hpp"

namespace halyn_eventlog::detail {

struct AsyncRow {
  std::string text;
};

struct CriticalRow {
  std::string text;
  JournalAcknowledgement acknowledgement;
  bool sync_only = false;
};

using JournalMessage = std::variant<AsyncRow, CriticalRow>;

// What a row needs besides the open file to be appended.
struct RowWrite {
  bool critical = false;
  bool sync_only = false;
  // The file existed before this row: its directory entry is durable.
  bool skip_directory_sync = false;
};

class JournalLoop {
 public:
  JournalLoop(std::filesystem::path path, JournalWriterOptions options,
              std::shared_ptr<JournalFailureInjector> injector, std::shared_ptr<WithheldAcknowledgements> withheld);

  // Handles every message until the queue is over, then ends as the writer's
  // drop requires. Asynchronous rows that find the file healthy are gathered
  // while more messages are queued behind them and written in one write
  // once the queue runs dry (or before anything else touches the file).
  void run(halyn_core::Receiver<JournalMessage> queue);

 private:
  using Clock = std::chrono::steady_clock;

  void on_async(std::string text);
  // Writes the gathered asynchronous rows in one write; on failure they are
  // parked, in order, as if the first of them had failed alone.
  void flush_gathered();
  void on_critical(CriticalRow row);
  void at_shutdown();

  JournalResult<void> open_file();
  // Appends one row to the open file and, for a critical row, makes it
  // durable.
  JournalResult<void> append_line(const std::string& text, RowWrite how);
  // Writes the failed queue from its head, removing each row once written.
  JournalResult<void> retry_failed();
  // Writes the deferred queue after a critical row; what fails moves, with
  // everything behind it, to the failed queue.
  void write_deferred();
  // Puts `text` at the tail of `queue`, or drops it when the queues are full.
  void park(std::deque<std::string>& queue, std::string text);
  // Reports the rows dropped for a full queue once the queues are empty.
  void report_drops_when_drained();
  void report_drops();
  void warn(std::string_view message, const JournalError& error) const;

  const std::filesystem::path path_;
  const JournalWriterOptions options_;
  halyn_core::FileSystem& fs_;
  const std::shared_ptr<JournalFailureInjector> injector_;
  const std::shared_ptr<WithheldAcknowledgements> withheld_;

  halyn_core::UniqueFd file_;
  std::unordered_set<std::string> written_critical_;
  std::deque<std::string> failed_;
  std::deque<std::string> deferred_;
  // Asynchronous rows taken from the queue, not yet written. Only while the
  // failed queue is empty and no critical row is pending.
  std::vector<std::string> gathered_;
  std::size_t gathered_bytes_ = 0;
  std::optional<std::string> pending_critical_;
  Clock::time_point last_attempt_{};
  std::size_t dropped_ = 0;
};

}  // namespace halyn_eventlog::detail
