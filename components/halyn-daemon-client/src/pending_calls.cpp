#include "pending_calls.hpp"

#include <vector>

namespace halyn_daemon_client::detail {

bool PendingCalls::add(std::uint64_t id, std::shared_ptr<CallSlot> slot,
                       std::optional<std::chrono::nanoseconds> idle_limit) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  take_locked(id);
  Entry& entry = entries_[id];
  entry = Entry{std::move(slot), idle_limit, {}};
  if (idle_limit) schedule_locked(id, entry);
  return true;
}

bool PendingCalls::finish(std::uint64_t id, CallOutcome outcome) {
  std::unique_lock lock(mutex_);
  auto entry = take_locked(id);
  lock.unlock();
  if (!entry) return false;
  entry->slot->finish(std::move(outcome));
  return true;
}

void PendingCalls::ping(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.limit) return;
  deadlines_.erase(Deadline{it->second.deadline, id});
  schedule_locked(id, it->second);
}

void PendingCalls::forget(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto entry = take_locked(id);
  lock.unlock();
}

std::size_t PendingCalls::close(std::string reason) {
  std::unordered_map<std::uint64_t, Entry> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closing.swap(entries_);
    deadlines_.clear();
    timer_.cancel();
    armed_for_.reset();
  }
  for (auto& [id, entry] : closing) entry.slot->finish(CallOutcome{CallOutcome::Kind::closed, {}, reason});
  return closing.size();
}

std::optional<PendingCalls::Entry> PendingCalls::take_locked(std::uint64_t id) {
  auto node = entries_.extract(id);
  if (!node) return std::nullopt;
  if (node.mapped().limit) deadlines_.erase(Deadline{node.mapped().deadline, id});
  return std::move(node.mapped());
}

void PendingCalls::schedule_locked(std::uint64_t id, Entry& entry) {
  entry.deadline = deadline_after(*entry.limit);
  deadlines_.emplace(entry.deadline, id);
  // Limits mostly repeat, so a new deadline rarely comes before the armed one.
  if (!armed_for_ || entry.deadline < *armed_for_) arm_locked();
}

void PendingCalls::arm_locked() {
  if (deadlines_.empty()) {
    armed_for_.reset();
    return;
  }
  armed_for_ = deadlines_.begin()->first;
  timer_.expires_at(*armed_for_);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->sweep();
  });
}

void PendingCalls::sweep() {
  std::vector<Entry> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // A timer re-armed for another deadline has superseded this completion.
    if (!armed_for_ || *armed_for_ > now) return;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      const std::uint64_t id = deadlines_.begin()->second;
      if (auto entry = take_locked(id)) expired.push_back(std::move(*entry));
    }
    arm_locked();
  }
  for (auto& entry : expired) entry.slot->finish(CallOutcome{CallOutcome::Kind::timed_out, {}, {}});
}

}  // namespace halyn_daemon_client::detail
