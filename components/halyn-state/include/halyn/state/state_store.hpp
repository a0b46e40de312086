// The key-value state of a run: every action's reads and writes, every
// rollback of the executor and every merge of agents' states go through it.
//
// A store holds a map from text keys to JSON values, a version per key and
// the list of every write made (`StateTransition`, oldest first). A key's
// version counts the writes of that key through this store: 1 after the
// first, one more after each further write. Versions never go down, not even
// when a restore removes the key, so a later write continues from the old
// count. A transition count is a mark: `transitions_since(mark)` answers what
// was written after it, and a restore cuts the list back to it. Each record
// keeps the value its key had before the write (or that it had none), so the
// list since a mark is also the undo record of everything written after it.
//
// A store may carry a journal: a JSON Lines file that receives one line per
// write (a batch of two or more as one {"batch":[...]} line) and is rewritten
// as a snapshot, one line per key in ascending byte order, whenever the state
// is restored or rolled back. The rewrite goes to a fresh file beside the journal, is forced
// to disk and renamed over it; when the directory sync after the rename
// fails, the new journal is in place but may not survive a crash, and the
// store refuses writes until a later directory sync succeeds (every write
// retries it first). Apart from that refusal, journal trouble never fails a
// write: it is logged (target `halyn_state`) and the write stands in memory.
// Lines are flushed to the operating system but never synced one by one.
//
// Thread-safety: any number of threads may use one store at once. Writes are
// serialised, so versions, transitions and journal lines appear in the order
// the writes took effect, and a batch is seen whole or not at all. Reads
// return copies. Shared by `std::shared_ptr`; never copied.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/state/error.hpp"
#include "halyn/state/restore_failure_injector.hpp"
#include "halyn/state/state_transition.hpp"

namespace halyn_state {

using StateMap = halyn_core::json::JsonMap;
using VersionMap = std::unordered_map<std::string, std::uint64_t>;
using KeyValue = std::pair<std::string, halyn_core::json::Json>;

// How a restore that changed the state ended on disk.
struct RestoreOutcome {
  // Set when the rewritten journal is in place but the sync of its directory
  // failed: the text of that failure. Writes are refused until a directory
  // sync succeeds.
  std::optional<std::string> durability_unknown;

  bool durable() const { return !durability_unknown.has_value(); }
};

struct JournalOptions {
  // An existing file: the store neither creates it nor replays its lines.
  std::filesystem::path path;
  // Fails chosen steps of journal rewrites; tests only.
  std::shared_ptr<RestoreFailureInjector> restore_failure_injector;
  // Must outlive the store.
  halyn_core::FileSystem* file_system = &halyn_core::default_file_system();
};

namespace detail {
class StateJournal;
}

class StateStore final : public halyn_ir::StateView {
 public:
  // An empty store without a journal.
  StateStore();
  // An empty store that journals to `options.path`. The file must exist by
  // the first write or restore; its present lines are not replayed into the
  // state, and new lines are appended after them.
  explicit StateStore(JournalOptions options);
  ~StateStore() override;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  std::optional<halyn_core::json::Json> get(std::string_view key) const;
  bool exists(std::string_view key) const;
  // In no defined order.
  std::vector<std::string> keys() const;
  StateMap snapshot() const;
  // The entries and versions as of one moment.
  std::pair<StateMap, VersionMap> versioned_snapshot() const;
  // The entries in the tenant's scope: with a non-empty tenant, the keys
  // starting "tenant:<tenant>:"; otherwise the keys not starting "tenant:"
  // (the key "tenant:" itself counts as a tenant's). Keys keep their prefix.
  StateMap snapshot_scoped(const std::optional<std::string>& tenant) const;

  std::size_t transition_count() const;
  // The transitions from position min(mark, count) on, oldest first.
  std::vector<StateTransition> transitions_since(std::size_t mark) const;
  // Shows `visit` the same transitions in place, for a reader that keeps
  // only part of them. The list is locked meanwhile: `visit` must not call
  // back into the store.
  template <class Visit>
  void visit_transitions_since(std::size_t mark, Visit&& visit) const {
    std::lock_guard lock(transition_mutex_);
    for (std::size_t i = std::min(mark, transitions_.size()); i < transitions_.size(); ++i) {
      visit(std::as_const(transitions_[i]));
    }
  }

  // Writes one key on behalf of `action_id` and answers the record of the
  // write. Fails only by refusal (see above); a refused write changes
  // nothing.
  halyn_core::Result<StateTransition, StateError> set(std::string key, halyn_core::json::Json value,
                                                      std::string_view action_id);
  // Writes every pair as one unit, in order, with one timestamp, and answers
  // one record per pair. A key given twice is written twice. An empty batch
  // answers an empty list at once and is never refused.
  halyn_core::Result<std::vector<StateTransition>, StateError> set_batch(std::vector<KeyValue> pairs,
                                                                         std::string_view action_id);
  // The same write for a writer that needs no records back: it is spared
  // their copies.
  halyn_core::Result<void, StateError> write_batch(std::vector<KeyValue> pairs, std::string_view action_id);

  // Makes `snapshot` the whole state and cuts the transitions back to
  // `mark`. Versions are untouched and the restore itself records no
  // transition. On failure nothing changed, in memory or on disk.
  halyn_core::Result<RestoreOutcome, RestoreError> restore(StateMap snapshot, std::size_t mark);
  // Replaces only the entries in the tenant's scope (see `snapshot_scoped`)
  // by `snapshot`; keeps the transitions up to `mark` and those after it
  // whose keys are out of scope.
  halyn_core::Result<RestoreOutcome, RestoreError> restore_scoped(const std::optional<std::string>& tenant,
                                                                  StateMap snapshot, std::size_t mark);

  // Undoes every write made after `mark` from the writes' own records, as
  // `restore` would with a snapshot taken at the mark: each key written since
  // gets back the value it had before its first write after the mark, or is
  // removed when it had none, and the transitions are cut back to the mark.
  // Versions are untouched. It costs what was written since the mark, never a
  // copy of the whole state; an attached journal is still rewritten whole.
  // When `restored` is given, it receives the state as the rollback left it,
  // taken under the same hold. On failure nothing changed, in memory or on
  // disk, and `restored` is left alone.
  halyn_core::Result<RestoreOutcome, RestoreError> roll_back(std::size_t mark, StateMap* restored = nullptr);
  // The same for the tenant's scope only (see `snapshot_scoped`), as
  // `restore_scoped`: writes of keys out of scope, and their transitions,
  // stay; `restored` receives the entries in scope.
  halyn_core::Result<RestoreOutcome, RestoreError> roll_back_scoped(const std::optional<std::string>& tenant,
                                                                    std::size_t mark, StateMap* restored = nullptr);

  // Waits, without holding a thread, for the store's one proposal-execution
  // permit; waiters are served in arrival order. The guard may be held
  // across waits and must not outlive the store.
  boost::asio::awaitable<halyn_core::AsyncMutex::Guard> lock_proposal_execution();
  // The permit if it is free at this instant; none, and no wait, otherwise.
  std::optional<halyn_core::AsyncMutex::Guard> try_lock_proposal_execution();

  // StateView: the store always knows whether a key is present.
  std::optional<halyn_core::json::Json> get_value(std::string_view key) const override;
  bool key_exists(std::string_view key) const override;
  bool is_unknown(std::string_view key) const override;

 private:
  // The state lock, taken after the journal (if any) proved durable.
  halyn_core::Result<std::unique_lock<std::mutex>, StateError> lock_for_mutation();
  // Stores `value`, bumps the version and builds the record; state lock held.
  StateTransition apply(std::string key, halyn_core::json::Json value, std::string_view action_id,
                        halyn_core::DateTime now);
  void journal(std::string_view line);
  // The body of set_batch and write_batch; copies the records into
  // `records` when given.
  halyn_core::Result<void, StateError> write_pairs(std::vector<KeyValue> pairs, std::string_view action_id,
                                                   std::vector<StateTransition>* records);
  // Installs the new state after the journal took it; all three locks held.
  halyn_core::Result<RestoreOutcome, RestoreError> replace(StateMap entries,
                                                           std::vector<StateTransition> transitions);
  // The body of roll_back and roll_back_scoped; takes the three locks.
  template <class InScope>
  halyn_core::Result<RestoreOutcome, RestoreError> undo_since(std::size_t mark, const InScope& in_scope,
                                                              StateMap* restored);

  mutable std::mutex state_mutex_;
  StateMap entries_;
  mutable std::mutex version_mutex_;
  VersionMap versions_;
  mutable std::mutex transition_mutex_;
  std::vector<StateTransition> transitions_;
  mutable std::mutex journal_mutex_;
  // Fixed at construction: whether one is attached never changes.
  const std::unique_ptr<detail::StateJournal> journal_;
  halyn_core::AsyncMutex proposal_permit_;
};

}  // namespace halyn_state
