#include "halyn/ir/state_mutation.hpp"

namespace halyn_ir {

halyn_core::json::Json StateMutation::encode(StateMutation mutation) { return halyn_core::json::to_value(mutation); }

halyn_core::Result<StateMutation, halyn_core::json::JsonError> StateMutation::decode(const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<StateMutation>(value);
}

}  // namespace halyn_ir
