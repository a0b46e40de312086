#include "halyn/core/cancel_token.hpp"

#include <utility>

namespace halyn_core {

struct CancelToken::Registration::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancelToken::Registration::~Registration() {
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id_);
}

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const {
  std::lock_guard lock(state_->mutex);
  if (std::exchange(state_->cancelled, true)) return;
  // Held throughout so that a registration being destroyed waits for its
  // callback to finish.
  for (auto& [id, callback] : state_->callbacks) callback();
  state_->callbacks.clear();
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) const {
  std::lock_guard lock(state_->mutex);
  std::uint64_t id = state_->next_id++;
  if (state_->cancelled) {
    callback();
  } else {
    state_->callbacks.emplace(id, std::move(callback));
  }
  return Registration(state_, id);
}

}  // namespace halyn_core
