// Goal conditions: whether a goal is reached, judged from evidence the caller
// has already gathered rather than from a transcript.
//
// A `GoalCondition` is a tree: all_of / any_of nodes over leaves that each
// test one piece of `GoalInputs` (tool-receipt grounding, the plan check, the
// transaction consistency, a state value, a command's exit code, a model
// judge's verdict). Evidence that was never gathered makes its leaf unmet
// with a reason saying so. Only a model judge can be met without grounding;
// `grounded` carries that upward, so a met verdict resting on a model's word
// alone says so.
//
// Conditions and inputs are read from JSON through the record codec; a
// condition has no writer. Evaluation is pure, never fails, and may run on
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_verify::goal {

using halyn_core::json::Json;

struct GoalCondition;

struct AllOf {
  std::vector<GoalCondition> conditions;
};
struct AnyOf {
  std::vector<GoalCondition> conditions;
};
struct ToolReceiptsGrounded {};
struct PlanAchieved {};
struct StateConsistent {};
struct StatePredicate {
  std::string key;
  Json equals;
};
struct Command {
  std::string id;
  std::int32_t expect_exit = 0;
};
struct ModelJudge {
  std::string id;
};

// Tagged by "kind": all_of, any_of, tool_receipts_grounded, plan_achieved,
// state_consistent, state_predicate, command, model_judge (the order in
// which an unknown kind's fault lists them). Every field of a kind is
// required; other members are ignored.
struct GoalCondition : std::variant<AllOf, AnyOf, ToolReceiptsGrounded, PlanAchieved, StateConsistent,
                                    StatePredicate, Command, ModelJudge> {
  using variant::variant;
};

const halyn_core::json::Record<AllOf>& json_record(std::type_identity<AllOf>);
const halyn_core::json::Record<AnyOf>& json_record(std::type_identity<AnyOf>);
const halyn_core::json::Record<ToolReceiptsGrounded>& json_record(std::type_identity<ToolReceiptsGrounded>);
const halyn_core::json::Record<PlanAchieved>& json_record(std::type_identity<PlanAchieved>);
const halyn_core::json::Record<StateConsistent>& json_record(std::type_identity<StateConsistent>);
const halyn_core::json::Record<StatePredicate>& json_record(std::type_identity<StatePredicate>);
const halyn_core::json::Record<Command>& json_record(std::type_identity<Command>);
const halyn_core::json::Record<ModelJudge>& json_record(std::type_identity<ModelJudge>);
const halyn_core::json::Tagged<GoalCondition>& json_tagged(std::type_identity<GoalCondition>);

// The evidence a goal is judged on. An absent (or null) boolean means "not
// gathered"; absent maps are empty. Exit codes are signed 32-bit integers.
struct GoalInputs {
  std::optional<bool> receipts_grounded;
  std::optional<bool> plan_achieved;
  halyn_core::json::JsonMap state;
  std::optional<bool> state_consistent;
  std::map<std::string, bool, std::less<>> model_verdicts;
  std::map<std::string, std::int32_t, std::less<>> command_exits;
};

inline const auto& json_record(std::type_identity<GoalInputs>) {
  using namespace halyn_core::json;
  static const Record<GoalInputs> r("GoalInputs", {
      field("receipts_grounded", &GoalInputs::receipts_grounded),
      field("plan_achieved", &GoalInputs::plan_achieved),
      field("state", &GoalInputs::state).or_default(),
      field("state_consistent", &GoalInputs::state_consistent),
      field("model_verdicts", &GoalInputs::model_verdicts).or_default(),
      field("command_exits", &GoalInputs::command_exits).or_default(),
  });
  return r;
}

struct GoalVerdict {
  bool met = false;
  // Always true when unmet; when met, false if it rests on a model judge alone.
  bool grounded = true;
  // One line for people.
  std::string reason;
  friend bool operator==(const GoalVerdict&, const GoalVerdict&) = default;
};

inline const auto& json_record(std::type_identity<GoalVerdict>) {
  using namespace halyn_core::json;
  static const Record<GoalVerdict> r("GoalVerdict", {
      field("met", &GoalVerdict::met),
      field("grounded", &GoalVerdict::grounded),
      field("reason", &GoalVerdict::reason),
  });
  return r;
}

// The recursive evaluation: all_of stops at its first unmet child, any_of
// evaluates every child. Every unmet result is grounded.
GoalVerdict eval(const GoalCondition& condition, const GoalInputs& inputs);

// `eval`, with `grounded` forced true on an unmet verdict whatever a caller's
// tree gave.
GoalVerdict evaluate_goal(const GoalCondition& condition, const GoalInputs& inputs);

}  // namespace halyn_verify::goal
