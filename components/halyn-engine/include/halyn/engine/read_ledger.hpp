// The per-session read ledger: which lines of which files an agent session
// has been shown, and of which text.
//
// The built-in file tools refuse to change a file that the session never
// read, that changed since it was read, or (for whole-file changes) that it
// saw only in part; the ledger answers those questions and owns the per-file
// mutation locks that serialise changes to one file across every session of
// a runtime. Nothing is persisted and nothing is evicted: ledgers, records
// and locks live as long as their `SessionReadLedgers`.
//
// Files are keyed by `ReadLedger::normalize_key`, purely lexically: a
// relative and an absolute path to one file are different keys with
// different locks. Texts are compared by a 64-bit hash that never leaves the
// process.
//
// Lines are 0-based and split at line feeds; a carriage return stays part of
// its line and a final line feed does not start another line. A range
// (start, end) excludes `end`.
//
// Thread-safety: every operation may be called from any thread at once. The
// blocking mutexes inside are held for one map operation each, never two at
// once and never across a suspension point; no operation waits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/async_mutex.hpp"

namespace halyn_engine::agent_basics {

// Lines [first, second) of one text.
using LineRange = std::pair<std::uint64_t, std::uint64_t>;

enum class ReadState {
  unread,   // no record for the path
  stale,    // a record for another text
  partial,  // this text, not every line seen
  full,     // this text, every line seen
};

// The per-path mutation locks shared by every ledger of one runtime. Locks
// are created on first use and never removed.
class MutationLocks {
 public:
  std::shared_ptr<halyn_core::AsyncMutex> lock_for(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<halyn_core::AsyncMutex>> locks_;
};

// What one session has seen of one file. `seen_lines` describe the text
// whose hash is `text_hash`, sorted and merged; once `full`, more ranges of
// the same text change nothing.
struct ReadRecord {
  std::vector<LineRange> seen_lines;
  std::uint64_t text_hash = 0;
  bool full = false;
};

class ReadLedger {
 public:
  explicit ReadLedger(std::shared_ptr<MutationLocks> mutation_locks);

  // The path's components rebuilt with "/" ("." components and repeated or
  // trailing separators dropped, ".." kept), invalid UTF-8 replaced; "." when
  // nothing is left. The file system is not consulted.
  static std::string normalize_key(std::string_view path);
  // SipHash-1-3 under the zero key of the text followed by the byte 0xFF.
  static std::uint64_t hash(std::string_view text);

  ReadState check(std::string_view path, std::string_view text) const;
  // Replaces the path's record by one for `text` with nothing seen and the
  // given `full`.
  void record(std::string_view path, std::string_view text, bool full);
  // Adds lines [start, end) of `text` (of `total` lines), starting afresh when
  // the record was for another text; answers whether the record is now full.
  bool record_lines(std::string_view path, std::string_view text, std::uint64_t start, std::uint64_t end,
                    std::uint64_t total);
  // Resets the record to `text` and adds `ranges`, cut at the text's end.
  void record_seen(std::string_view path, std::string_view text, const std::vector<LineRange>& ranges);
  // The seen ranges of `text`: empty for another text or none; the single
  // range (0, 2^64 - 1) once full.
  std::vector<LineRange> lines_seen(std::string_view path, std::string_view text) const;
  // The path's mutation lock, created unlocked on first use; not taken here.
  std::shared_ptr<halyn_core::AsyncMutex> mutation_lock(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ReadRecord> records_;
  std::shared_ptr<MutationLocks> mutation_locks_;
};

// The ledgers of one runtime: a default ledger for calls without a session
// and one per session id (used verbatim), all sharing one lock table.
class SessionReadLedgers {
 public:
  SessionReadLedgers();

  std::shared_ptr<ReadLedger> ledger_for(const std::optional<std::string>& session_id);

 private:
  std::shared_ptr<MutationLocks> mutation_locks_;
  std::shared_ptr<ReadLedger> default_ledger_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ReadLedger>> sessions_;
};

// The number of lines of `text` by the ledger's rule.
std::uint64_t line_count(std::string_view text);

// True when one range holds all of [start, end).
bool seen_covers(const std::vector<LineRange>& ranges, std::uint64_t start, std::uint64_t end);

// Carries ranges of an old text over an edit that replaced its lines [a, b)
// by lines [a, c) of the new text. The replaced lines count as seen when one
// range covered all of them. Neither sorted nor merged.
std::vector<LineRange> shift_seen_lines(const std::vector<LineRange>& ranges, std::uint64_t a, std::uint64_t b,
                                        std::uint64_t c);

std::string stale_error(std::string_view display_path);
std::string read_first_error(std::string_view display_path, std::string_view verb);
std::string full_read_error(std::string_view display_path, std::string_view verb);

}  // namespace halyn_engine::agent_basics
