// The state key of a state action: the string parameter "key" that a
// state_write sets, a state_read reads and an assertion compares. The key
// lists, the dependency graph and the proposal checks all read it from here.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/ir/action.hpp"

namespace halyn_ir {

// The string parameter "key" of an action of type `kind`; none for another
// type or a "key" that is not a JSON string. Valid while `action` is.
inline std::optional<std::string_view> state_key(const Action& action, ActionType kind) {
  if (action.type != kind) return std::nullopt;
  const auto it = action.parameters.find("key");
  if (it == action.parameters.end() || !it->second.is_string()) return std::nullopt;
  return std::string_view(it->second.get_ref<const std::string&>());
}

}  // namespace halyn_ir
