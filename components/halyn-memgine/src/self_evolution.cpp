#include "halyn/memgine/self_evolution.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "halyn/core/stable_merge.hpp"

namespace halyn_memgine::self_evolution {

namespace json = halyn_core::json;

const json::Enumeration<EvolvableComponent>& json_enum(std::type_identity<EvolvableComponent>) {
  using C = EvolvableComponent;
  static const json::Enumeration<C> e(
      {{C::memory, "memory"}, {C::skills, "skills"}, {C::harness, "harness"}, {C::context, "context"}, {C::tools, "tools"}});
  return e;
}

const json::Enumeration<EvolutionAction>& json_enum(std::type_identity<EvolutionAction>) {
  using A = EvolutionAction;
  static const json::Enumeration<A> e({{A::evolve_now, "evolve_now"}, {A::defer, "defer"}, {A::skip, "skip"}});
  return e;
}

const json::Enumeration<DeferReason>& json_enum(std::type_identity<DeferReason>) {
  using R = DeferReason;
  static const json::Enumeration<R> e(
      {{R::insufficient_evidence, "insufficient_evidence"}, {R::budget_exhausted, "budget_exhausted"}});
  return e;
}

const json::Record<ComponentState>& json_record(std::type_identity<ComponentState>) {
  using T = ComponentState;
  // The signals are members of the base; naming the field types converts
  // their member pointers to members of ComponentState.
  static const json::Record<T> record("ComponentState", {
      json::field<T, EvolvableComponent>("component", &T::component),
      json::field<T, double>("pressure", &T::pressure).or_default(),
      json::field<T, std::uint64_t>("evidence", &T::evidence).or_default(),
      json::field<T, std::uint64_t>("min_evidence", &T::min_evidence).or_default(),
      json::field<T, double>("cost", &T::cost).or_default(),
  });
  return record;
}

const json::Record<EvolutionPolicy>& json_record(std::type_identity<EvolutionPolicy>) {
  using T = EvolutionPolicy;
  static const json::Record<T> record("EvolutionPolicy", {
      json::field("pressure_threshold", &T::pressure_threshold).or_default(),
      json::field("budget", &T::budget).or_default(),
  });
  return record;
}

const json::Record<EvolutionDecision>& json_record(std::type_identity<EvolutionDecision>) {
  using T = EvolutionDecision;
  static const json::Record<T> record("EvolutionDecision", {
      json::field("component", &T::component),
      json::field("action", &T::action),
      json::field("priority", &T::priority),
      json::field("defer_reason", &T::defer_reason),
      json::field("reason", &T::reason),
  });
  return record;
}

const json::Record<EvolutionPlan>& json_record(std::type_identity<EvolutionPlan>) {
  using T = EvolutionPlan;
  static const json::Record<T> record("EvolutionPlan", {
      json::field("decisions", &T::decisions),
      json::field("spent", &T::spent),
      json::field("evolve_now", &T::evolve_now),
  });
  return record;
}

EvolutionPlan plan_evolution(std::span<const ComponentState> components, const EvolutionPolicy& policy) {
  struct Candidate {
    std::size_t index;
    double priority;
    double cost;
  };
  EvolutionPlan plan;
  plan.decisions.resize(components.size());
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const ComponentState& state = components[i];
    EvolutionDecision& decision = plan.decisions[i];
    decision.component = state.component;
    if (state.pressure < policy.pressure_threshold) {
      decision.action = EvolutionAction::skip;
      decision.reason = fmt::format("pressure {:.2f} below threshold {:.2f} — no cause to evolve", state.pressure,
                                    policy.pressure_threshold);
    } else if (state.evidence < state.min_evidence) {
      decision.action = EvolutionAction::defer;
      decision.defer_reason = DeferReason::insufficient_evidence;
      decision.reason = fmt::format("under pressure ({:.2f}) but only {} of {} evidence — deferring to avoid overfitting",
                                    state.pressure, state.evidence, state.min_evidence);
    } else {
      const double cost = state.cost > 0 ? state.cost : 1.0;
      candidates.push_back({i, state.pressure / cost, cost});
    }
  }

  halyn_core::stable_merge_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.priority > b.priority || (!(b.priority > a.priority) && a.index < b.index);
  });

  for (const Candidate& c : candidates) {
    EvolutionDecision& decision = plan.decisions[c.index];
    decision.priority = c.priority;
    if (plan.spent + c.cost <= policy.budget) {
      decision.action = EvolutionAction::evolve_now;
      decision.reason = fmt::format("pressure {:.2f}, evidence sufficient, priority {:.3f} — evolve now",
                                    components[c.index].pressure, c.priority);
      plan.evolve_now.push_back(decision.component);
      plan.spent += c.cost;
    } else {
      decision.action = EvolutionAction::defer;
      decision.defer_reason = DeferReason::budget_exhausted;
      decision.reason = fmt::format("priority {:.3f} but cost {:.2f} exceeds remaining budget {:.2f} — deferring",
                                    c.priority, c.cost, policy.budget - plan.spent);
    }
  }
  return plan;
}

}  // namespace halyn_memgine::self_evolution
