// The verification cascade: how far to escalate checking an uncertain
// answer. Not at all when the current confidence meets the target; else up
// the ladder of tiers in the order given, stopping at the first whose
// expected confidence meets the target while the cumulative cost stays
// within the budget (equal to it is within).
//
// Confidences and the target are clamped to [0, 1]; costs and the budget are
// used as given. When no tier is accepted the outcome names the best tier
// seen before the walk ended (the earlier of equal ones), or none.
//
// Thread-safety: a pure function over its arguments; the records are values.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_memgine::cascade {

enum class CascadeTier { self_reflect, tool_verify, human_expert };

const halyn_core::json::Enumeration<CascadeTier>& json_enum(std::type_identity<CascadeTier>);

struct TierSpec {
  CascadeTier tier{};
  double cost = 0.0;
  double expected_confidence = 0.0;
};

const halyn_core::json::Record<TierSpec>& json_record(std::type_identity<TierSpec>);

struct CascadePolicy {
  double confidence_target = 0.0;
  double budget = 0.0;  // the most cumulative cost allowed
  std::vector<TierSpec> tiers;  // tried in this order
};

const halyn_core::json::Record<CascadePolicy>& json_record(std::type_identity<CascadePolicy>);

// The outcome, written as {"decision": kind, ...its fields}.
namespace outcome {
struct AlreadyConfident {
  double confidence = 0.0;
};
struct Accept {
  CascadeTier tier{};
  double confidence = 0.0;
  double cost_spent = 0.0;
};
struct Exhausted {
  std::optional<CascadeTier> best_tier;  // null when no tier improved
  double confidence = 0.0;
  double cost_spent = 0.0;  // spent up to the best tier, 0 without one
};
const halyn_core::json::Record<AlreadyConfident>& json_record(std::type_identity<AlreadyConfident>);
const halyn_core::json::Record<Accept>& json_record(std::type_identity<Accept>);
const halyn_core::json::Record<Exhausted>& json_record(std::type_identity<Exhausted>);
}  // namespace outcome

struct CascadeOutcome : std::variant<outcome::AlreadyConfident, outcome::Accept, outcome::Exhausted> {
  using variant::variant;
};

const halyn_core::json::Tagged<CascadeOutcome>& json_tagged(std::type_identity<CascadeOutcome>);

CascadeOutcome decide_cascade(double current_confidence, const CascadePolicy& policy);

}  // namespace halyn_memgine::cascade
