// Harness evolution: run telemetry of the agent harness in, reviewable change
// proposals out; a regression gate that judges a proposal on held-out
// telemetry; and the governed application of an accepted proposal's settings
// patch, which hands back the patch that undoes it.
//
// `EvolutionAgent::diagnose` checks five rules in a fixed order and appends
// one `HarnessMutation` per rule that fires. A mutation's id is
// "mut-{label}-{digest}" (`mutation_digest`), so the same telemetry always
// proposes the same ids. `EvolutionAgent::evaluate` stops at the first of
// its steps that decides. `HarnessConfig::apply` refuses in a fixed order
// (no patch, not promoted, needs a human) and leaves the config untouched
// when it refuses.
//
// Number texts are fixed-point through fmt, never the locale.
//
// Thread-safety: pure functions over their arguments; the records are values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/eventlog/harness_metrics.hpp"

namespace halyn_memgine::harness_evolution {

using halyn_eventlog::harness_metrics::HarnessMetrics;

// The harness parts a proposal may target, in the order the rules rely on.
enum class HarnessComponent {
  tool_schema,
  retrieval_policy,
  planning_config,
  retry_config,
  context_budget,
  workflow_topology,
  permission_rule,
  validator,
  prompt,
};

const halyn_core::json::Enumeration<HarnessComponent>& json_enum(std::type_identity<HarnessComponent>);

// The short label inside mutation ids ("retry").
std::string_view label(HarnessComponent component);
// The name in the approval message ("RetryConfig").
std::string_view display_name(HarnessComponent component);
// True for the parts whose changes always need a human.
bool is_safety_affecting(HarnessComponent component);

// Overlays map a tool name to its replacement description, in byte order.
using ToolOverlay = std::map<std::string, std::string>;

// A change of some of the tunable settings: an unset field is left as it is.
struct HarnessConfigPatch {
  std::optional<std::uint32_t> max_retries;
  std::optional<std::uint64_t> retry_backoff_ms;
  std::optional<std::uint32_t> planning_max_replans;
  std::optional<std::string> prompt_overlay;
  std::optional<ToolOverlay> tool_description_overlay;

  // At least one field set; an empty overlay text or map counts as set.
  bool has_concrete_change() const;
  // The prompt overlay or the tool overlay set.
  bool changes_model_facing_text() const;

  friend bool operator==(const HarnessConfigPatch&, const HarnessConfigPatch&) = default;
};

const halyn_core::json::Record<HarnessConfigPatch>& json_record(std::type_identity<HarnessConfigPatch>);

// What a proposal promises and how to refute and undo it.
struct ChangeContract {
  HarnessComponent component{};
  std::string target_failure;
  std::string predicted_improvement;
  std::vector<std::string> invariants;
  std::string falsifying_eval;
  std::string rollback;

  friend bool operator==(const ChangeContract&, const ChangeContract&) = default;
};

const halyn_core::json::Record<ChangeContract>& json_record(std::type_identity<ChangeContract>);

// One proposal; it targets `contract.component`. `patch` is always written,
// null when the fix is not a settings change.
struct HarnessMutation {
  std::string id;
  ChangeContract contract;
  std::string rationale;
  std::optional<HarnessConfigPatch> patch;

  friend bool operator==(const HarnessMutation&, const HarnessMutation&) = default;
};

const halyn_core::json::Record<HarnessMutation>& json_record(std::type_identity<HarnessMutation>);

// The gate's verdict, written as {"decision": kind, "reason": text}.
namespace verdict {
struct Promote {
  std::string reason;
  friend bool operator==(const Promote&, const Promote&) = default;
};
struct NeedsApproval {
  std::string reason;
  friend bool operator==(const NeedsApproval&, const NeedsApproval&) = default;
};
struct Reject {
  std::string reason;
  friend bool operator==(const Reject&, const Reject&) = default;
};
struct Incomparable {
  std::string reason;
  friend bool operator==(const Incomparable&, const Incomparable&) = default;
};
const halyn_core::json::Record<Promote>& json_record(std::type_identity<Promote>);
const halyn_core::json::Record<NeedsApproval>& json_record(std::type_identity<NeedsApproval>);
const halyn_core::json::Record<Reject>& json_record(std::type_identity<Reject>);
const halyn_core::json::Record<Incomparable>& json_record(std::type_identity<Incomparable>);
}  // namespace verdict

struct PromotionDecision
    : std::variant<verdict::Promote, verdict::NeedsApproval, verdict::Reject, verdict::Incomparable> {
  using variant::variant;
};

const halyn_core::json::Tagged<PromotionDecision>& json_tagged(std::type_identity<PromotionDecision>);

// The refusals of `HarnessConfig::apply`.
enum class HarnessEvolutionErrc { no_concrete_patch, not_promoted, needs_human_approval };

constexpr std::string_view error_format(HarnessEvolutionErrc e) {
  switch (e) {
    case HarnessEvolutionErrc::no_concrete_patch: return "mutation has no concrete config patch to apply";
    case HarnessEvolutionErrc::not_promoted:
      return "mutation was not promoted by the regression gate; refusing to apply";
    case HarnessEvolutionErrc::needs_human_approval:
      return "mutation cannot be auto-applied; requires human approval (component safety-affecting: {}; patch "
             "changes model-facing text: {})";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(HarnessEvolutionErrc) {
  return halyn_core::FailureClass::invalid_input;
}

using HarnessEvolutionError = halyn_core::Error<HarnessEvolutionErrc>;

// The tunable settings of the harness.
struct HarnessConfig {
  std::uint32_t max_retries = 0;
  std::uint64_t retry_backoff_ms = 0;
  std::uint32_t planning_max_replans = 0;
  std::optional<std::string> prompt_overlay;
  ToolOverlay tool_description_overlay;

  // Applies the patch of `mutation` when `decision` promoted it, or when
  // there is no decision because a human approved it; returns the patch that
  // restores what it replaced. A refusal leaves the config as it was.
  halyn_core::Result<HarnessConfigPatch, HarnessEvolutionError> apply(
      const HarnessMutation& mutation, const std::optional<PromotionDecision>& decision);

  // Applies `patch` unconditionally and returns its inverse. A blank prompt
  // overlay clears the overlay; a tool overlay replaces the whole map with
  // its entries whose name and description are both non-blank.
  HarnessConfigPatch apply_patch(const HarnessConfigPatch& patch);

  friend bool operator==(const HarnessConfig&, const HarnessConfig&) = default;
};

const halyn_core::json::Record<HarnessConfig>& json_record(std::type_identity<HarnessConfig>);

// The agent's thresholds; a field left out of the JSON keeps its default.
struct EvolutionConfig {
  double high_retry_ratio = 0.5;
  double low_success_rate = 0.7;
  double high_tokens_per_success = 5000.0;
  double regression_tolerance = 0.02;
  double min_target_improvement = 0.05;
  std::uint64_t min_failures_for_validator = 2;
};

const halyn_core::json::Record<EvolutionConfig>& json_record(std::type_identity<EvolutionConfig>);

// The 8 lowercase hex digits inside a mutation id: the low 32 bits of a
// 64-bit FNV-1a hash of "{label}|{body}", the body being the patch's compact
// JSON when it has a concrete change, else `target_failure`. The start value
// differs from the customary basis on purpose: ids already given out depend
// on it.
std::string mutation_digest(HarnessComponent component, const std::optional<HarnessConfigPatch>& patch,
                            std::string_view target_failure);

// The hash alone, over `text`: "" gives "739d0383".
std::string mutation_digest_of_text(std::string_view text);

class EvolutionAgent {
 public:
  EvolutionAgent() = default;
  explicit EvolutionAgent(EvolutionConfig config) : config_(config) {}

  const EvolutionConfig& config() const { return config_; }

  // Zero to five proposals, in rule order.
  std::vector<HarnessMutation> diagnose(const HarnessMetrics& metrics) const;

  // The regression gate over telemetry before and after the mutation.
  PromotionDecision evaluate(const HarnessMutation& mutation, const HarnessMetrics& baseline,
                             const HarnessMetrics& candidate) const;

 private:
  struct Proposal {
    HarnessComponent component;
    std::string_view target_failure;
    std::string_view predicted_improvement;
    std::vector<std::string> invariants;
    std::string_view falsifying_eval;
    std::string_view rollback;
  };
  static HarnessMutation mutation(const Proposal& proposal, std::string rationale,
                                  std::optional<HarnessConfigPatch> patch);
  PromotionDecision evaluate_component(HarnessComponent component, bool needs_approval,
                                       const HarnessMetrics& baseline, const HarnessMetrics& candidate) const;

  EvolutionConfig config_;
};

}  // namespace halyn_memgine::harness_evolution
