// The last check before an action runs.
//
// `validate_action` decides whether the executor may run one action against
// the registered tools and the current state, in six checks that always all
// run, in this order: the tool is registered; the string entries of its
// schema's "required" array are present; the parameters satisfy its schema
// (a non-empty object schema, compiled afresh on every call); a "tool"
// compensation names a registered tool; every precondition holds; every state
// dependency exists. Each problem becomes one `ValidationError`, in the order
// found; an unregistered tool skips the two schema checks. Nothing here
// fails: an empty error list means the action may run.
//
// The state is read through halyn-ir's `StateView`, one read per check, so it
// may change between two checks of one call. The validator keeps no state;
// the caller keeps the registry unchanged for the duration of the call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/ir/tool_schema.hpp"

namespace halyn_validator {

// Tool name → declaration; names match exactly.
using ToolRegistry = std::map<std::string, halyn_ir::ToolSchema, std::less<>>;

struct ValidationError {
  std::string action_id;
  std::string message;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

inline const auto& json_record(std::type_identity<ValidationError>) {
  using namespace halyn_core::json;
  static const Record<ValidationError> r("ValidationError", {
      field("action_id", &ValidationError::action_id),
      field("message", &ValidationError::message),
  });
  return r;
}

struct ValidationResult {
  std::string action_id;
  // Empty when the action may run.
  std::vector<ValidationError> errors;
};

inline const auto& json_record(std::type_identity<ValidationResult>) {
  using namespace halyn_core::json;
  static const Record<ValidationResult> r("ValidationResult", {
      field("action_id", &ValidationResult::action_id),
      field("errors", &ValidationResult::errors),
  });
  return r;
}

ValidationResult validate_action(const halyn_ir::Action& action, const halyn_ir::StateView& state,
                                 const ToolRegistry& tools);

// The action's parameters as one JSON object: the instance its tool's schema
// is checked against.
halyn_core::json::Json parameters_to_value(const halyn_core::json::JsonMap& parameters);

}  // namespace halyn_validator
