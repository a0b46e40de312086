#include "halyn/verify/static_state.hpp"

#include <cmath>

#include "halyn/ir/state_key.hpp"

namespace halyn_verify {

void StaticState::set(std::string key, Json value) {
  if (auto it = unknown_keys.find(key); it != unknown_keys.end()) unknown_keys.erase(it);
  values.insert_or_assign(std::move(key), std::move(value));
}

bool StaticState::exists(std::string_view key) const { return values.contains(std::string(key)); }

std::optional<Json> StaticState::get_value(std::string_view key) const {
  const auto it = values.find(std::string(key));
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool StaticState::is_unknown(std::string_view key) const { return unknown_keys.contains(key); }

void apply_state_write(const halyn_ir::Action& action, StaticState& state) {
  if (auto key = halyn_ir::state_key(action, halyn_ir::ActionType::state_write)) {
    const auto value = action.parameters.find("value");
    state.set(std::string(*key), value == action.parameters.end() ? Json() : value->second);
  }
}

void apply_action_effects(const halyn_ir::Action& action, StaticState& state) {
  apply_state_write(action, state);
  for (const auto& [key, value] : action.expected_effects) state.set(key, value);
}

bool value_matches_type(const Json& value, std::string_view type_name) {
  if (type_name == "null") return value.is_null();
  if (type_name == "boolean") return value.is_boolean();
  if (type_name == "number") return value.is_number();
  if (type_name == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double d = value.get<double>();
    return std::isfinite(d) && d - std::trunc(d) == 0.0;
  }
  if (type_name == "string") return value.is_string();
  if (type_name == "array") return value.is_array();
  if (type_name == "object") return value.is_object();
  return true;
}

}  // namespace halyn_verify
