// What happens when an action fails or has to be undone.
//
// Every action carries a `FailureBehavior` (abort the proposal, retry, or skip
// and go on), a `Reversibility` claim, and optionally a `Compensation`: the
// step that undoes it, either a registered tool with parameters or another
// action of the same proposal. The executor does not run compensations; they
// are declarations for the proposal checks, admission and for callers that
// undo external effects themselves. All are plain values, read and written as
// JSON through the record codec of halyn-core.
#pragma once

#include <string>
#include <variant>

#include "halyn/core/record.hpp"

namespace halyn_ir {

// "abort" (the default): one attempt, a failure aborts the proposal; "retry":
// up to 1 + max_retries attempts; "skip": one attempt, a failure is recorded
// as skipped and the proposal goes on.
enum class FailureBehavior { abort, retry, skip };

inline const auto& json_enum(std::type_identity<FailureBehavior>) {
  static const halyn_core::json::Enumeration<FailureBehavior> e(
      {{FailureBehavior::abort, "abort"}, {FailureBehavior::retry, "retry"}, {FailureBehavior::skip, "skip"}});
  return e;
}

// "irreversible" is the default: an action that claims nothing is treated as
// such. A "compensable" action is expected to carry a compensation; only the
// proposal checks report one that does not.
enum class Reversibility { reversible, compensable, irreversible };

inline const auto& json_enum(std::type_identity<Reversibility>) {
  static const halyn_core::json::Enumeration<Reversibility> e({{Reversibility::reversible, "reversible"},
                                                                {Reversibility::compensable, "compensable"},
                                                                {Reversibility::irreversible, "irreversible"}});
  return e;
}

// Calling the registered tool `tool` with `parameters` undoes the action.
struct ToolCompensation {
  std::string tool;
  halyn_core::json::JsonMap parameters;
};

inline const auto& json_record(std::type_identity<ToolCompensation>) {
  using namespace halyn_core::json;
  static const Record<ToolCompensation> r("variant Compensation::Tool", {
      field("tool", &ToolCompensation::tool),
      field("parameters", &ToolCompensation::parameters).or_default(),
  });
  return r;
}

// The action of the same proposal whose id is `action_id` undoes this one.
struct ActionRefCompensation {
  std::string action_id;
};

inline const auto& json_record(std::type_identity<ActionRefCompensation>) {
  using namespace halyn_core::json;
  static const Record<ActionRefCompensation> r("variant Compensation::ActionRef", {
      field("action_id", &ActionRefCompensation::action_id),
  });
  return r;
}

// Tagged by "type": {"type":"tool","tool":..,"parameters":{..}} or
// {"type":"action_ref","action_id":..}, the tag anywhere among the keys; also
// read from the array form ["tool", name, parameters?] or ["action_ref", id].
struct Compensation : std::variant<ToolCompensation, ActionRefCompensation> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<Compensation>) {
  using namespace halyn_core::json;
  static const Tagged<Compensation> t("Compensation", "type",
                                      {alternative<ToolCompensation>("tool"),
                                       alternative<ActionRefCompensation>("action_ref")});
  return t;
}

}  // namespace halyn_ir
