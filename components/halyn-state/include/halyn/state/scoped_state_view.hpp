// One tenant's key space inside a shared state store.
//
// With a non-empty tenant every key the view is given becomes
// "tenant:<tenant>:<key>"; with an empty tenant or none keys pass unchanged.
// The view holds no state of its own: records it returns carry the stored
// (prefixed) key.
//
// Thread-safety: as the store's. The store must outlive the view.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/state/state_store.hpp"

namespace halyn_state {

class ScopedStateView {
 public:
  ScopedStateView(StateStore& store, std::optional<std::string> tenant)
      : store_(store), tenant_(std::move(tenant)) {}

  std::optional<halyn_core::json::Json> get(std::string_view key) const;
  halyn_core::Result<StateTransition, StateError> set(std::string key, halyn_core::json::Json value,
                                                      std::string_view action_id);
  halyn_core::Result<std::vector<StateTransition>, StateError> set_batch(std::vector<KeyValue> pairs,
                                                                         std::string_view action_id);
  halyn_core::Result<void, StateError> write_batch(std::vector<KeyValue> pairs, std::string_view action_id);

 private:
  // The pairs with their keys in the tenant's space.
  std::vector<KeyValue> scoped(std::vector<KeyValue> pairs) const;

  StateStore& store_;
  std::optional<std::string> tenant_;
};

}  // namespace halyn_state
