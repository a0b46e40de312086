#include "halyn/state/scoped_state_view.hpp"

#include <utility>

#include "tenant_scope.hpp"

namespace halyn_state {

std::optional<halyn_core::json::Json> ScopedStateView::get(std::string_view key) const {
  return store_.get(detail::tenant_key(tenant_, std::string(key)));
}

halyn_core::Result<StateTransition, StateError> ScopedStateView::set(std::string key, halyn_core::json::Json value,
                                                                     std::string_view action_id) {
  return store_.set(detail::tenant_key(tenant_, std::move(key)), std::move(value), action_id);
}

std::vector<KeyValue> ScopedStateView::scoped(std::vector<KeyValue> pairs) const {
  for (auto& pair : pairs) pair.first = detail::tenant_key(tenant_, std::move(pair.first));
  return pairs;
}

halyn_core::Result<std::vector<StateTransition>, StateError> ScopedStateView::set_batch(std::vector<KeyValue> pairs,
                                                                                        std::string_view action_id) {
  return store_.set_batch(scoped(std::move(pairs)), action_id);
}

halyn_core::Result<void, StateError> ScopedStateView::write_batch(std::vector<KeyValue> pairs,
                                                                  std::string_view action_id) {
  return store_.write_batch(scoped(std::move(pairs)), action_id);
}

}  // namespace halyn_state
