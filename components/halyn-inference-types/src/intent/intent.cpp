#include "halyn/inference/intent.hpp"

namespace halyn_inference::intent {

const halyn_core::json::Enumeration<TaskHint>& json_enum(std::type_identity<TaskHint>) {
  static const halyn_core::json::Enumeration<TaskHint> e({{TaskHint::chat, "chat"},
                                                           {TaskHint::classify, "classify"},
                                                           {TaskHint::reasoning, "reasoning"},
                                                           {TaskHint::code, "code"}});
  return e;
}

const halyn_core::json::Record<IntentHint>& json_record(std::type_identity<IntentHint>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<IntentHint> record(
      "IntentHint", {
                        field("task", &IntentHint::task),
                        field("require", &IntentHint::require).or_default(),
                        field("exclude_models", &IntentHint::exclude_models).or_default(),
                        field("strict_exclusions", &IntentHint::strict_exclusions).or_default(),
                        field("prefer_local", &IntentHint::prefer_local).or_default(),
                        field("prefer_fast", &IntentHint::prefer_fast).or_default(),
                        field("prefer_quality", &IntentHint::prefer_quality).or_default(),
                        field("high_stakes", &IntentHint::high_stakes).or_default(),
                        field("require_ready", &IntentHint::require_ready).or_default(),
                    });
  return record;
}

halyn_core::Result<IntentHint, halyn_core::json::JsonError> IntentHint::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<IntentHint>(value);
}

}  // namespace halyn_inference::intent
