#include "halyn/memgine/harness_evolution.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_memgine::harness_evolution {

namespace json = halyn_core::json;

namespace {

struct ComponentTraits {
  HarnessComponent component;
  std::string_view json_name;
  std::string_view label;
  std::string_view display_name;
  bool safety_affecting;
};

constexpr std::array<ComponentTraits, 9> kComponents{{
    {HarnessComponent::tool_schema, "tool_schema", "toolschema", "ToolSchema", false},
    {HarnessComponent::retrieval_policy, "retrieval_policy", "retrieval", "RetrievalPolicy", false},
    {HarnessComponent::planning_config, "planning_config", "planning", "PlanningConfig", false},
    {HarnessComponent::retry_config, "retry_config", "retry", "RetryConfig", false},
    {HarnessComponent::context_budget, "context_budget", "context", "ContextBudget", false},
    {HarnessComponent::workflow_topology, "workflow_topology", "topology", "WorkflowTopology", true},
    {HarnessComponent::permission_rule, "permission_rule", "permission", "PermissionRule", true},
    {HarnessComponent::validator, "validator", "validator", "Validator", true},
    {HarnessComponent::prompt, "prompt", "prompt", "Prompt", true},
}};

// `traits` indexes the table by the enumerator's value.
static_assert([] {
  for (std::size_t i = 0; i < kComponents.size(); ++i) {
    if (static_cast<std::size_t>(kComponents[i].component) != i) return false;
  }
  return true;
}());

const ComponentTraits& traits(HarnessComponent component) {
  return kComponents[static_cast<std::size_t>(component)];
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The fraction by which `after` fell below `before` (negative when it rose).
double relative_drop(std::uint64_t before, std::uint64_t after) {
  return (static_cast<double>(before) - static_cast<double>(after)) / static_cast<double>(before);
}

std::string unrunnable_text(const std::optional<std::uint64_t>& count) {
  return count ? fmt::format("{}", *count) : std::string("unreported");
}

}  // namespace

const json::Enumeration<HarnessComponent>& json_enum(std::type_identity<HarnessComponent>) {
  using C = HarnessComponent;
  static const json::Enumeration<C> e({
      {C::tool_schema, kComponents[0].json_name},
      {C::retrieval_policy, kComponents[1].json_name},
      {C::planning_config, kComponents[2].json_name},
      {C::retry_config, kComponents[3].json_name},
      {C::context_budget, kComponents[4].json_name},
      {C::workflow_topology, kComponents[5].json_name},
      {C::permission_rule, kComponents[6].json_name},
      {C::validator, kComponents[7].json_name},
      {C::prompt, kComponents[8].json_name},
  });
  return e;
}

std::string_view label(HarnessComponent component) { return traits(component).label; }
std::string_view display_name(HarnessComponent component) { return traits(component).display_name; }
bool is_safety_affecting(HarnessComponent component) { return traits(component).safety_affecting; }

bool HarnessConfigPatch::has_concrete_change() const {
  return max_retries || retry_backoff_ms || planning_max_replans || prompt_overlay || tool_description_overlay;
}

bool HarnessConfigPatch::changes_model_facing_text() const {
  return prompt_overlay.has_value() || tool_description_overlay.has_value();
}

const json::Record<HarnessConfigPatch>& json_record(std::type_identity<HarnessConfigPatch>) {
  using T = HarnessConfigPatch;
  static const json::Record<T> record("HarnessConfigPatch", {
      json::field("max_retries", &T::max_retries),
      json::field("retry_backoff_ms", &T::retry_backoff_ms),
      json::field("planning_max_replans", &T::planning_max_replans),
      json::field("prompt_overlay", &T::prompt_overlay),
      json::field("tool_description_overlay", &T::tool_description_overlay),
  });
  return record;
}

const json::Record<ChangeContract>& json_record(std::type_identity<ChangeContract>) {
  using T = ChangeContract;
  static const json::Record<T> record("ChangeContract", {
      json::field("component", &T::component),
      json::field("target_failure", &T::target_failure),
      json::field("predicted_improvement", &T::predicted_improvement),
      json::field("invariants", &T::invariants),
      json::field("falsifying_eval", &T::falsifying_eval),
      json::field("rollback", &T::rollback),
  });
  return record;
}

const json::Record<HarnessMutation>& json_record(std::type_identity<HarnessMutation>) {
  using T = HarnessMutation;
  static const json::Record<T> record("HarnessMutation", {
      json::field("id", &T::id),
      json::field("contract", &T::contract),
      json::field("rationale", &T::rationale),
      json::field("patch", &T::patch).null_when_none(),
  });
  return record;
}

namespace verdict {
const json::Record<Promote>& json_record(std::type_identity<Promote>) {
  static const json::Record<Promote> record("variant PromotionDecision::Promote",
                                            {json::field("reason", &Promote::reason)});
  return record;
}
const json::Record<NeedsApproval>& json_record(std::type_identity<NeedsApproval>) {
  static const json::Record<NeedsApproval> record("variant PromotionDecision::NeedsApproval",
                                                  {json::field("reason", &NeedsApproval::reason)});
  return record;
}
const json::Record<Reject>& json_record(std::type_identity<Reject>) {
  static const json::Record<Reject> record("variant PromotionDecision::Reject",
                                           {json::field("reason", &Reject::reason)});
  return record;
}
const json::Record<Incomparable>& json_record(std::type_identity<Incomparable>) {
  static const json::Record<Incomparable> record("variant PromotionDecision::Incomparable",
                                                 {json::field("reason", &Incomparable::reason)});
  return record;
}
}  // namespace verdict

const json::Tagged<PromotionDecision>& json_tagged(std::type_identity<PromotionDecision>) {
  using json::alternative;
  static const json::Tagged<PromotionDecision> tagged("PromotionDecision", "decision", {
      alternative<verdict::Promote>("promote"),
      alternative<verdict::NeedsApproval>("needs_approval"),
      alternative<verdict::Reject>("reject"),
      alternative<verdict::Incomparable>("incomparable"),
  });
  return tagged;
}

const json::Record<HarnessConfig>& json_record(std::type_identity<HarnessConfig>) {
  using T = HarnessConfig;
  static const json::Record<T> record("HarnessConfig", {
      json::field("max_retries", &T::max_retries),
      json::field("retry_backoff_ms", &T::retry_backoff_ms),
      json::field("planning_max_replans", &T::planning_max_replans),
      json::field("prompt_overlay", &T::prompt_overlay),
      json::field("tool_description_overlay", &T::tool_description_overlay).or_default().omit_when_empty(),
  });
  return record;
}

const json::Record<EvolutionConfig>& json_record(std::type_identity<EvolutionConfig>) {
  using T = EvolutionConfig;
  static const json::Record<T> record("EvolutionConfig", {
      json::field("high_retry_ratio", &T::high_retry_ratio).or_default(),
      json::field("low_success_rate", &T::low_success_rate).or_default(),
      json::field("high_tokens_per_success", &T::high_tokens_per_success).or_default(),
      json::field("regression_tolerance", &T::regression_tolerance).or_default(),
      json::field("min_target_improvement", &T::min_target_improvement).or_default(),
      json::field("min_failures_for_validator", &T::min_failures_for_validator).or_default(),
  });
  return record;
}

std::string mutation_digest_of_text(std::string_view text) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:08x}", static_cast<std::uint32_t>(h));
}

std::string mutation_digest(HarnessComponent component, const std::optional<HarnessConfigPatch>& patch,
                            std::string_view target_failure) {
  const std::string body =
      patch && patch->has_concrete_change() ? json::write(*patch) : std::string(target_failure);
  return mutation_digest_of_text(fmt::format("{}|{}", label(component), body));
}

HarnessMutation EvolutionAgent::mutation(const Proposal& proposal, std::string rationale,
                                         std::optional<HarnessConfigPatch> patch) {
  HarnessMutation m;
  m.id = fmt::format("mut-{}-{}", label(proposal.component),
                     mutation_digest(proposal.component, patch, proposal.target_failure));
  m.contract = ChangeContract{
      .component = proposal.component,
      .target_failure = std::string(proposal.target_failure),
      .predicted_improvement = std::string(proposal.predicted_improvement),
      .invariants = proposal.invariants,
      .falsifying_eval = std::string(proposal.falsifying_eval),
      .rollback = std::string(proposal.rollback),
  };
  m.rationale = std::move(rationale);
  m.patch = std::move(patch);
  return m;
}

std::vector<HarnessMutation> EvolutionAgent::diagnose(const HarnessMetrics& metrics) const {
  const auto& trajectory = metrics.trajectory_efficiency;
  const std::uint64_t succeeded = trajectory.actions_succeeded;
  std::vector<HarnessMutation> out;

  if (succeeded > 0) {
    const double retries_per_success = ratio(metrics.recovery.retries, succeeded);
    if (retries_per_success > config_.high_retry_ratio) {
      out.push_back(mutation(
          {HarnessComponent::retry_config,
           "actions repeatedly fail-then-recover, inflating attempt cost",
           "tune retry backoff/limit to cut wasted attempts without lowering recovery",
           {"overall success rate must not drop"},
           "replay held-out trajectories; promote only if attempts fall and success holds",
           "restore the previous retry config"},
          fmt::format("retries/success = {:.2f} exceeds {:.2f}", retries_per_success, config_.high_retry_ratio),
          HarnessConfigPatch{.max_retries = 2, .retry_backoff_ms = 100}));
    }
  }

  if (trajectory.success_rate && *trajectory.success_rate < config_.low_success_rate &&
      metrics.recovery.replan_exhausted > 0) {
    out.push_back(mutation(
        {HarnessComponent::planning_config,
         "plans fail and replanning exhausts without recovering",
         "adjust decomposition/replan budget to reach a working trajectory",
         {"token cost must not increase beyond tolerance"},
         "replay held-out tasks; promote only if success rises without cost regression",
         "restore the previous planning config"},
        fmt::format("success_rate {:.2f} below {:.2f} with {} replan exhaustions", *trajectory.success_rate,
                    config_.low_success_rate, metrics.recovery.replan_exhausted),
        HarnessConfigPatch{.planning_max_replans = 4}));
  }

  if (succeeded > 0) {
    const double tokens_per_success = ratio(trajectory.total_tokens, succeeded);
    if (tokens_per_success > config_.high_tokens_per_success) {
      out.push_back(mutation(
          {HarnessComponent::retrieval_policy,
           "token spend per successful action is high — retrieval or context is bloated",
           "tighten retrieval/context budget to cut tokens without lowering success",
           {"success rate must not drop", "verification strength must hold"},
           "replay held-out trajectories; promote only if tokens fall and success holds",
           "restore the previous retrieval policy / context budget"},
          fmt::format("tokens/success = {:.0f} exceeds {:.0f}", tokens_per_success, config_.high_tokens_per_success),
          std::nullopt));
    }
  }

  if (trajectory.failed_attempts >= config_.min_failures_for_validator &&
      metrics.verification_strength.actions_rejected == 0) {
    out.push_back(mutation(
        {HarnessComponent::validator,
         "actions failed at runtime but verification rejected nothing — weak oracle",
         "add/strengthen a pre-execution check to catch this failure class earlier",
         {"must not raise false-rejection rate on previously-passing tasks"},
         "replay held-out trajectories incl. known-good ones; promote only if it catches the failure without new "
         "false rejections",
         "remove the added check"},
        fmt::format("{} failed attempts with 0 verifier rejections", trajectory.failed_attempts), std::nullopt));
  }

  if (metrics.safety.denials > 0) {
    out.push_back(mutation(
        {HarnessComponent::permission_rule,
         "actions are repeatedly denied by the permission gate",
         "re-scope the permission rule so legitimate actions are not blocked",
         {"must not widen access for genuinely high-risk actions"},
         "human review of the affected actions plus held-out replay",
         "restore the previous permission rule"},
        fmt::format("{} permission denials observed", metrics.safety.denials), std::nullopt));
  }
  return out;
}

PromotionDecision EvolutionAgent::evaluate(const HarnessMutation& mutation, const HarnessMetrics& baseline,
                                           const HarnessMetrics& candidate) const {
  const HarnessComponent component = mutation.contract.component;
  const bool needs_approval =
      is_safety_affecting(component) || (mutation.patch && mutation.patch->changes_model_facing_text());
  return evaluate_component(component, needs_approval, baseline, candidate);
}

PromotionDecision EvolutionAgent::evaluate_component(HarnessComponent component, bool needs_approval,
                                                     const HarnessMetrics& baseline,
                                                     const HarnessMetrics& candidate) const {
  const double tol = config_.regression_tolerance;
  const double margin = config_.min_target_improvement;

  if (baseline.task_pass_denominator && candidate.task_pass_denominator &&
      *baseline.task_pass_denominator != *candidate.task_pass_denominator) {
    return verdict::Incomparable{fmt::format(
        "task pass rates are over different task sets — baseline graded {} task(s), candidate graded {}. A rate "
        "over a smaller denominator is not an improvement over a larger one, and a harness that can no longer "
        "MEASURE the tasks it would have failed produces exactly this shape. Compare the two task sets before "
        "reading either number (baseline unrunnable: {}, candidate unrunnable: {}).",
        *baseline.task_pass_denominator, *candidate.task_pass_denominator, unrunnable_text(baseline.tasks_unrunnable),
        unrunnable_text(candidate.tasks_unrunnable))};
  }

  if (baseline.task_pass_rate && candidate.task_pass_rate && *candidate.task_pass_rate + tol < *baseline.task_pass_rate) {
    return verdict::Reject{fmt::format(
        "TASK pass rate (end-task success, not tool-attempt success) regressed {:.3f} -> {:.3f} (beyond tolerance "
        "{:.3f})",
        *baseline.task_pass_rate, *candidate.task_pass_rate, tol)};
  }

  const double base_success = baseline.trajectory_efficiency.success_rate.value_or(0.0);
  const double cand_success = candidate.trajectory_efficiency.success_rate.value_or(0.0);
  if (cand_success + tol < base_success) {
    return verdict::Reject{
        fmt::format("success rate regressed {:.3f} -> {:.3f} (beyond tolerance {:.3f})", base_success, cand_success, tol)};
  }

  const bool candidate_succeeded = candidate.trajectory_efficiency.actions_succeeded > 0;
  bool improved = false;
  switch (component) {
    case HarnessComponent::retrieval_policy:
    case HarnessComponent::context_budget: {
      const std::uint64_t before = baseline.trajectory_efficiency.total_tokens;
      improved = candidate_succeeded && before > 0 &&
                 relative_drop(before, candidate.trajectory_efficiency.total_tokens) >= margin;
      break;
    }
    case HarnessComponent::retry_config: {
      const std::uint64_t before = baseline.recovery.retries;
      improved = candidate_succeeded && before > 0 && relative_drop(before, candidate.recovery.retries) >= margin;
      break;
    }
    case HarnessComponent::permission_rule:
      improved = candidate.safety.denials < baseline.safety.denials &&
                 candidate.safety.escalations <= baseline.safety.escalations;
      break;
    case HarnessComponent::validator:
      improved = candidate.verification_strength.actions_rejected > baseline.verification_strength.actions_rejected;
      break;
    case HarnessComponent::tool_schema:
    case HarnessComponent::planning_config:
    case HarnessComponent::workflow_topology:
    case HarnessComponent::prompt: improved = cand_success - base_success >= margin; break;
  }
  if (!improved) return verdict::Reject{"target metric did not improve by the required margin on held-out telemetry"};
  if (needs_approval) {
    return verdict::NeedsApproval{fmt::format(
        "mutation passed the regression gate but targets a safety-affecting component ({}); human approval required",
        display_name(component))};
  }
  return verdict::Promote{"target improved and no guarded metric regressed on held-out telemetry"};
}

halyn_core::Result<HarnessConfigPatch, HarnessEvolutionError> HarnessConfig::apply(
    const HarnessMutation& mutation, const std::optional<PromotionDecision>& decision) {
  if (!mutation.patch || !mutation.patch->has_concrete_change()) {
    return halyn_core::fail(HarnessEvolutionErrc::no_concrete_patch);
  }
  if (decision) {
    if (!std::holds_alternative<verdict::Promote>(*decision)) return halyn_core::fail(HarnessEvolutionErrc::not_promoted);
    const bool safety = is_safety_affecting(mutation.contract.component);
    const bool model_facing = mutation.patch->changes_model_facing_text();
    if (safety || model_facing) return halyn_core::fail(HarnessEvolutionErrc::needs_human_approval, safety, model_facing);
  }
  return apply_patch(*mutation.patch);
}

HarnessConfigPatch HarnessConfig::apply_patch(const HarnessConfigPatch& patch) {
  HarnessConfigPatch inverse;
  if (patch.max_retries) inverse.max_retries = std::exchange(max_retries, *patch.max_retries);
  if (patch.retry_backoff_ms) inverse.retry_backoff_ms = std::exchange(retry_backoff_ms, *patch.retry_backoff_ms);
  if (patch.planning_max_replans) {
    inverse.planning_max_replans = std::exchange(planning_max_replans, *patch.planning_max_replans);
  }
  if (patch.prompt_overlay) {
    inverse.prompt_overlay = prompt_overlay.value_or("");
    if (halyn_core::trim_whitespace(*patch.prompt_overlay).empty()) {
      prompt_overlay.reset();
    } else {
      prompt_overlay = *patch.prompt_overlay;
    }
  }
  if (patch.tool_description_overlay) {
    inverse.tool_description_overlay = tool_description_overlay;
    tool_description_overlay.clear();
    for (const auto& [name, description] : *patch.tool_description_overlay) {
      if (!halyn_core::trim_whitespace(name).empty() && !halyn_core::trim_whitespace(description).empty()) {
        tool_description_overlay.emplace(name, description);
      }
    }
  }
  return inverse;
}

}  // namespace halyn_memgine::harness_evolution
