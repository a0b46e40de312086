#include "halyn/ir/state_mutation.hpp"

#include <utility>
#include <variant>

namespace halyn_ir {

// Built as the object itself, its members appended in key order: an action
// encodes one for every key it changes, and the codec's generic writer would
// copy the value once more and sort the members it was handed.
halyn_core::json::Json StateMutation::encode(StateMutation mutation) {
  using halyn_core::json::Json;
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  if (auto* set = std::get_if<SetMutation>(&mutation)) {
    members.reserve(2);
    members.emplace_back("op", Json("set"));
    members.emplace_back("value", std::move(set->value));
  } else {
    members.emplace_back("op", Json("delete"));
  }
  return object;
}

halyn_core::Result<StateMutation, halyn_core::json::JsonError> StateMutation::decode(const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<StateMutation>(value);
}

}  // namespace halyn_ir
