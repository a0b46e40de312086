#include "halyn/state/state_store.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "state_journal.hpp"
#include "tenant_scope.hpp"

namespace halyn_state {

using halyn_core::DateTime;
using halyn_core::Result;
using halyn_core::json::Json;

namespace {

// Compact JSON of one record, or of {"batch":[...]} for two or more.
std::string journal_line(std::span<const StateTransition> records) {
  std::string line;
  line.reserve(128 * records.size());
  halyn_core::json::TextWriter writer(line);
  const halyn_core::json::Codec<StateTransition> codec;
  if (records.size() == 1) {
    codec.write(writer, records.front());
    return line;
  }
  writer.begin_object();
  writer.key("batch");
  writer.begin_array();
  for (const StateTransition& record : records) codec.write(writer, record);
  writer.end_array();
  writer.end_object();
  return line;
}

}  // namespace

StateStore::StateStore() = default;

StateStore::StateStore(JournalOptions options)
    : journal_(std::make_unique<detail::StateJournal>(std::move(options))) {}

StateStore::~StateStore() = default;

std::optional<Json> StateStore::get(std::string_view key) const {
  std::lock_guard lock(state_mutex_);
  auto found = entries_.find(std::string(key));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

bool StateStore::exists(std::string_view key) const {
  std::lock_guard lock(state_mutex_);
  return entries_.contains(std::string(key));
}

std::vector<std::string> StateStore::keys() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

StateMap StateStore::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return entries_;
}

std::pair<StateMap, VersionMap> StateStore::versioned_snapshot() const {
  std::lock_guard state(state_mutex_);
  std::lock_guard versions(version_mutex_);
  return {entries_, versions_};
}

StateMap StateStore::snapshot_scoped(const std::optional<std::string>& tenant) const {
  const detail::TenantScope scope(tenant);
  std::lock_guard lock(state_mutex_);
  StateMap scoped;
  for (const auto& entry : entries_) {
    if (scope.contains(entry.first)) scoped.insert(entry);
  }
  return scoped;
}

std::size_t StateStore::transition_count() const {
  std::lock_guard lock(transition_mutex_);
  return transitions_.size();
}

std::vector<StateTransition> StateStore::transitions_since(std::size_t mark) const {
  std::lock_guard lock(transition_mutex_);
  const auto from = transitions_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, transitions_.size()));
  return {from, transitions_.end()};
}

Result<std::unique_lock<std::mutex>, StateError> StateStore::lock_for_mutation() {
  std::unique_lock state(state_mutex_);
  if (journal_) {
    std::lock_guard journal(journal_mutex_);
    HALYN_TRY(journal_->reconcile());
  }
  return state;
}

StateTransition StateStore::apply(std::string key, Json value, std::string_view action_id, DateTime now) {
  StateTransition record;
  record.key = std::move(key);
  record.new_value = std::move(value);
  record.action_id = action_id;
  record.timestamp = now;
  if (auto [slot, inserted] = entries_.try_emplace(record.key, *record.new_value); !inserted) {
    record.old_value = std::exchange(slot->second, *record.new_value);
  }
  std::lock_guard lock(version_mutex_);
  record.version = ++versions_[record.key];
  return record;
}

void StateStore::journal(std::string_view line) {
  std::lock_guard lock(journal_mutex_);
  journal_->append_line(line);
}

Result<StateTransition, StateError> StateStore::set(std::string key, Json value, std::string_view action_id) {
  HALYN_ASSIGN_OR_RETURN(std::unique_lock<std::mutex> state, lock_for_mutation());
  StateTransition record = apply(std::move(key), std::move(value), action_id, DateTime::now());
  {
    std::lock_guard lock(transition_mutex_);
    transitions_.push_back(record);
  }
  if (journal_) journal(journal_line({&record, 1}));
  return record;
}

Result<std::vector<StateTransition>, StateError> StateStore::set_batch(std::vector<KeyValue> pairs,
                                                                       std::string_view action_id) {
  std::vector<StateTransition> written;
  HALYN_TRY(write_pairs(std::move(pairs), action_id, &written));
  return written;
}

Result<void, StateError> StateStore::write_batch(std::vector<KeyValue> pairs, std::string_view action_id) {
  return write_pairs(std::move(pairs), action_id, nullptr);
}

Result<void, StateError> StateStore::write_pairs(std::vector<KeyValue> pairs, std::string_view action_id,
                                                 std::vector<StateTransition>* records) {
  if (pairs.empty()) return {};
  HALYN_ASSIGN_OR_RETURN(std::unique_lock<std::mutex> state, lock_for_mutation());
  const DateTime now = DateTime::now();
  // A batch is mostly a key or two: its records are built on the stack and
  // moved into the list, rather than built in a list of their own and copied.
  boost::container::small_vector<StateTransition, 4> built;
  for (auto& [key, value] : pairs) built.push_back(apply(std::move(key), std::move(value), action_id, now));
  std::size_t first = 0;
  {
    std::lock_guard lock(transition_mutex_);
    first = transitions_.size();
    transitions_.insert(transitions_.end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
  }
  // Only writers change the list, and they wait for the state lock held
  // here: the batch stays where it was put.
  const std::span<const StateTransition> written(transitions_.data() + first, built.size());
  if (journal_) journal(journal_line(written));
  if (records) records->assign(written.begin(), written.end());
  return {};
}

Result<RestoreOutcome, RestoreError> StateStore::replace(StateMap entries, std::vector<StateTransition> transitions) {
  RestoreOutcome outcome;
  if (journal_) {
    std::lock_guard lock(journal_mutex_);
    HALYN_ASSIGN_OR_RETURN(outcome, journal_->replace_with_snapshot(entries, transitions, versions_));
  }
  entries_ = std::move(entries);
  transitions_ = std::move(transitions);
  return outcome;
}

Result<RestoreOutcome, RestoreError> StateStore::restore(StateMap snapshot, std::size_t mark) {
  std::lock_guard state(state_mutex_);
  std::lock_guard transitions(transition_mutex_);
  std::lock_guard versions(version_mutex_);
  std::vector<StateTransition> kept(transitions_.begin(),
                                    transitions_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, transitions_.size())));
  return replace(std::move(snapshot), std::move(kept));
}

Result<RestoreOutcome, RestoreError> StateStore::restore_scoped(const std::optional<std::string>& tenant,
                                                                StateMap snapshot, std::size_t mark) {
  const detail::TenantScope scope(tenant);
  std::lock_guard state(state_mutex_);
  std::lock_guard transitions(transition_mutex_);
  std::lock_guard versions(version_mutex_);
  StateMap entries;
  for (const auto& entry : entries_) {
    if (!scope.contains(entry.first)) entries.insert(entry);
  }
  for (auto& entry : snapshot) entries.insert_or_assign(entry.first, std::move(entry.second));

  const std::size_t cut = std::min(mark, transitions_.size());
  std::vector<StateTransition> kept(transitions_.begin(), transitions_.begin() + static_cast<std::ptrdiff_t>(cut));
  for (std::size_t i = cut; i < transitions_.size(); ++i) {
    if (!scope.contains(transitions_[i].key)) kept.push_back(transitions_[i]);
  }
  return replace(std::move(entries), std::move(kept));
}

template <class InScope>
Result<RestoreOutcome, RestoreError> StateStore::undo_since(std::size_t mark, const InScope& in_scope,
                                                            StateMap* restored) {
  std::lock_guard state(state_mutex_);
  std::lock_guard transitions(transition_mutex_);
  std::lock_guard versions(version_mutex_);
  const auto cut = static_cast<std::ptrdiff_t>(std::min(mark, transitions_.size()));
  std::vector<StateTransition> after(std::make_move_iterator(transitions_.begin() + cut),
                                     std::make_move_iterator(transitions_.end()));
  transitions_.erase(transitions_.begin() + cut, transitions_.end());
  // A key's first record after the mark holds what the key was at the mark.
  // The entries put back replace ones that are kept whole until the rollback
  // stands, so that a failed journal rewrite leaves the state as it was.
  std::vector<const std::string*> undone;
  std::vector<StateMap::node_type> replaced;
  {
    std::unordered_set<std::string_view> seen;
    for (const StateTransition& record : after) {
      if (!in_scope(record.key) || !seen.insert(record.key).second) continue;
      undone.push_back(&record.key);
      if (auto node = entries_.extract(record.key)) replaced.push_back(std::move(node));
      if (record.old_value) entries_.emplace(record.key, *record.old_value);
    }
  }
  // The records out of scope go back in order; `returned` says where each
  // came from.
  std::vector<std::size_t> returned;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (in_scope(after[i].key)) continue;
    returned.push_back(i);
    transitions_.push_back(std::move(after[i]));
  }
  auto put_back = [&] {
    for (const std::string* key : undone) entries_.erase(*key);
    for (auto& node : replaced) entries_.insert(std::move(node));
    for (std::size_t j = 0; j < returned.size(); ++j) {
      after[returned[j]] = std::move(transitions_[static_cast<std::size_t>(cut) + j]);
    }
    transitions_.erase(transitions_.begin() + cut, transitions_.end());
    transitions_.insert(transitions_.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
  };
  RestoreOutcome outcome;
  if (journal_) {
    std::lock_guard lock(journal_mutex_);
    auto rewritten = journal_->replace_with_snapshot(entries_, transitions_, versions_);
    if (!rewritten) {
      put_back();
      return std::unexpected(std::move(rewritten.error()));
    }
    outcome = std::move(*rewritten);
  }
  if (restored) {
    restored->clear();
    for (const auto& entry : entries_) {
      if (in_scope(entry.first)) restored->insert(entry);
    }
  }
  return outcome;
}

Result<RestoreOutcome, RestoreError> StateStore::roll_back(std::size_t mark, StateMap* restored) {
  return undo_since(mark, [](std::string_view) { return true; }, restored);
}

Result<RestoreOutcome, RestoreError> StateStore::roll_back_scoped(const std::optional<std::string>& tenant,
                                                                  std::size_t mark, StateMap* restored) {
  const detail::TenantScope scope(tenant);
  return undo_since(mark, [&](std::string_view key) { return scope.contains(key); }, restored);
}

boost::asio::awaitable<halyn_core::AsyncMutex::Guard> StateStore::lock_proposal_execution() {
  return proposal_permit_.lock();
}

std::optional<halyn_core::AsyncMutex::Guard> StateStore::try_lock_proposal_execution() {
  return proposal_permit_.try_lock_guard();
}

std::optional<Json> StateStore::get_value(std::string_view key) const { return get(key); }

bool StateStore::key_exists(std::string_view key) const { return exists(key); }

bool StateStore::is_unknown(std::string_view) const { return false; }

}  // namespace halyn_state
