// One change of one state key, as an action result reports it.
//
// The executor fills an action result's `state_changes` with the encodings of
// these: {"op":"set","value":V} when the key now holds V, {"op":"delete"} when
// it was removed. A plain value.
#pragma once

#include <variant>

#include "halyn/core/record.hpp"

namespace halyn_ir {

struct SetMutation {
  halyn_core::json::Json value;  // absent in JSON: null
};

struct DeleteMutation {};

struct StateMutation : std::variant<SetMutation, DeleteMutation> {
  using variant::variant;

  // {"op":"set","value":V} or {"op":"delete"}; cannot fail.
  static halyn_core::json::Json encode(StateMutation mutation);

  // From an object tagged by "op" (anywhere among its keys; other keys are
  // ignored, "value" given twice fails) or from the array ["set", V?] or
  // ["delete"]; any other JSON type is an invalid type.
  static halyn_core::Result<StateMutation, halyn_core::json::JsonError> decode(const halyn_core::json::Json& value);
};

inline const auto& json_record(std::type_identity<SetMutation>) {
  using namespace halyn_core::json;
  static const Record<SetMutation> r("variant StateMutation::Set", {field("value", &SetMutation::value).or_default()});
  return r;
}

inline const auto& json_record(std::type_identity<DeleteMutation>) {
  static const halyn_core::json::Record<DeleteMutation> r("variant StateMutation::Delete", {});
  return r;
}

inline const auto& json_tagged(std::type_identity<StateMutation>) {
  using namespace halyn_core::json;
  static const Tagged<StateMutation> t("StateMutation", "op",
                                       {alternative<SetMutation>("set"), alternative<DeleteMutation>("delete")});
  return t;
}

}  // namespace halyn_ir
