// What the proposal checks know about run state at one point of a proposal.
//
// A `StaticState` starts from the caller's initial state and is advanced
// action by action with `apply_action_effects`, which applies only what an
// action declares: a state_write's key and value, then its expected effects.
// Precondition evaluation reads it through halyn-ir's `StateView`.
//
// Keys in `unknown_keys` count as present but undecidable: every precondition
// on them passes except "not_exists". No check of this component adds any;
// the set is honoured so that a caller that does gets that behaviour.
//
// A StaticState has one owner and is not shared between threads; values
// handed out are copies.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/precondition.hpp"

namespace halyn_verify {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

class StaticState final : public halyn_ir::StateView {
 public:
  StaticState() = default;
  explicit StaticState(JsonMap initial) : values(std::move(initial)) {}

  // Known values, keys compared byte for byte.
  JsonMap values;
  std::set<std::string, std::less<>> unknown_keys;

  // After this the key is known: it leaves `unknown_keys`.
  void set(std::string key, Json value);
  // Whether the key has a known value; a key only in `unknown_keys` does not.
  bool exists(std::string_view key) const;

  std::optional<Json> get_value(std::string_view key) const override;
  bool key_exists(std::string_view key) const override { return exists(key); }
  bool is_unknown(std::string_view key) const override;
};

// A state_write with a string "key" sets it to its "value" parameter (null
// when absent); then every expected effect is set, so an expected effect on
// the written key wins. Nothing else of the action changes the state.
void apply_action_effects(const halyn_ir::Action& action, StaticState& state);

// The first half of `apply_action_effects`: the state_write's own key only.
void apply_state_write(const halyn_ir::Action& action, StaticState& state);

// The JSON-Schema type test of parameter checks: "null", "boolean", "number",
// "integer" (whole numbers, 1.0 included, never NaN or infinities), "string",
// "array", "object", matched exactly. Any other type name matches every value.
bool value_matches_type(const Json& value, std::string_view type_name);

}  // namespace halyn_verify
