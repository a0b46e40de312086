#include "halyn/verify/goal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/verify/expected_value.hpp"

namespace halyn_verify::goal {

using halyn_core::json::Record;

const Record<AllOf>& json_record(std::type_identity<AllOf>) {
  using namespace halyn_core::json;
  static const Record<AllOf> r("variant GoalCondition::AllOf", {field("conditions", &AllOf::conditions)});
  return r;
}

const Record<AnyOf>& json_record(std::type_identity<AnyOf>) {
  using namespace halyn_core::json;
  static const Record<AnyOf> r("variant GoalCondition::AnyOf", {field("conditions", &AnyOf::conditions)});
  return r;
}

const Record<ToolReceiptsGrounded>& json_record(std::type_identity<ToolReceiptsGrounded>) {
  static const Record<ToolReceiptsGrounded> r("variant GoalCondition::ToolReceiptsGrounded",
                                              std::vector<halyn_core::json::FieldInfo<ToolReceiptsGrounded>>{});
  return r;
}

const Record<PlanAchieved>& json_record(std::type_identity<PlanAchieved>) {
  static const Record<PlanAchieved> r("variant GoalCondition::PlanAchieved",
                                      std::vector<halyn_core::json::FieldInfo<PlanAchieved>>{});
  return r;
}

const Record<StateConsistent>& json_record(std::type_identity<StateConsistent>) {
  static const Record<StateConsistent> r("variant GoalCondition::StateConsistent",
                                         std::vector<halyn_core::json::FieldInfo<StateConsistent>>{});
  return r;
}

const Record<StatePredicate>& json_record(std::type_identity<StatePredicate>) {
  using namespace halyn_core::json;
  static const Record<StatePredicate> r("variant GoalCondition::StatePredicate", {
      field("key", &StatePredicate::key),
      field("equals", &StatePredicate::equals),
  });
  return r;
}

const Record<Command>& json_record(std::type_identity<Command>) {
  using namespace halyn_core::json;
  static const Record<Command> r("variant GoalCondition::Command", {
      field("id", &Command::id),
      field("expect_exit", &Command::expect_exit),
  });
  return r;
}

const Record<ModelJudge>& json_record(std::type_identity<ModelJudge>) {
  using namespace halyn_core::json;
  static const Record<ModelJudge> r("variant GoalCondition::ModelJudge", {field("id", &ModelJudge::id)});
  return r;
}

const halyn_core::json::Tagged<GoalCondition>& json_tagged(std::type_identity<GoalCondition>) {
  using namespace halyn_core::json;
  static const Tagged<GoalCondition> t("GoalCondition", "kind",
                                       {alternative<AllOf>("all_of"), alternative<AnyOf>("any_of"),
                                        alternative<ToolReceiptsGrounded>("tool_receipts_grounded"),
                                        alternative<PlanAchieved>("plan_achieved"),
                                        alternative<StateConsistent>("state_consistent"),
                                        alternative<StatePredicate>("state_predicate"),
                                        alternative<Command>("command"), alternative<ModelJudge>("model_judge")});
  return t;
}

namespace {

GoalVerdict met(std::string reason, bool grounded = true) { return {true, grounded, std::move(reason)}; }
GoalVerdict unmet(std::string reason) { return {false, true, std::move(reason)}; }

std::string json_text(const Json& value) {
  std::string out;
  halyn_core::json::write_value(out, value);
  return out;
}

// A leaf over one gathered boolean: true, false or never gathered.
GoalVerdict flag(const std::optional<bool>& gathered, const char* when_true, const char* when_false,
                 const char* when_absent) {
  if (!gathered) return unmet(when_absent);
  return *gathered ? met(when_true) : unmet(when_false);
}

struct Evaluator {
  const GoalInputs& inputs;

  GoalVerdict operator()(const AllOf& node) const {
    if (node.conditions.empty()) return met("no conditions (vacuously met)");
    bool grounded = true;
    for (const auto& child : node.conditions) {
      GoalVerdict v = eval(child, inputs);
      if (!v.met) return v;
      grounded = grounded && v.grounded;
    }
    return met(fmt::format("all {} conditions met", node.conditions.size()), grounded);
  }

  GoalVerdict operator()(const AnyOf& node) const {
    if (node.conditions.empty()) return unmet("no conditions (vacuously unmet)");
    std::optional<std::string> first_met;
    bool grounded = false;
    std::vector<std::string> reasons;
    for (const auto& child : node.conditions) {
      GoalVerdict v = eval(child, inputs);
      if (v.met) {
        grounded = grounded || v.grounded;
        if (!first_met) first_met = std::move(v.reason);
      } else if (!first_met) {
        reasons.push_back(std::move(v.reason));
      }
    }
    if (first_met) return met(std::move(*first_met), grounded);
    return unmet(fmt::format("none of {} conditions met: {}", node.conditions.size(), fmt::join(reasons, "; ")));
  }

  GoalVerdict operator()(const ToolReceiptsGrounded&) const {
    return flag(inputs.receipts_grounded, "tool claims are grounded against the receipts",
                "tool claims are NOT grounded \u2014 hallucinated tool use detected",
                "tool-receipt grounding was not gathered");
  }

  GoalVerdict operator()(const PlanAchieved&) const {
    return flag(inputs.plan_achieved, "plan check reports the goal facts achieved",
                "plan check reports the goal facts are not yet achieved", "plan check was not gathered");
  }

  GoalVerdict operator()(const StateConsistent&) const {
    return flag(inputs.state_consistent, "shared state is transactionally consistent",
                "shared state is inconsistent (unresolved conflict / drift)", "state consistency was not gathered");
  }

  GoalVerdict operator()(const StatePredicate& leaf) const {
    const auto current = inputs.state.find(leaf.key);
    if (current == inputs.state.end()) return unmet(fmt::format("state key '{}' is not present", leaf.key));
    if (equals_expected_value(current->second, leaf.equals)) {
      return met(fmt::format("state['{}'] == {}", leaf.key, json_text(leaf.equals)));
    }
    return unmet(
        fmt::format("state['{}'] is {}, expected {}", leaf.key, json_text(current->second), json_text(leaf.equals)));
  }

  GoalVerdict operator()(const Command& leaf) const {
    const auto code = inputs.command_exits.find(leaf.id);
    if (code == inputs.command_exits.end()) return unmet(fmt::format("command check '{}' was not run", leaf.id));
    if (code->second == leaf.expect_exit) return met(fmt::format("command '{}' exited {}", leaf.id, leaf.expect_exit));
    return unmet(fmt::format("command '{}' exited {}, expected {}", leaf.id, code->second, leaf.expect_exit));
  }

  GoalVerdict operator()(const ModelJudge& leaf) const {
    const auto verdict = inputs.model_verdicts.find(leaf.id);
    if (verdict == inputs.model_verdicts.end()) {
      return unmet(fmt::format("model judge '{}' returned no verdict", leaf.id));
    }
    if (!verdict->second) return unmet(fmt::format("model judge '{}' says not yet met", leaf.id));
    return met(fmt::format("model judge '{}' says met (UNGROUNDED \u2014 transcript-only)", leaf.id), false);
  }
};

}  // namespace

GoalVerdict eval(const GoalCondition& condition, const GoalInputs& inputs) {
  return std::visit(Evaluator{inputs}, static_cast<const GoalCondition::variant&>(condition));
}

GoalVerdict evaluate_goal(const GoalCondition& condition, const GoalInputs& inputs) {
  GoalVerdict verdict = eval(condition, inputs);
  verdict.grounded = !verdict.met || verdict.grounded;
  return verdict;
}

}  // namespace halyn_verify::goal
