// The engine's three failure-memory files in its models state directory:
// "outcome_ledger.jsonl" (one line per finished call, appended, never
// truncated or rotated), "outcome_profiles.json" (the model profiles,
// replaced through "outcome_profiles.json.tmp") and "key_pool_stats.json"
// (the key counters, replaced atomically; labels and counters only).
//
// Saving is best effort: a failure is one DEBUG line, never the caller's
// error. Outcomes are due when nothing has been saved yet or 60 s have passed
// on the monotonic clock since a save that wrote something; key statistics
// are rewritten at every call. `HALYN_NO_OUTCOME_LEDGER` present (any value)
// discards drained entries; an offload worker saves nothing at all.
//
// Thread-safety: any number of generations may call `auto_save_outcomes` at
// once. Sweeping, draining and the profile save run under the tracker's
// write lock (each entry is drained once, the temporary file is never
// shared) and appends under `ledger_append_lock` (lines never interleave).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/inference/key_pool/key_pool.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"

namespace halyn_inference {

using SharedOutcomeTracker = std::shared_ptr<halyn_core::AsyncRwLocked<outcome::OutcomeTracker>>;

// Appends one compact line per entry to the ledger at `path` (made 0600 when
// new; an existing file keeps its permissions). No entries: nothing touched.
halyn_core::FsResult<void> append_ledger_entries(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                                 const std::vector<outcome::OutcomeLedgerEntry>& entries);

class OutcomeFiles {
 public:
  OutcomeFiles(SharedOutcomeTracker tracker, std::shared_ptr<key_pool::KeyPool> key_pool,
               std::filesystem::path state_models_dir, halyn_core::FileSystem& fs = halyn_core::default_file_system(),
               halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

  // Persists outcomes when due, then the key statistics; failures are logged.
  boost::asio::awaitable<void> auto_save_outcomes();
  // Sweeps and drains the tracker, appends the entries, saves dirty profiles.
  boost::asio::awaitable<halyn_core::FsResult<void>> persist_outcomes();
  boost::asio::awaitable<halyn_core::FsResult<void>> save_key_pool_stats();

  std::filesystem::path ledger_path() const { return dir_ / "outcome_ledger.jsonl"; }
  std::filesystem::path profiles_path() const { return dir_ / "outcome_profiles.json"; }
  std::filesystem::path key_pool_stats_path() const { return dir_ / "key_pool_stats.json"; }

 private:
  bool outcomes_due();

  SharedOutcomeTracker tracker_;
  std::shared_ptr<key_pool::KeyPool> key_pool_;
  std::filesystem::path dir_;
  halyn_core::FileSystem* fs_;
  halyn_core::MonotonicClock* clock_;
  std::mutex last_outcome_save_mutex_;
  std::optional<halyn_core::MonotonicClock::time_point> last_outcome_save_;
  halyn_core::AsyncMutex ledger_append_lock_;
};

}  // namespace halyn_inference
