// Seeded rollouts of a proposal in which tools may fail.
//
// The static simulation assumes every tool does what its action declares.
// `simulate_monte_carlo` instead runs many trials over a fresh `StaticState`
// each: a tool call succeeds on an attempt only with its tool's success
// rate and may be retried; an action whose preconditions or state
// dependencies are no longer met (because an earlier call failed, say) is
// rejected. The result is a distribution: how often the goal is reached and
// every action lands, tool calls and landed actions per trial, the final
// values of every key, and per action how often it was rejected, failed or
// landed and how many dependants its failures took down.
//
// Every random number comes from one SplitMix64 generator seeded from the
// configuration, so equal inputs give equal results, field for field. Draws
// are taken only by tool-call attempts. Nothing here fails; impossible
// situations are outcomes. Pure; one call runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/verify/goal.hpp"

namespace halyn_verify::montecarlo {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

inline constexpr std::uint64_t kDefaultSeed = 0x0CA10CA10CA10CA1;

struct MonteCarloConfig {
  std::uint32_t trials = 1000;
  std::uint64_t seed = kDefaultSeed;
  // Success probability of one attempt of a tool without a rate of its own.
  double default_success_rate = 0.5;
  // A tool call is attempted at most retry_attempts + 1 times.
  std::uint32_t retry_attempts = 0;
};

// Every member optional; also read from an array of up to four values in
// this order.
inline const auto& json_record(std::type_identity<MonteCarloConfig>) {
  using namespace halyn_core::json;
  static const Record<MonteCarloConfig> r("MonteCarloConfig", {
      field("trials", &MonteCarloConfig::trials).or_default(),
      field("seed", &MonteCarloConfig::seed).or_default(),
      field("default_success_rate", &MonteCarloConfig::default_success_rate).or_default(),
      field("retry_attempts", &MonteCarloConfig::retry_attempts).or_default(),
  });
  return r;
}

// The SplitMix64 generator; its sequence is part of the result's contract.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // The top 53 bits of `next()` as a double in [0, 1).
  double uniform();

 private:
  std::uint64_t state_;
};

// Summary of one count per trial.
struct Distribution {
  double mean = 0;
  std::uint32_t min = 0;
  std::uint32_t p50 = 0;
  std::uint32_t p95 = 0;
  std::uint32_t max = 0;

  // Quantile q is the count at index min(n - 1, ceil(n * q) - 1) in
  // ascending order; all zero when there are no counts.
  static Distribution of(std::vector<std::uint32_t> counts);
};

inline const auto& json_record(std::type_identity<Distribution>) {
  using namespace halyn_core::json;
  static const Record<Distribution> r("Distribution", {
      field("mean", &Distribution::mean),
      field("min", &Distribution::min),
      field("p50", &Distribution::p50),
      field("p95", &Distribution::p95),
      field("max", &Distribution::max),
  });
  return r;
}

struct ValueFrequency {
  Json value;
  // Fraction of all trials that ended with this value.
  double probability = 0;
};

inline const auto& json_record(std::type_identity<ValueFrequency>) {
  using namespace halyn_core::json;
  static const Record<ValueFrequency> r("ValueFrequency", {
      field("value", &ValueFrequency::value),
      field("probability", &ValueFrequency::probability),
  });
  return r;
}

struct KeyOutcome {
  std::string key;
  // Fraction of trials in which the key ended with a value.
  double p_present = 0;
  // Most frequent first; equal frequencies by `canonical` text, in byte order.
  std::vector<ValueFrequency> values;
};

inline const auto& json_record(std::type_identity<KeyOutcome>) {
  using namespace halyn_core::json;
  static const Record<KeyOutcome> r("KeyOutcome", {
      field("key", &KeyOutcome::key),
      field("p_present", &KeyOutcome::p_present),
      field("values", &KeyOutcome::values),
  });
  return r;
}

struct ActionOutcome {
  std::string action_id;
  double p_rejected = 0;
  double p_failed = 0;
  double p_effects_landed = 0;
  // Dependants rejected in the trials where this action failed, per failure;
  // 0 when it never failed.
  double mean_blast_radius = 0;
};

inline const auto& json_record(std::type_identity<ActionOutcome>) {
  using namespace halyn_core::json;
  static const Record<ActionOutcome> r("ActionOutcome", {
      field("action_id", &ActionOutcome::action_id),
      field("p_rejected", &ActionOutcome::p_rejected),
      field("p_failed", &ActionOutcome::p_failed),
      field("p_effects_landed", &ActionOutcome::p_effects_landed),
      field("mean_blast_radius", &ActionOutcome::mean_blast_radius),
  });
  return r;
}

struct MonteCarloResult {
  std::uint32_t trials = 0;
  std::uint64_t seed = 0;
  // None (written as null) without a goal.
  std::optional<double> p_goal_reached;
  // Goal leaves no trial can meet, sorted by bytes, each once.
  std::vector<std::string> goal_underivable_conditions;
  double p_all_effects_landed = 0;
  // Tool-call attempts per trial.
  Distribution tool_calls;
  // Actions landed per trial.
  Distribution actions_executed;
  // By key, in byte order.
  std::vector<KeyOutcome> state_distribution;
  // One per action, in proposal order.
  std::vector<ActionOutcome> action_outcomes;
};

inline const auto& json_record(std::type_identity<MonteCarloResult>) {
  using namespace halyn_core::json;
  static const Record<MonteCarloResult> r("MonteCarloResult", {
      field("trials", &MonteCarloResult::trials),
      field("seed", &MonteCarloResult::seed),
      field("p_goal_reached", &MonteCarloResult::p_goal_reached).null_when_none(),
      field("goal_underivable_conditions", &MonteCarloResult::goal_underivable_conditions),
      field("p_all_effects_landed", &MonteCarloResult::p_all_effects_landed),
      field("tool_calls", &MonteCarloResult::tool_calls),
      field("actions_executed", &MonteCarloResult::actions_executed),
      field("state_distribution", &MonteCarloResult::state_distribution),
      field("action_outcomes", &MonteCarloResult::action_outcomes),
  });
  return r;
}

// Per tool name, the success probability of one attempt; clamped to [0, 1]
// when used.
using SuccessRates = std::unordered_map<std::string, double>;

// Without an initial state every trial starts empty. Trials see only the
// final state of their own rollout: goal leaves that need other evidence
// are never met (and are listed as underivable).
MonteCarloResult simulate_monte_carlo(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                                      const SuccessRates& tool_success_rates, const goal::GoalCondition* goal,
                                      const MonteCarloConfig& config);

// Appends, depth first, one text per leaf a simulated state cannot decide:
// the kind name of tool_receipts_grounded, plan_achieved and
// state_consistent, "command:{id}", "model_judge:{id}".
void collect_underivable(const goal::GoalCondition& condition, std::vector<std::string>& out);

// The text final values are counted under: compact JSON, object members in
// byte order, whole floating-point numbers keeping ".0" (1 and 1.0 differ).
std::string canonical(const Json& value);

}  // namespace halyn_verify::montecarlo
