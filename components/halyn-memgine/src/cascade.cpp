#include "halyn/memgine/cascade.hpp"

#include <algorithm>

namespace halyn_memgine::cascade {

namespace json = halyn_core::json;

const json::Enumeration<CascadeTier>& json_enum(std::type_identity<CascadeTier>) {
  using T = CascadeTier;
  static const json::Enumeration<T> e(
      {{T::self_reflect, "self_reflect"}, {T::tool_verify, "tool_verify"}, {T::human_expert, "human_expert"}});
  return e;
}

const json::Record<TierSpec>& json_record(std::type_identity<TierSpec>) {
  using T = TierSpec;
  static const json::Record<T> record("TierSpec", {
      json::field("tier", &T::tier),
      json::field("cost", &T::cost),
      json::field("expected_confidence", &T::expected_confidence),
  });
  return record;
}

const json::Record<CascadePolicy>& json_record(std::type_identity<CascadePolicy>) {
  using T = CascadePolicy;
  static const json::Record<T> record("CascadePolicy", {
      json::field("confidence_target", &T::confidence_target),
      json::field("budget", &T::budget),
      json::field("tiers", &T::tiers),
  });
  return record;
}

namespace outcome {
const json::Record<AlreadyConfident>& json_record(std::type_identity<AlreadyConfident>) {
  using T = AlreadyConfident;
  static const json::Record<T> record("variant CascadeOutcome::AlreadyConfident",
                                      {json::field("confidence", &T::confidence)});
  return record;
}
const json::Record<Accept>& json_record(std::type_identity<Accept>) {
  using T = Accept;
  static const json::Record<T> record("variant CascadeOutcome::Accept", {
      json::field("tier", &T::tier),
      json::field("confidence", &T::confidence),
      json::field("cost_spent", &T::cost_spent),
  });
  return record;
}
const json::Record<Exhausted>& json_record(std::type_identity<Exhausted>) {
  using T = Exhausted;
  static const json::Record<T> record("variant CascadeOutcome::Exhausted", {
      json::field("best_tier", &T::best_tier).null_when_none(),
      json::field("confidence", &T::confidence),
      json::field("cost_spent", &T::cost_spent),
  });
  return record;
}
}  // namespace outcome

const json::Tagged<CascadeOutcome>& json_tagged(std::type_identity<CascadeOutcome>) {
  using json::alternative;
  static const json::Tagged<CascadeOutcome> tagged("CascadeOutcome", "decision", {
      alternative<outcome::AlreadyConfident>("already_confident"),
      alternative<outcome::Accept>("accept"),
      alternative<outcome::Exhausted>("exhausted"),
  });
  return tagged;
}

CascadeOutcome decide_cascade(double current_confidence, const CascadePolicy& policy) {
  const auto unit = [](double x) { return std::clamp(x, 0.0, 1.0); };
  const double target = unit(policy.confidence_target);
  const double current = unit(current_confidence);
  if (current >= target) return outcome::AlreadyConfident{current};

  double spent = 0.0;
  outcome::Exhausted best{std::nullopt, current, 0.0};
  for (const TierSpec& spec : policy.tiers) {
    spent += spec.cost;
    if (spent > policy.budget) break;
    const double expected = unit(spec.expected_confidence);
    if (expected >= target) return outcome::Accept{spec.tier, expected, spent};
    if (expected > best.confidence) best = {spec.tier, expected, spent};
  }
  return best;
}

}  // namespace halyn_memgine::cascade
