// Feasibility of a plan by symbolic forward simulation over sets of facts.
//
// A state is a set of facts (texts compared byte for byte). Each step needs
// its preconditions to hold, then removes its del_effects and adds its
// add_effects, whether or not its preconditions held, so one missing fact
// can cause defects in later steps too. The plan is valid when every
// precondition holds at its turn and every goal fact holds at the end.
//
// Requests are read from JSON through the record codec (unknown keys
// ignored, missing lists empty, a key given twice refused); `check_plan`
// itself never fails. Pure; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_verify::plan_check {

struct PlanStep {
  // Names the step in defects; need not be unique.
  std::string id;
  std::vector<std::string> preconditions;
  std::vector<std::string> add_effects;
  std::vector<std::string> del_effects;
};

inline const auto& json_record(std::type_identity<PlanStep>) {
  using namespace halyn_core::json;
  static const Record<PlanStep> r("PlanStep", {
      field("id", &PlanStep::id),
      field("preconditions", &PlanStep::preconditions).or_default(),
      field("add_effects", &PlanStep::add_effects).or_default(),
      field("del_effects", &PlanStep::del_effects).or_default(),
  });
  return r;
}

struct PlanCheckRequest {
  std::vector<std::string> initial;
  std::vector<PlanStep> steps;
  std::vector<std::string> goal;
};

inline const auto& json_record(std::type_identity<PlanCheckRequest>) {
  using namespace halyn_core::json;
  static const Record<PlanCheckRequest> r("PlanCheckRequest", {
      field("initial", &PlanCheckRequest::initial).or_default(),
      field("steps", &PlanCheckRequest::steps).or_default(),
      field("goal", &PlanCheckRequest::goal).or_default(),
  });
  return r;
}

enum class PlanDefectKind { unmet_precondition, goal_not_achieved };

inline const auto& json_enum(std::type_identity<PlanDefectKind>) {
  static const halyn_core::json::Enumeration<PlanDefectKind> e(
      {{PlanDefectKind::unmet_precondition, "unmet_precondition"},
       {PlanDefectKind::goal_not_achieved, "goal_not_achieved"}});
  return e;
}

struct PlanDefect {
  PlanDefectKind kind = PlanDefectKind::unmet_precondition;
  // The step whose precondition failed; none (and not written) for a goal fact.
  std::optional<std::string> step;
  std::string fact;
  std::string explanation;
  friend bool operator==(const PlanDefect&, const PlanDefect&) = default;
};

inline const auto& json_record(std::type_identity<PlanDefect>) {
  using namespace halyn_core::json;
  static const Record<PlanDefect> r("PlanDefect", {
      field("kind", &PlanDefect::kind),
      field("step", &PlanDefect::step),
      field("fact", &PlanDefect::fact),
      field("explanation", &PlanDefect::explanation),
  });
  return r;
}

struct PlanCheckReport {
  bool valid = true;
  // Step defects in step and precondition order, then goal defects.
  std::vector<PlanDefect> defects;
  // The facts after the last step, each once, sorted by bytes.
  std::vector<std::string> final_state;
};

inline const auto& json_record(std::type_identity<PlanCheckReport>) {
  using namespace halyn_core::json;
  static const Record<PlanCheckReport> r("PlanCheckReport", {
      field("valid", &PlanCheckReport::valid),
      field("defects", &PlanCheckReport::defects),
      field("final_state", &PlanCheckReport::final_state),
  });
  return r;
}

PlanCheckReport check_plan(const PlanCheckRequest& request);

}  // namespace halyn_verify::plan_check
