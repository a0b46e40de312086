// Self-evolution planning: for one planning cycle, which parts of the agent
// to evolve now, which to defer and which to leave alone.
//
// A part is skipped below the pressure threshold, deferred while its
// evidence is short of its minimum, and otherwise a candidate of priority
// pressure / cost. Candidates are taken highest priority first (equal ones
// in input order) while the cost budget lasts; one that does not fit is
// deferred and the walk goes on, so a cheaper one after it may still fit.
// There is one decision per input entry, in input order; a part named twice
// gets two independent decisions.
//
// Thread-safety: a pure function over its arguments; the records are values.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_memgine::self_evolution {

enum class EvolvableComponent { memory, skills, harness, context, tools };

const halyn_core::json::Enumeration<EvolvableComponent>& json_enum(std::type_identity<EvolvableComponent>);

// One part's signals; written flat into `ComponentState`.
struct EvolutionSignals {
  double pressure = 0.0;
  std::uint64_t evidence = 0;
  std::uint64_t min_evidence = 0;
  double cost = 1.0;  // 0 or below counts as 1
};

struct ComponentState : EvolutionSignals {
  EvolvableComponent component{};
};

const halyn_core::json::Record<ComponentState>& json_record(std::type_identity<ComponentState>);

struct EvolutionPolicy {
  double pressure_threshold = 0.2;
  // Unlimited unless given: JSON cannot state infinity.
  double budget = std::numeric_limits<double>::infinity();
};

const halyn_core::json::Record<EvolutionPolicy>& json_record(std::type_identity<EvolutionPolicy>);

enum class EvolutionAction { evolve_now, defer, skip };
enum class DeferReason { insufficient_evidence, budget_exhausted };

const halyn_core::json::Enumeration<EvolutionAction>& json_enum(std::type_identity<EvolutionAction>);
const halyn_core::json::Enumeration<DeferReason>& json_enum(std::type_identity<DeferReason>);

struct EvolutionDecision {
  EvolvableComponent component{};
  EvolutionAction action{};
  // 0 for a skipped part and for one deferred for lack of evidence.
  double priority = 0.0;
  std::optional<DeferReason> defer_reason;  // exactly when deferred
  std::string reason;
};

const halyn_core::json::Record<EvolutionDecision>& json_record(std::type_identity<EvolutionDecision>);

struct EvolutionPlan {
  std::vector<EvolutionDecision> decisions;  // in input order
  double spent = 0.0;
  std::vector<EvolvableComponent> evolve_now;  // in the order chosen
};

const halyn_core::json::Record<EvolutionPlan>& json_record(std::type_identity<EvolutionPlan>);

EvolutionPlan plan_evolution(std::span<const ComponentState> components, const EvolutionPolicy& policy);

}  // namespace halyn_memgine::self_evolution
